// The GNSS port switch against fake PCI devices of the modem registered in the prefix with
// SetupAPI: each case registers its devices, lays out registry keys below their device keys,
// switches the port and reads back every `Enabled` value. A guard removes the devices (and their
// keys) again, also when a case fails; the prefix must hold no modem device of its own.

#include <gtest/gtest.h>

#include <windows.h>
#include <setupapi.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hostsync/core/params/AtContainer.h"
#include "hostsync/core/params/CGnssPortSwitch.h"
#include "hostsync/core/params/ConfigInterface.h"
#include "hostsync/core/tests/TestFiles.h"

using testfiles::Messages;

namespace {

// Device instance IDs are appended to this path to reach each device's registry key. AddKey,
// ReadEnabled and RemoveDevice all build their paths from it, so a key laid out by a case lies
// below the key SetupAPI made for that device.
const char kEnumRoot[] = "SYSTEM\\CurrentControlSet\\Enum\\";
// The setup class of system devices.
const GUID kSystemClass = {0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// Removes a registered device with this instance ID, if there is one.
void RemoveDevice(const std::string& id)
{
    // An empty set without a class is enough here: SetupDiOpenDeviceInfoA adds the one device by
    // its instance ID. When no such device exists the open fails, and only the registry delete
    // below runs.
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    if (SetupDiOpenDeviceInfoA(set, id.c_str(), nullptr, 0, &device))
        SetupDiRemoveDevice(set, &device);
    SetupDiDestroyDeviceInfoList(set);
    // Deletes the device key with every subkey AddKey created below it, also when no device could
    // be opened, so one case's layout does not reach the next.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, (kEnumRoot + id).c_str());
}

// Registered fake devices, removed when the guard goes.
class FakeDevices {
public:
    // Runs for every ID that Add recorded, also when an ASSERT leaves the test body early.
    ~FakeDevices()
    {
        for (const std::string& id : m_ids)
            RemoveDevice(id);
    }

    // Registers a device with this instance ID; false when it could not be.
    bool Add(const std::string& id)
    {
        // A device of the same ID left from an earlier run is removed first, so creation does not
        // fail on a duplicate.
        RemoveDevice(id);
        HDEVINFO set = SetupDiCreateDeviceInfoList(&kSystemClass, nullptr);
        if (set == INVALID_HANDLE_VALUE)
            return false;
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof(device);
        // The ID is recorded only when both creation and registration succeed; a device that was
        // created but not registered goes away with the set.
        bool ok = SetupDiCreateDeviceInfoA(set, id.c_str(), &kSystemClass, nullptr, nullptr, 0, &device) &&
                  SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr);
        if (ok) {
            m_ids.push_back(id);
            // The hardware ID is the instance ID without its last segment, as a multi-string: for
            // kModemA that is "PCI\\VEN_8086&DEV_7560&SUBSYS_00000001&REV_01" followed by two zero
            // bytes. The result of setting the property is ignored, so a failure there does not
            // fail Add.
            std::string hardwareId = id.substr(0, id.rfind('\\')) + std::string(2, '\0');
            SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID,
                                              reinterpret_cast<const BYTE*>(hardwareId.data()),
                                              static_cast<DWORD>(hardwareId.size()));
        }
        SetupDiDestroyDeviceInfoList(set);
        return ok;
    }

private:
    std::vector<std::string> m_ids;
};

