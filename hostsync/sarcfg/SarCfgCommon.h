// Helpers shared by the six table writers: choosing and setting the table file, checking a single
// INI value before it goes into an AT command, and the steps that the body SAR and TAS writers
// (and both classes of each family) take alike. A writer describes itself once (SarVariant: its
// log tag, its section, its AT commands and its log texts) and hands its members over as a
// SarTableMembers; the steps below then run the same for every class.
#pragma once

#include <map>
#include <string>

#include "hostsync/core/env/CIniFile.h"
#include "hostsync/sarcfg/SarBandKeys.h"
#include "hostsync/sarcfg/SarTableFile.h"

class CGlobalEnv;

namespace SarCfgCommon {

// One family's table file as a class reads it.
struct TableFileSpec {
    std::string fileName;                               // "SAR_DPR_PV.ini", ...
    std::string (CGlobalEnv::*defaultPath)() const;     // its path in the run folder
    std::string tag;                                    // the class's log tag
    bool logPath;                                       // the class writes the "CfgFilePath" line
};

// Chooses the file by the table-file rule (mcc and product) or by the registry rule and sets it on
// ini. A refused choice (a name part that is no plain name, or a path of 260 characters or more)
// sets nothing, logs a level-0 line with the tag and gives false: nothing is to be read. The
// "CfgFilePath" line is written for a chosen path that is not the default one when spec.logPath.
bool UseTableFile(CIniFile& ini, const TableFileSpec& spec, const std::string& mcc, const std::string& product);
bool UseRegistryTableFile(CIniFile& ini, const TableFileSpec& spec);

// value when it may stand in an AT command as one field (SarRules::IsSafeAtField: each value read
// by key is one parameter of its command); else an empty text and a level-0 line naming key.
std::string CheckedValue(const std::string& value, const std::string& tag, const char* key);

// Size of CIniFile::GetValue's read buffer.
constexpr size_t kValueBufferChars = 260;

// key of section through CIniFile::GetValue, then CheckedValue. A value that fills the read buffer
// may have been cut: it reads as empty, with a level-0 line naming key.
std::string ReadCheckedValue(CIniFile& ini, const char* section, const char* key, const std::string& tag);

// Level-2 "<tag>GetBandAndMaskMap enter." / "... Done." around the reply parser.
void GetBandAndMaskMap(const std::string& tag, const std::string& reply, SarRules::StringMap& out);

// ---------------------------------------------------------------------------------------------
// Body SAR and TAS writers.

// One class of the body SAR or TAS family: what it reads, what it sends and what it logs.
struct SarVariant {
    TableFileSpec file;
    std::string bandSection;
    bool stopAtQueryFailure;  // the _470 classes: the first failed enable or read ends the query

    // AT commands.
    std::string enableCmd;       // "AT+BODYSAREN=1\r\n"
    std::string profileCmd[2];   // "AT+BODYSARPROFILE=0\r\n", "...=1\r\n"
    std::string tableQueryCmd;   // "AT+BODYSAR?\r\n"
    std::string bandWriteHead;   // "AT+BODYSAR =" (the band command and "\r\n" follow)
    std::string paramQueryCmd;   // TAS only: "AT+GTTASCFG?\r\n"
    std::string paramWriteHead;  // TAS only: "AT+GTTASCFG="

    // Query texts.
    std::string queryEnter, queryEnableFail, queryReadFail[2], queryParamFail, queryDone;
    // Compute texts.
    std::string computeEnter, computeDone;
    SarRules::BandRuleTexts bandTexts;
    // Section texts: the body SAR classes log an empty section.
    std::string sectionError;
    // Set texts.
    std::string setEnter, noValue, enableBefore, enableFail, profileBefore[2], profileFail[2];
    std::string bandBefore[4], bandFail[4];
    std::string paramBefore, paramFail, paramNone;  // TAS only
    std::string setDone;
};

// The body SAR texts of Part "Body SAR tables" with the class's tag.
SarVariant BodySarVariant(const std::string& tag, const std::string& bandSection, bool v470);
// The TAS texts with the class's tag; needSetTag is the tag of the need-set lines and
// table0ReadFail the whole table 0 read failure text, which the two classes write differently.
SarVariant TasSarVariant(const std::string& tag, const std::string& bandSection, bool v470,
                         const std::string& needSetTag, const std::string& table0ReadFail);

// The members of one body SAR or TAS object that the shared steps work on. Groups in the order
// table 0 3G, table 0 4G, table 1 3G, table 1 4G.
struct SarTableMembers {
    SarRules::StringMap* bandToMask;
    SarRules::StringList* keyLists[4];
    SarRules::StringMap* sectionMap;
    CIniFile* ini;
    SarRules::StringMap* groupMaps[4];
    std::string* commands[4];
    std::string* replies[2];
};

// Rebuilds the band key table.
void BuildBandKeyTable(const SarTableMembers& m);

// Reads the band section into the section map (empty when the file was refused); logEmpty: write
// the variant's section error for an empty section.
void ReadBandSection(const SarVariant& v, const SarTableMembers& m, bool pathOk, bool logEmpty);

// The four TAS parameters of "R470_TAS_DOUBLE_TABLE_PARAM", joined by ","; empty when a parameter
// is missing or refused (a key after the first empty one is not read) or the file was refused.
std::string ReadTasParameters(CIniFile& ini, bool pathOk, const std::string& tag);

// The query: enable, each profile's table (a failed profile select only skips its read) and, for
// TAS, the parameter query, all under one hold of the OEM lock. Returns true when a command
// failed; with stopAtQueryFailure the first failed enable, table read or parameter read ends it.
bool QueryModemTables(const SarVariant& v, const SarTableMembers& m);

// The compute step: enter line, the band command rule against the two replies, done line.
void ComputeBandCommands(const SarVariant& v, const SarTableMembers& m);

// The set sequence after the compute step: noValue and 5 when every band command (and paramCmd,
// when given) is empty; else enable, each profile with its band commands, then for TAS the
// parameter command, all under one hold of the OEM lock. Returns 0 or the code of the first
// failed command.
int SendBandTables(const SarVariant& v, const SarTableMembers& m, const std::string* paramCmd);

} // namespace SarCfgCommon
