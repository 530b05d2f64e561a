/*
 * Creates and removes root-enumerated devices of setup class Ports for the simulator.
 * CreatePortsDevice registers a new device under the "HSSIMPORT" name with a generated instance
 * ID, sets its hardware IDs and writes PortName into its device key. RemoveSimPortsDevices
 * enumerates Ports devices and removes the ones whose instance ID starts with the same prefix,
 * which is how devices made by CreatePortsDevice are found again.
 */
#include "sim/portvane/SimPorts.h"

#include <windows.h>
#include <setupapi.h>

#include <cstring>

namespace simports {

const char kModemAtPortId[] = "USB\\VID_8087&PID_0AE2&REV_0100&MI_00";

namespace {

const char kInstancePrefix[] = "ROOT\\HSSIMPORT\\";

// Looks the class up by name and returns true only when exactly one GUID comes back in guid.
bool PortsClass(GUID& guid)
{
    DWORD count = 0;
    return SetupDiClassGuidsFromNameA("Ports", &guid, 1, &count) && count == 1;
}

} // namespace

bool CreatePortsDevice(const std::vector<std::string>& hardwareIds, const std::string& portName,
                       unsigned long* error, unsigned long nameType)
{
    // The standard class GUID of Ports, for a prefix that does not know the class name yet.
    GUID guid = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
    // The return value is ignored, so creation goes ahead with whatever guid holds, starting from
    // the constant above.
    PortsClass(guid);

    HDEVINFO set = SetupDiCreateDeviceInfoList(&guid, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        if (error)
            *error = GetLastError();
        return false;
    }
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    // DICD_GENERATE_ID appends a unique number to "HSSIMPORT", so repeated calls create separate
    // devices instead of colliding.
    bool ok = SetupDiCreateDeviceInfoA(set, "HSSIMPORT", &guid, "Simulated modem port", nullptr,
                                       DICD_GENERATE_ID, &device) != FALSE;
    if (ok) {
        std::string multi;
        for (const std::string& id : hardwareIds)
            multi += id + '\0';
        // Builds a REG_MULTI_SZ in which each ID ends with a NUL and one more NUL closes the list;
        // for example, {"A","B"} gives "A\0B\0\0", 5 bytes, and an empty list gives a single NUL.
        multi += '\0';
        // The && short-circuits, so a failed hardware ID write skips registering the device.
        ok = SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID,
                                               reinterpret_cast<const BYTE*>(multi.data()),
                                               static_cast<DWORD>(multi.size())) &&
             SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr);
    }
    if (ok) {
        HKEY key = SetupDiCreateDevRegKeyA(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr,
                                           nullptr);
        // SetupDiCreateDevRegKey reports failure as INVALID_HANDLE_VALUE, not null.
        ok = key != INVALID_HANDLE_VALUE;
        if (ok) {
            // A text with its terminator; a list with its second one; raw bytes without any.
            std::string data = portName;
            // For "COM3" this stores 5 bytes as REG_SZ, 6 as REG_MULTI_SZ and 4 as REG_BINARY.
            if (nameType != REG_BINARY)
                data += '\0';
            if (nameType == REG_MULTI_SZ)
                data += '\0';
            ok = RegSetValueExA(key, "PortName", 0, nameType,
                                reinterpret_cast<const BYTE*>(data.data()),
                                static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
            RegCloseKey(key);
        }
    }
    if (!ok && error)
        *error = GetLastError();
    SetupDiDestroyDeviceInfoList(set);
    return ok;
}

int RemoveSimPortsDevices()
{
    GUID guid = {};
    // When the Ports class name is unknown, every device class is enumerated and the prefix check
    // alone selects devices.
    HDEVINFO set = PortsClass(guid) ? SetupDiGetClassDevsA(&guid, nullptr, nullptr, 0)
                                    : SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE)
        return 0;
    int removed = 0;
    // The loop ends at the first index that enumeration rejects, normally one past the last
    // device.
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof(device);
        if (!SetupDiEnumDeviceInfo(set, index, &device))
            break;
        char id[512] = {};
        // A device whose instance ID cannot be read, e.g. one longer than the 512-byte buffer, is
        // passed over.
        if (!SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof(id), nullptr))
            continue;
        // Subtracting one from sizeof leaves out the terminator, so only the prefix is compared,
        // ignoring case.
        if (_strnicmp(id, kInstancePrefix, sizeof(kInstancePrefix) - 1) == 0 &&
            SetupDiRemoveDevice(set, &device))
            ++removed;
    }
    SetupDiDestroyDeviceInfoList(set);
    return removed;
}

} // namespace simports