// Creates a key below a device key, with `Enabled` when value >= 0.
bool AddKey(const std::string& id, const std::string& path, int value)
{
    HKEY key = nullptr;
    // RegCreateKeyExA creates every missing key along the path, so "Device
    // Parameters\\GNSS\\function0" comes into being in one call; an existing key is opened as it
    // is.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kEnumRoot + id + "\\" + path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = true;
    // A negative value leaves the key without `Enabled`. Cases use this for "no Enabled yet" and
    // for keys that must stay as they are.
    if (value >= 0) {
        DWORD data = static_cast<DWORD>(value);
        ok = RegSetValueExA(key, "Enabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data)) ==
             ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return ok;
}

// `Enabled` below a device key: its value, -1 when missing, -2 when not a 4-byte REG_DWORD.
int ReadEnabled(const std::string& id, const std::string& path)
{
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    // RRF_RT_ANY accepts every type, so a wrong type shows as -2 instead of a failed read. A value
    // longer than 4 bytes does not fit the buffer, and the call fails (ERROR_MORE_DATA), which
    // gives -1.
    if (RegGetValueA(HKEY_LOCAL_MACHINE, (kEnumRoot + id + "\\" + path).c_str(), "Enabled", RRF_RT_ANY, &type,
                     &data, &size) != ERROR_SUCCESS)
        return -1;
    return type == REG_DWORD && size == 4 ? static_cast<int>(data) : -2;
}

// The shared log of this program: "nxconfig.ini" beside it turns it on, in a folder of its own
// under the common application-data folder.
std::string SharedLog()
{
    // The static initializer writes the file once per process, on the first call; later calls only
    // repeat the check and rebuild the path. The returned path uses the same folder name as
    // LOG_PATH.
    static const bool enabled = testfiles::WriteText(
        testfiles::ProgramFolder() + "nxconfig.ini", "[BASE_CONFIG]\r\nLOG_LV=2\r\nLOG_PATH=HsGnssTests\r\n");
    EXPECT_TRUE(enabled);
    char common[MAX_PATH] = {};
    SHGetSpecialFolderPathA(nullptr, common, CSIDL_COMMON_APPDATA, FALSE);
    return std::string(common) + "\\HsGnssTests\\logs\\hostsync_gnss_switch_tests.exe.log";
}

// One key of a case: `value` is what AddKey writes before the switch, `expected` what ReadEnabled
// must give after it, with -1 meaning no value.
struct KeyLayout {
    std::string device;
    std::string path;
    int value;       // `Enabled` laid out, -1 for none
    int expected;    // `Enabled` after the switch
};

// `result` is what SetGNSSPortEnable(enable) must return: 0 where a function0 key is switched, -1
// where none is found.
struct SwitchCase {
    const char* title;
    std::vector<std::string> devices;
    std::vector<KeyLayout> keys;
    bool enable;
    int result;
};

const char kModemA[] = "PCI\\VEN_8086&DEV_7560&SUBSYS_00000001&REV_01\\4&1A&0&00E8";
const char kModemB[] = "PCI\\VEN_8086&DEV_7560&SUBSYS_00000002&REV_01\\4&1B&0&00E8";
const char kModemLower[] = "pci\\ven_8086&dev_7560&subsys_00000003&rev_01\\4&1c&0&00e8";
const char kOtherPci[] = "PCI\\VEN_8086&DEV_7561&SUBSYS_00000001&REV_01\\4&1D&0&00E8";
const char kModemRoot[] = "ROOT\\VEN_8086&DEV_7560\\0000";

// Both layouts are found by the switch: below "Device Parameters" and directly below the device
// key.
const char kFn[] = "GNSS\\function0";
const char kParamsFn[] = "Device Parameters\\GNSS\\function0";

// As the cases expect, only the first GNSS\\function0 in depth-first order is switched, "GNSS"
// matches case-sensitively while device IDs match in any case, and only devices under the PCI
// enumerator count.
std::vector<SwitchCase> Cases()
{
    return {
        {"no modem device", {}, {}, true, -1},
        {"GNSS below the device parameters, on", {kModemA}, {{kModemA, kParamsFn, 0, 1}}, true, 0},
        {"GNSS below the device parameters, off", {kModemA}, {{kModemA, kParamsFn, 1, 0}}, false, 0},
        {"GNSS directly below the device key", {kModemA}, {{kModemA, kFn, 0, 1}}, true, 0},
        {"no function0 below GNSS", {kModemA}, {{kModemA, "Device Parameters\\GNSS\\other", 0, 0}}, true, -1},
        {"no Enabled yet: written", {kModemA}, {{kModemA, kParamsFn, -1, 1}}, true, 0},
        {"first modem without GNSS, second with it",
         {kModemA, kModemB},
         {{kModemA, "Device Parameters\\Other\\function0", 0, 0}, {kModemB, kParamsFn, 0, 1}},
         true,
         0},
        {"lower-case device ID", {kModemLower}, {{kModemLower, kParamsFn, 0, 1}}, true, 0},
        {"depth first: A\\B\\GNSS before GNSS",
         {kModemA},
         {{kModemA, "A\\B\\GNSS\\function0", 0, 1}, {kModemA, kFn, 0, 0}},
         true,
         0},
        {"lower-case gnss does not count", {kModemA}, {{kModemA, "gnss\\function0", 0, 0}}, true, -1},
        {"other PCI device", {kOtherPci}, {{kOtherPci, kParamsFn, 0, 0}}, true, -1},
        {"modem ID outside the PCI enumerator", {kModemRoot}, {{kModemRoot, kParamsFn, 0, 0}}, true, -1},
    };
}

// Lists the present PCI devices of all classes and upper-cases each instance ID before matching,
// so a modem ID in any case form is caught. The cases' expectations hold only while the fake
// devices are the only modems.
bool ForeignModemPresent()
{
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, "PCI", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        // One byte more than the size passed, so the ID stays zero-terminated even when it fills
        // all 260 bytes.
        char id[261] = {0};
        if (!SetupDiGetDeviceInstanceIdA(set, &device, id, 260, nullptr))
            continue;
        std::string upper = id;
        for (char& c : upper)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        found = found || upper.find("VEN_8086&DEV_7560") != std::string::npos;
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

TEST(GnssPortSwitch, SwitchesEnabledOfTheFirstModemWithAGnssKey)
{
    ASSERT_FALSE(ForeignModemPresent()) << "the prefix holds a modem device of its own";
    // A fresh guard inside the loop removes one case's devices and keys before the next case
    // registers its own.
    for (const SwitchCase& c : Cases()) {
        SCOPED_TRACE(c.title);
        FakeDevices devices;
        for (const std::string& id : c.devices)
            ASSERT_TRUE(devices.Add(id)) << id;
        for (const KeyLayout& key : c.keys)
            ASSERT_TRUE(AddKey(key.device, key.path, key.value)) << key.path;

        CGnssPortSwitch gnss;
        EXPECT_EQ(c.result, gnss.SetGNSSPortEnable(c.enable));
        for (const KeyLayout& key : c.keys)
            EXPECT_EQ(key.expected, ReadEnabled(key.device, key.path)) << key.device << "\\" << key.path;
    }
}

TEST(GnssPortSwitch, ReadsAndWritesEnabledBelowTheFoundKey)
{
    ASSERT_FALSE(ForeignModemPresent()) << "the prefix holds a modem device of its own";
    FakeDevices devices;
    ASSERT_TRUE(devices.Add(kModemA));
    ASSERT_TRUE(AddKey(kModemA, kParamsFn, 0));

    CGnssPortSwitch gnss;
    // findReg hands back an open key that the caller closes; it is the key below which
    // GNSS\\function0 is opened, not function0 itself.
    HKEY key = gnss.findReg();
    ASSERT_NE(nullptr, key);
    DWORD enabled = 7;
    // read_reg returns 1 and stores the value on success. On failure it returns 0 and leaves the
    // output alone, which the marker 7 below makes visible.
    EXPECT_EQ(1, gnss.read_reg(key, &enabled));
    EXPECT_EQ(0u, enabled);
    // On, off and on again checks that write_reg overwrites an existing value in both directions
    // and that read_reg sees each write.
    for (bool on : {true, false, true}) {
        EXPECT_TRUE(gnss.write_reg(key, on));
        EXPECT_EQ(on ? 1 : 0, ReadEnabled(kModemA, kParamsFn));
        EXPECT_EQ(1, gnss.read_reg(key, &enabled));
        EXPECT_EQ(on ? 1u : 0u, enabled);
    }
    RegCloseKey(key);

    // The device key itself has no "GNSS" subkey: reading and writing below it fail.
    HKEY deviceKey = nullptr;
    // Reading and writing open GNSS\\function0 below the key they are given. The device key has
    // only "Device Parameters" below it, so both fail there.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kEnumRoot) + kModemA).c_str(), 0,
                                           KEY_READ, &deviceKey));
    enabled = 7;
    EXPECT_EQ(0, gnss.read_reg(deviceKey, &enabled));
    EXPECT_EQ(7u, enabled);
    EXPECT_FALSE(gnss.write_reg(deviceKey, true));
    RegCloseKey(deviceKey);

    // A function0 key without the value: nothing to read.
    RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, (std::string(kEnumRoot) + kModemA + "\\" + kParamsFn).c_str(), "Enabled");
    key = gnss.findReg();
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(0, gnss.read_reg(key, &enabled));
    RegCloseKey(key);
}

