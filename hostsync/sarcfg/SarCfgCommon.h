// Helpers shared by the six table writers: choosing and setting the table file, and checking a
// single INI value before it goes into an AT command.
#pragma once

#include <string>

#include "CIniFile.h"
#include "SarTableFile.h"

namespace SarCfgCommon {

// Table-file rule with the run folder and the default path of the process-wide CGlobalEnv.
SarRules::TableFilePath ChooseByMccAndProduct(const std::string& mcc, const std::string& product,
                                              const std::string& fileName, const std::string& defaultPath);

// Registry rule: board product from the registry, upper-cased.
SarRules::TableFilePath ChooseByRegistryProduct(const std::string& fileName, const std::string& defaultPath);

// Sets the chosen path on ini and returns true; a refused choice sets nothing, logs a level-0 line
// with tag and returns false. logPath: write the "CfgFilePath" line for a path that is not the
// default one.
bool ApplyTableFile(CIniFile& ini, const SarRules::TableFilePath& choice, const std::string& tag,
                    const std::string& mcc, const std::string& product, bool logPath);

// value when it may stand in an AT command; else an empty text and a level-0 line naming key.
std::string CheckedValue(const std::string& value, const std::string& tag, const char* key);

} // namespace SarCfgCommon
