// Reburn's registry helper: writes its state text under the flash service's key.
#pragma once

#include <string>

class CRegistryHelper {
public:
    // REG_SZ `name` = `value` under HKLM flash-service key, creating the key when it is missing.
    // 0 written, 1 failed.
    int SetReburnRegValue(const std::string name, const std::string value);
};