TEST(GnssPortSwitch, RemovedDevicesAreNotFound)
{
    {
        FakeDevices devices;
        ASSERT_TRUE(devices.Add(kModemA));
        ASSERT_TRUE(AddKey(kModemA, kParamsFn, 0));
    }
    CGnssPortSwitch gnss;
    EXPECT_EQ(nullptr, gnss.findReg());
    EXPECT_EQ(-1, gnss.SetGNSSPortEnable(true));
}


// The switch's log tells where it looked and what it found.
TEST(GnssPortSwitch, LogLinesTellTheSearchAndItsOutcome)
{
    ASSERT_FALSE(ForeignModemPresent()) << "the prefix holds a modem device of its own";
    const std::string log = SharedLog();
    const std::string path = std::string(kEnumRoot) + kModemA;
    {
        FakeDevices devices;
        ASSERT_TRUE(devices.Add(kModemA));
        ASSERT_TRUE(AddKey(kModemA, kFn, 0));
        // The tail starts after the layout exists, so Messages holds only the lines written by the
        // switch.
        testfiles::FileTail tail(log);
        CGnssPortSwitch gnss;
        EXPECT_EQ(0, gnss.SetGNSSPortEnable(true));
        // The whole line sequence, in order, for a function0 key directly below the device key.
        EXPECT_EQ((std::vector<std::string>{
                      "[Info]SetGNSSPortEnable(true) Enter: >>",
                      "[Info]findReg Enter: >>",
                      "[Info]PCI-7560 found, findReg to find " + path,
                      "[Info]QueryKey Enter,lpSubKey=" + path + " ",
                      "[Info]RegEnumKeyEx find gnss key.",
                      "[Info]QueryKey Done.",
                      "[Info]GNSS port reg found OK.",
                      "[Info]findReg Done <<",
                      "[Info]write_reg(1) enter",
                      "[Info]write_reg done",
                      "[Info]SetGNSSPortEnable Done, result=0 <<",
                  }),
                  Messages(tail));
    }
    {
        // A GNSS key without function0: the write fails with the registry's code.
        FakeDevices devices;
        ASSERT_TRUE(devices.Add(kModemA));
        // Creates GNSS with a subkey other than function0 and no value. The expected code 2 is the
        // Windows "file not found" error for the missing function0 key.
        ASSERT_TRUE(AddKey(kModemA, "GNSS\\other", -1));
        testfiles::FileTail tail(log);
        CGnssPortSwitch gnss;
        EXPECT_EQ(-1, gnss.SetGNSSPortEnable(false));
        std::vector<std::string> messages = Messages(tail);
        EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(),
                                            "[Error] RegOpenKeyEx(GNSS\\function0) fail, code=2 "));
        // The last line carries the result, here -1.
        EXPECT_EQ("[Info]SetGNSSPortEnable Done, result=-1 <<", messages.empty() ? "" : messages.back());
    }
}

