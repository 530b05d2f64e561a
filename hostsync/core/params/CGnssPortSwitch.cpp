/*
 * Switches the modem's GNSS port by writing the Enabled value under the modem's device registry
 * key. SetGNSSPortEnable calls findReg, which walks the present PCI devices through SetupAPI. For
 * each device whose upper-cased instance id holds kModemId, it searches the device's Enum key with
 * QueryKey. The key that is found goes to write_reg and is closed afterwards. QueryKey searches
 * depth first and passes ownership of the one open key it returns to its caller; read_reg is the
 * read counterpart of write_reg.
 */
#include "hostsync/core/params/CGnssPortSwitch.h"

#include <setupapi.h>

#include <cctype>
#include <string>

namespace {

const char kModemId[] = "VEN_8086&DEV_7560";
const char kEnumRoot[] = "SYSTEM\\CurrentControlSet\\Enum\\";
const char kFunctionKey[] = "GNSS\\function0";
const char kEnabledValue[] = "Enabled";

// Works on a copy so the id match ignores letter case; the cast to unsigned char keeps toupper
// away from negative char values.
std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// The logger is acquired once for the object's lifetime; when it is null, Log writes nothing.
CGnssPortSwitch::CGnssPortSwitch() : m_log(AcquireToolObject<UniqueToolObject<IGlobalTools::ILog>>(IID_ILog))
{
}

CGnssPortSwitch::~CGnssPortSwitch() = default;

int CGnssPortSwitch::SetGNSSPortEnable(bool enable)
{
    Log("[Info]SetGNSSPortEnable(%s) Enter: >>", enable ? "true" : "false");
    int result = -1;
    // UniqueRegKey takes ownership of the key from findReg. A null key gives -1 without any write.
    UniqueRegKey key(findReg());
    if (key) {
        bool ok = write_reg(key.get(), enable);
        // The key is closed right after the write, before the closing log line.
        key.reset();
        result = ok ? 0 : -1;
    }
    Log("[Info]SetGNSSPortEnable Done, result=%d <<", result);
    return result;
}

HKEY CGnssPortSwitch::findReg()
{
    Log("[Info]findReg Enter: >>");
    // The "PCI" enumerator with DIGCF_ALLCLASSES lists every present PCI device of any class.
    UniqueDevInfoList devices(SetupDiGetClassDevsA(nullptr, "PCI", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
    if (!devices)
        return nullptr;

    HKEY found = nullptr;
    SP_DEVINFO_DATA device;
    for (DWORD index = 0;; ++index) {
        // cbSize must be set before each call. The loop ends at the first index that
        // SetupDiEnumDeviceInfo cannot return.
        memset(&device, 0, sizeof(device));
        device.cbSize = sizeof(device);
        if (!SetupDiEnumDeviceInfo(devices.get(), index, &device))
            break;
        // The buffer holds 261 bytes but only 260 are passed, so a final null remains. A device
        // whose id cannot be read is skipped.
        char id[261] = {0};
        if (!SetupDiGetDeviceInstanceIdA(devices.get(), &device, id, 260, nullptr))
            continue;
        // A substring match, so ids with further parts after the matched text still count.
        if (Upper(id).find(kModemId) == std::string::npos)
            continue;
        // The path uses the id as returned, not the upper-cased copy.
        std::string path = std::string(kEnumRoot) + id;
        Log("[Info]PCI-7560 found, findReg to find %s", path.c_str());
        // The first matching device whose key tree holds a GNSS subkey wins; any later devices are
        // not looked at.
        found = QueryKey(HKEY_LOCAL_MACHINE, path.c_str());
        if (found != nullptr) {
            Log("[Info]GNSS port reg found OK.");
            break;
        }
    }
    // The device list is freed here, while the found key stays open for the caller.
    devices.reset();
    Log("[Info]findReg Done <<");
    return found;
}

HKEY CGnssPortSwitch::QueryKey(HKEY parent, const char* subKey)
{
    Log("[Info]QueryKey Enter,lpSubKey=%s ", subKey);
    UniqueRegKey key;
    // A key that cannot be opened for reading ends this branch with null.
    if (RegOpenKeyExA(parent, subKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return nullptr;

    DWORD count = 0;
    // If the subkey count cannot be read, it is set to 0, the loop is skipped and this key gives
    // null.
    if (RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        count = 0;

    HKEY result = nullptr;
    for (DWORD index = 0; index < count; ++index) {
        char name[1025] = {0};
        // length must be reset on each pass because RegEnumKeyExA overwrites it with the name's
        // length.
        DWORD length = 1024;
        if (RegEnumKeyExA(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        // A case-sensitive check of direct subkeys comes before recursion. The key that holds
        // "GNSS" is returned, not the GNSS key itself.
        if (strcmp(name, "GNSS") == 0) {
            Log("[Info]RegEnumKeyEx find gnss key.");
            result = key.get();
            break;
        }
        // Each child is opened relative to this key. A non-null result is an open key owned by the
        // deeper call and now passes to this caller.
        HKEY child = QueryKey(key.get(), name);
        if (child != nullptr) {
            Log("[Info]RegEnumKeyEx find child-gnss key.");
            result = child;
            break;
        }
    }
    // The key found here goes to the caller; any other is closed before the last line.
    if (result == key.get())
        key.release();
    else
        key.reset();
    Log("[Info]QueryKey Done.");
    return result;
}

int CGnssPortSwitch::read_reg(HKEY key, DWORD* enabled)
{
    Log("[Info]read_reg enter");
    int result = 0;
    UniqueRegKey function;
    // The registry calls return their error code; they leave the thread's last error alone.
    LONG status = RegOpenKeyExA(key, kFunctionKey, 0, KEY_QUERY_VALUE, function.put());
    // On failure *enabled is left untouched and 0 is returned.
    if (status != ERROR_SUCCESS) {
        Log("[Error] RegOpenKeyEx(GNSS\\function0) fail, code=%d ", static_cast<int>(status));
    } else {
        DWORD value = 0;
        DWORD size = sizeof(value);
        DWORD type = REG_NONE;
        status = RegQueryValueExA(function.get(), kEnabledValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        // Only a 4-byte REG_DWORD is the switch's value; any other type or size is not read.
        if (status == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof(value)))
            status = ERROR_DATATYPE_MISMATCH;
        if (status == ERROR_SUCCESS) {
            *enabled = value;
            result = 1;
        } else {
            Log("[Error] RegQueryValueEx(GNSS\\function0\\Enabled) fail, code=%d ", static_cast<int>(status));
        }
        function.reset();
    }
    Log("[Info]read_reg done");
    return result;
}

bool CGnssPortSwitch::write_reg(HKEY key, bool enable)
{
    Log("[Info]write_reg(%d) enter", enable ? 1 : 0);
    bool ok = false;
    UniqueRegKey function;
    // The key is opened with write access; if it cannot be opened, false is returned and nothing
    // is written.
    LONG status = RegOpenKeyExA(key, kFunctionKey, 0, KEY_READ | KEY_WRITE, function.put());
    if (status != ERROR_SUCCESS) {
        Log("[Error] RegOpenKeyEx(GNSS\\function0) fail, code=%d ", static_cast<int>(status));
    } else {
        DWORD value = enable ? 1 : 0;
        status = RegSetValueExA(function.get(), kEnabledValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                sizeof(value));
        ok = status == ERROR_SUCCESS;
        if (!ok)
            Log("[Error] RegSetValueEx(GNSS\\function0) fail, code=%d ", static_cast<int>(status));
        function.reset();
    }
    Log("[Info]write_reg done");
    return ok;
}
