// Steps shared by the two antenna tuning writers.
#pragma once

#include <map>
#include <string>

#include "AntGpoRules.h"
#include "CIniFile.h"

namespace AntCfgCommon {

// Reads the two GPO sections and the three basic parameters from ini; a refused table file
// (pathOk false) reads nothing. A basic parameter that may not stand in an AT command reads as
// empty, with a level-0 line.
void ReadAntTables(CIniFile& ini, bool pathOk, const std::string& tag, std::map<std::string, std::string>& table0,
                   std::map<std::string, std::string>& table1, std::string& enable, std::string& ctrlMode,
                   std::string& tuneMode);

// The index -> value map of one GPO table; a value that may not stand in an AT command is left
// out with a level-0 line.
void IndexValues(const std::map<std::string, std::string>& bandToIndex,
                 const std::map<std::string, std::string>& section, const std::string& tag,
                 std::map<std::string, std::string>& indexToValue);

// One basic-parameter step: enter line; empty value -> emptyText, 5; else sends
// commandHead + value + "\r\n" and returns the code (failText at level 0 on failure) or 0 with the
// done line.
int SendBasicParam(const std::string& value, const char* commandHead, const std::string& enterText,
                   const char* emptyText, const std::string& failText, const std::string& doneText);

// Table 0's then table 1's "AT+GTANTGPOCFG = " command, each when not empty.
int SendGpoTables(const std::string& table0Cmd, const std::string& table1Cmd, const std::string& tag);

} // namespace AntCfgCommon