// Only a 4-byte REG_DWORD `Enabled` is read; another type or size is refused with the error line.
TEST(GnssPortSwitch, EnabledIsReadOnlyAsADword)
{
    ASSERT_FALSE(ForeignModemPresent()) << "the prefix holds a modem device of its own";
    FakeDevices devices;
    ASSERT_TRUE(devices.Add(kModemA));
    // The key is created without a value; each case below sets `Enabled` with its own type and
    // bytes.
    ASSERT_TRUE(AddKey(kModemA, kFn, -1));
    const std::string functionPath = std::string(kEnumRoot) + kModemA + "\\" + kFn;

    struct Case {
        const char* title;
        DWORD type;
        std::vector<unsigned char> data;
        int result;
        DWORD enabled;
    };
    // Only the 4-byte REG_DWORD case reads (result 1, value 1); every other case must leave the
    // marker 7.
    const Case cases[] = {
        {"REG_DWORD 1", REG_DWORD, {1, 0, 0, 0}, 1, 1},
        {"REG_BINARY of 4 bytes", REG_BINARY, {1, 0, 0, 0}, 0, 7},
        {"REG_SZ \"1\"", REG_SZ, {'1', 0}, 0, 7},
        {"REG_DWORD of 2 bytes", REG_DWORD, {1, 0}, 0, 7},
        {"REG_QWORD", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, 0, 7},
    };
    const std::string log = SharedLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // RegSetKeyValueA replaces the previous case's value, type included.
        ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueA(HKEY_LOCAL_MACHINE, functionPath.c_str(), "Enabled", c.type,
                                                 c.data.data(), static_cast<DWORD>(c.data.size())));
        CGnssPortSwitch gnss;
        HKEY key = gnss.findReg();
        ASSERT_NE(nullptr, key);
        testfiles::FileTail tail(log);
        DWORD enabled = 7;
        EXPECT_EQ(c.result, gnss.read_reg(key, &enabled));
        EXPECT_EQ(c.enabled, enabled);
        RegCloseKey(key);
        std::vector<std::string> messages = Messages(tail);
        const std::string failure = "[Error] RegQueryValueEx(GNSS\\function0\\Enabled) fail, code=";
        // Counts the lines that start with the failure prefix: one for each refused read, none for
        // the good one. In every case here the last line is still "read_reg done".
        size_t failures = 0;
        for (const std::string& m : messages)
            failures += m.compare(0, failure.size(), failure) == 0 ? 1 : 0;
        EXPECT_EQ(c.result == 1 ? 0u : 1u, failures);
        EXPECT_EQ("[Info]read_reg done", messages.empty() ? "" : messages.back());
    }
}

