/*
 * Adds and removes fake "Ports" devices for the flash service tests. AddFakePort registers one
 * device with a generated instance ID, a fixed description and the given hardware IDs.
 * RemoveFakePorts lists the class's devices whether or not they are present, and removes those
 * whose description equals that fixed text. Each function opens and destroys its own device
 * information list.
 */
#include "sim/flashsvc/FakePort.h"

#include <windows.h>
#include <setupapi.h>
#include <devguid.h>

namespace flashsim {

namespace {

// Marks the fake ports, so removal leaves every other device alone.
const char kDescription[] = "Simulated modem port (flash service tests)";

std::string DeviceDescription(HDEVINFO devs, SP_DEVINFO_DATA* device)
{
    // At most 255 bytes are read, so the zeroed buffer keeps a terminator. A failed read, such as
    // a description too long for the buffer, gives "", which never matches.
    char text[256] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyA(devs, device, SPDRP_DEVICEDESC, &type,
                                           reinterpret_cast<BYTE*>(text), sizeof(text) - 1, nullptr))
        return std::string();
    return text;
}

} // namespace

bool AddFakePort(const std::vector<std::string>& hardwareIds)
{
    HDEVINFO devs = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
    if (devs == INVALID_HANDLE_VALUE)
        return false;

    // Builds REG_MULTI_SZ data: each ID followed by a NUL, then one more NUL. Example: IDs "A" and
    // "B" give "A\0B\0\0", 5 bytes.
    std::string multiSz;
    for (const std::string& id : hardwareIds)
        multiSz.append(id).push_back('\0');
    multiSz.push_back('\0');

    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    // The && chain runs each step only when the one before succeeded, and ok reports the first
    // failure.
    bool ok = SetupDiCreateDeviceInfoA(devs, "Ports", &GUID_DEVCLASS_PORTS, kDescription, nullptr,
                                       DICD_GENERATE_ID, &device) &&
              SetupDiSetDeviceRegistryPropertyA(devs, &device, SPDRP_HARDWAREID,
                                                reinterpret_cast<const BYTE*>(multiSz.data()),
                                                static_cast<DWORD>(multiSz.size())) &&
              SetupDiRegisterDeviceInfo(devs, &device, 0, nullptr, nullptr, nullptr);
    SetupDiDestroyDeviceInfoList(devs);
    return ok;
}

int RemoveFakePorts()
{
    // Flags 0, without DIGCF_PRESENT, lists devices of the class whether or not they are present.
    HDEVINFO devs = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, 0);
    if (devs == INVALID_HANDLE_VALUE)
        return 0;
    int removed = 0;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devs, index, &device); ++index) {
        // The description is tested first, so only matching devices reach SetupDiRemoveDevice.
        if (DeviceDescription(devs, &device) == kDescription && SetupDiRemoveDevice(devs, &device))
            ++removed;
    }
    SetupDiDestroyDeviceInfoList(devs);
    return removed;
}

} // namespace flashsim
