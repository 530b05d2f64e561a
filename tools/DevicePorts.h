// Device discovery of the modem's serial ports through SetupAPI: the multi-string registry
// properties of a device (its hardware IDs) and the "PortName" of a "Ports" device.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <string>
#include <vector>

// The device's multi-string registry property, one string per entry; empty when it cannot be read.
std::vector<std::string> GetDeviceMultiSzProperty(HDEVINFO deviceInfoSet,
                                                  SP_DEVINFO_DATA* deviceInfoData, DWORD property);

// The device's hardware IDs (SPDRP_HARDWAREID).
std::vector<std::string> GetHardwareIds(HDEVINFO deviceInfoSet, SP_DEVINFO_DATA* deviceInfoData);

// The device's "PortName" from its device registry key, or "".
std::string GetPortName(HDEVINFO deviceInfoSet, SP_DEVINFO_DATA* deviceInfoData);