// The GNSS parameter switches the modem's GNSS port along with its AT commands.
TEST(GnssParameter, OnAndOffSwitchTheGnssPort)
{
    ASSERT_FALSE(ForeignModemPresent()) << "the prefix holds a modem device of its own";
    FakeDevices devices;
    ASSERT_TRUE(devices.Add(kModemA));
    ASSERT_TRUE(AddKey(kModemA, kParamsFn, 0));
    struct Case {
        std::string value;
        std::vector<std::string> commands;
        int enabled;
    };
    // "on", then "off", then "on" again checks that the port switches back both ways.
    const Case cases[] = {
        {"on", {"AT+xlcsswitch=0\r\n", "AT+xlcsswitch=1,1\r\n"}, 1},
        {"off", {"AT+xlcsswitch=0\r\n"}, 0},
        {"on", {"AT+xlcsswitch=0\r\n", "AT+xlcsswitch=1,1\r\n"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string value = c.value;
        // Building the container for "gnns" also switches the port, as ReadEnabled shows once the
        // container is gone.
        IAtInterface* container = GetConfigInterface("gnns", value);
        ASSERT_NE(nullptr, container);
        EXPECT_EQ(c.commands, container->GetAtCommands());
        // The container belongs to the caller and is deleted here before the registry is read.
        delete container;
        EXPECT_EQ(c.enabled, ReadEnabled(kModemA, kParamsFn));
    }
}

} // namespace
