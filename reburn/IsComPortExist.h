// The modem port's presence: a present "Ports" device carrying a given hardware ID.
#pragma once

#include <string>

// 1 when a present device of setup class "Ports" has `hardwareId` or the modem's PCI function
// ID with subsystem zero among its hardware IDs (exact, case-sensitive); else 0.
int IsComPortExist(const std::string hardwareId);
