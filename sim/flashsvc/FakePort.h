// Fake serial-port devices in the prefix's device tree: setup class "Ports" with chosen hardware
// IDs, seen as present by later SetupAPI enumerations (they persist until removed).
#pragma once

#include <string>
#include <vector>

namespace flashsim {

// Registers one fake port carrying `hardwareIds`, in order. False when it could not be made.
bool AddFakePort(const std::vector<std::string>& hardwareIds);

// Removes every fake port made by AddFakePort; returns how many were removed.
int RemoveFakePorts();

} // namespace flashsim
