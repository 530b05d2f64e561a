#include "tools/DevicePorts.h"

#include <vector>

#include "tools/UniqueHandle.h"

std::vector<std::string> GetDeviceMultiSzProperty(HDEVINFO deviceInfoSet,
                                                  SP_DEVINFO_DATA* deviceInfoData, DWORD property)
{
    std::vector<std::string> result;
    DWORD size = 8192;
    std::vector<char> buffer;
    for (;;) {
        // Two more bytes than the property may fill, for the list's two terminators.
        buffer.assign(size + 2, '\0');
        DWORD type = 0;
        DWORD needed = 0;
        if (SetupDiGetDeviceRegistryPropertyA(deviceInfoSet, deviceInfoData, property, &type,
                                              reinterpret_cast<BYTE*>(buffer.data()), size,
                                              &needed)) {
            if (needed > size)
                needed = size;
            buffer[needed] = '\0';
            buffer[needed + 1] = '\0';
            break;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || type != REG_MULTI_SZ || needed <= size)
            return result;
        size = needed;
    }

    for (const char* entry = buffer.data(); *entry != '\0';) {
        std::string text(entry);
        entry += text.size() + 1;
        result.push_back(std::move(text));
    }
    return result;
}

std::vector<std::string> GetHardwareIds(HDEVINFO deviceInfoSet, SP_DEVINFO_DATA* deviceInfoData)
{
    return GetDeviceMultiSzProperty(deviceInfoSet, deviceInfoData, SPDRP_HARDWAREID);
}

std::string GetPortName(HDEVINFO deviceInfoSet, SP_DEVINFO_DATA* deviceInfoData)
{
    std::string name;
    HKEY opened = SetupDiOpenDevRegKey(deviceInfoSet, deviceInfoData, DICS_FLAG_GLOBAL, 0, DIREG_DEV,
                                       KEY_QUERY_VALUE);
    // The call reports a failure as INVALID_HANDLE_VALUE, which is no key to close.
    if (opened == INVALID_HANDLE_VALUE)
        opened = nullptr;
    UniqueRegKey key(opened);
    if (!key)
        return name;

    // 260 bytes for the name (at most 259 characters and its terminator), and one more so that a
    // stored value without a terminator still ends here. The text is taken whatever the value's
    // type: a value that names no port fails when the port is opened.
    char value[261] = {};
    DWORD size = sizeof(value) - 1;
    if (RegQueryValueExA(key.get(), "PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) ==
        ERROR_SUCCESS)
        name = value;
    return name;
}
