// Simulated "Ports" devices in the Wine prefix: a device of setup class Ports with given hardware
// IDs and a "PortName" in its device key, as the modem's USB serial ports appear on a machine.
// Every device made here has an instance ID under "ROOT\HSSIMPORT\", so they can be removed
// together.
#pragma once

#include <string>
#include <vector>

namespace simports {

// The modem's AT port hardware ID.
extern const char kModemAtPortId[];

// Adds a present Ports device; false (with the Win32 error in `error`) when it cannot be made.
// "PortName" is stored as a value of type `nameType` (REG_SZ, 1, unless told otherwise).
bool CreatePortsDevice(const std::vector<std::string>& hardwareIds, const std::string& portName,
                       unsigned long* error = nullptr, unsigned long nameType = 1);

// Removes every Ports device made here; returns how many were removed.
int RemoveSimPortsDevices();

} // namespace simports
