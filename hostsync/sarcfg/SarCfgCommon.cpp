/*
 * Shared routines for the body SAR and TAS writers. Each writer supplies a SarVariant, which holds
 * its commands, INI section and log texts, and a SarTableMembers view of its own fields.
 * UseTableFile or UseRegistryTableFile points the INI reader at a table file, and ReadBandSection
 * and ReadTasParameters fill the section map and the parameter line. QueryModemTables stores one
 * reply per table, ComputeBandCommands fills the four commands, and SendBandTables sends enable,
 * profile selects, band commands and parameters. Both modem exchanges run under one OemLockHold
 * each.
 */
#include "hostsync/sarcfg/SarCfgCommon.h"

#include <cctype>

#include "hostsync/sarcfg/CAtExecute.h"
#include "hostsync/core/env/CGlobalEnv.h"
#include "hostsync/core/env/CRegistryHelper.h"
#include "tools/IGlobalTools.h"
#include "tools/OemLock.h"

namespace SarCfgCommon {

namespace {

// Sets the chosen path on ini and returns true; a refused choice sets nothing, logs a level-0
// line with tag and returns false.
bool ApplyTableFile(CIniFile& ini, const SarRules::TableFilePath& choice, const std::string& tag,
                    const std::string& mcc, const std::string& product, bool logPath)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    // A refused choice leaves any path set on ini earlier unchanged.
    if (choice.choice == SarRules::TableFileChoice::Refused) {
        if (choice.refusal == "length") {
            log->WriteLog(0, (tag + "CfgFilePath refused, path too long: %s.").c_str(), choice.path.c_str());
        } else {
            log->WriteLog(0, (tag + "CfgFilePath refused, product=%s mcc=%s is no plain file name.").c_str(),
                          product.c_str(), mcc.c_str());
        }
        return false;
    }
    if (logPath && choice.choice == SarRules::TableFileChoice::Named) {
        // The path line uses its own fixed tag, not the caller's tag.
        log->WriteLog(2, "[Info][CAntCfg_470]CfgFilePath strCfgFilePath=%s.", choice.path.c_str());
    }
    ini.SetFilePath(choice.path);
    return true;
}

std::string DefaultPath(const TableFileSpec& spec)
{
    // Calls the CGlobalEnv getter that spec names, GetSarTasIni for TAS and GetSarDprIni for body
    // SAR.
    return (CGlobalEnv::GetInstance()->*spec.defaultPath)();
}

} // namespace

// The path is chosen and applied again on every call, so a refusal is logged again each time a
// constructor asks for the file.
bool UseTableFile(CIniFile& ini, const TableFileSpec& spec, const std::string& mcc, const std::string& product)
{
    const std::string defaultPath = DefaultPath(spec);
    const SarRules::TableFilePath choice = SarRules::ChooseTableFilePath(
        CGlobalEnv::GetInstance()->GetRunPath(), defaultPath, mcc, product, spec.fileName);
    return ApplyTableFile(ini, choice, spec.tag, mcc, product, spec.logPath);
}

bool UseRegistryTableFile(CIniFile& ini, const TableFileSpec& spec)
{
    const std::string defaultPath = DefaultPath(spec);
    std::string product;
    CRegistryHelper helper;
    // The product name comes from the registry value BaseBoardProduct.
    helper.GetBaseBoardProduct("BaseBoardProduct", product);
    const SarRules::TableFilePath choice = SarRules::ChooseRegistryTableFilePath(
        CGlobalEnv::GetInstance()->GetRunPath(), defaultPath, product, spec.fileName);
    // The registry rule uses no country code: a refusal names the product alone, as the rule
    // upper-cases it for the file name.
    for (char& c : product) {
        // The char is cast to unsigned char first, because toupper has undefined behaviour for
        // negative values other than EOF.
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return ApplyTableFile(ini, choice, spec.tag, "", product, spec.logPath);
}

// Returns empty both for a value that is too long and for a value that is not allowed, so callers
// treat either one like a missing key.
std::string ReadCheckedValue(CIniFile& ini, const char* section, const char* key, const std::string& tag)
{
    std::string value;
    // A value that fills the reader's buffer may have been cut: it is never used.
    if (ini.GetValue(section, key, value) >= static_cast<int>(kValueBufferChars - 1)) {
        GetLogInstance()->WriteLog(0, (tag + "%s skipped: value too long.").c_str(), key);
        return std::string();
    }
    return CheckedValue(value, tag, key);
}

std::string CheckedValue(const std::string& value, const std::string& tag, const char* key)
{
    // An empty value passes this check and comes back empty.
    if (SarRules::IsSafeAtField(value)) {
        return value;
    }
    GetLogInstance()->WriteLog(0, (tag + "%s skipped: value not allowed in an AT command.").c_str(), key);
    return std::string();
}

void GetBandAndMaskMap(const std::string& tag, const std::string& reply, SarRules::StringMap& out)
{
    GetLogInstance()->WriteLog(2, (tag + "GetBandAndMaskMap enter.").c_str());
    SarRules::ParseBandAndMaskReply(reply, out);
    GetLogInstance()->WriteLog(2, (tag + "GetBandAndMaskMap Done.").c_str());
}

// ---------------------------------------------------------------------------------------------
// Body SAR and TAS writers.

namespace {

// Same order as the SarRules groups; the first digit of each name is the table number.
const char* const kGroupName[4] = {"03G", "04G", "13G", "14G"};

// The texts that name the family's members: "Dpr" or "Tas" in m_strDprTable03GBandCmd and the like.
void FillGroupTexts(SarVariant& v, const std::string& tag, const std::string& needSetTag, const std::string& name)
{
    static const char* const need[4] = {"Table0-3G", "Table0-4G", "Table1-3G", "Table1-4G"};
    for (int g = 0; g < 4; ++g) {
        const std::string table = "Table" + std::string(1, kGroupName[g][0]) + "-";
        const std::string command = "m_str" + name + "Table" + kGroupName[g] + "BandCmd";
        v.bandTexts.needSet[g] = needSetTag + "m_str" + name + "BandValueFromModem" + need[g] + "-need set cmd=%s.";
        v.bandTexts.doNotNeed[g] = tag + command + " do not need set cmd.";
        v.bandBefore[g] = tag + table + command + "-Cmd=%s.";
        v.bandFail[g] = tag + name + "Table" + kGroupName[g] + "BandCmd set fail!";
    }
    v.bandTexts.skipValue = tag + "%s skipped: value not allowed in an AT command.";
}

} // namespace

SarVariant BodySarVariant(const std::string& tag, const std::string& bandSection, bool v470)
{
    // paramQueryCmd and paramWriteHead stay empty, so the query skips the parameter read; body SAR
    // callers pass no parameter line to SendBandTables.
    SarVariant v;
    v.file = {"SAR_DPR_PV.ini", &CGlobalEnv::GetSarDprIni, tag, v470};
    v.bandSection = bandSection;
    v.stopAtQueryFailure = v470;
    v.enableCmd = "AT+BODYSAREN=1\r\n";
    v.profileCmd[0] = "AT+BODYSARPROFILE=0\r\n";
    v.profileCmd[1] = "AT+BODYSARPROFILE=1\r\n";
    v.tableQueryCmd = "AT+BODYSAR?\r\n";
    v.bandWriteHead = "AT+BODYSAR =";

    v.queryEnter = tag + "QueryBodySarValue enter.";
    v.queryEnableFail = tag + "QueryBodySarValue-BODYSAREN fail.";
    v.queryReadFail[0] = tag + "QueryBodySarValue-AT_BODYSAR_QR_CMD-table0 fail.";
    v.queryReadFail[1] = tag + "QueryBodySarValue-AT_BODYSAR_QR_CMD-table1 fail.";
    v.queryDone = tag + "QueryBodySarValue done.";
    v.computeEnter = tag + "GetBodySarValue enter.";
    v.computeDone = tag + "GetBodySarValue done.";
    v.sectionError = tag + "GetKeyAndValueFromSection Error.";
    v.setEnter = tag + "SetBodySar enter.";
    v.noValue = tag + "###No DPR Value###.";
    v.enableBefore = tag + "Table-BODYSAREN-Cmd=%s.";
    v.enableFail = tag + "Table-BODYSAREN-Cmd=%s, retValue=%d.";
    v.profileBefore[0] = tag + "Table0-BODYSARPROFILE0-Cmd=%s.";
    v.profileBefore[1] = tag + "Table1-BODYSARPROFILE1-Cmd=%s.";
    v.profileFail[0] = tag + "Table0-BODYSARPROFILE-retValue=%d.";
    v.profileFail[1] = tag + "Table1-BODYSARPROFILE-retValue=%d.";
    v.setDone = tag + "SetBodySar done.";
    FillGroupTexts(v, tag, tag, "Dpr");
    return v;
}

SarVariant TasSarVariant(const std::string& tag, const std::string& bandSection, bool v470,
                         const std::string& needSetTag, const std::string& table0ReadFail)
{
    // The parameter query and write are set only here, so only TAS variants read and send the four
    // parameters.
    SarVariant v;
    v.file = {"SAR_TAS_PV.ini", &CGlobalEnv::GetSarTasIni, tag, v470};
    v.bandSection = bandSection;
    v.stopAtQueryFailure = v470;
    v.enableCmd = "AT+GTTASEN=1\r\n";
    v.profileCmd[0] = "AT+GTTASPROFILE=0\r\n";
    v.profileCmd[1] = "AT+GTTASPROFILE=1\r\n";
    v.tableQueryCmd = "AT+GTTAS?\r\n";
    v.bandWriteHead = "AT+GTTAS=";
    v.paramQueryCmd = "AT+GTTASCFG?\r\n";
    v.paramWriteHead = "AT+GTTASCFG=";

    v.queryEnter = tag + "QueryTasSarValue enter.";
    v.queryEnableFail = tag + "QueryTasSarValue-BODYSAREN fail.";
    v.queryReadFail[0] = table0ReadFail;
    v.queryReadFail[1] = tag + "QueryTasSarValue-AT_GTTAS_QR_CMD-table1 fail.";
    v.queryParamFail = tag + "QueryTasSarValue-AT_GTTASCFG_QR_CMD fail.";
    v.queryDone = tag + "QueryTasSarValue done.";
    v.computeEnter = tag + "GetTasSarValue enter.";
    v.computeDone = tag + "GetTasSarValue done.";
    v.setEnter = tag + "SetTasSar enter.";
    v.noValue = tag + "###No Tas Value###.";
    v.enableBefore = tag + "Table-GTTASEN-Cmd=%s.";
    v.enableFail = tag + "Table-GTTASEN-Cmd=%s, retValue=%d.";
    v.profileBefore[0] = tag + "Table0-GTTASPROFILE-Cmd=%s.";
    v.profileBefore[1] = tag + "Table1-GTTASPROFILE-Cmd=%s.";
    v.profileFail[0] = tag + "Table0-GTTASPROFILE-retValue=%d.";
    v.profileFail[1] = tag + "Table1-GTTASPROFILE-retValue=%d.";
    v.paramBefore = tag + "Table1-m_strTasConfigCmd-Cmd=%s.";
    v.paramFail = tag + "Table1-AT_GTTASEN_CMD-retValue=%d.";
    v.paramNone = tag + "Table1-m_strTasConfigCmd-No value.";
    v.setDone = tag + "SetTasSar done.";
    FillGroupTexts(v, tag, needSetTag, "Tas");
    return v;
}

void BuildBandKeyTable(const SarTableMembers& m)
{
    SarRules::BuildBandKeyTable(*m.bandToMask, *m.keyLists[0], *m.keyLists[1], *m.keyLists[2], *m.keyLists[3]);
}

// The map is cleared first, so a refused path leaves it empty and every band command comes out
// empty. The empty-section line needs logEmpty and a non-empty sectionError.
void ReadBandSection(const SarVariant& v, const SarTableMembers& m, bool pathOk, bool logEmpty)
{
    m.sectionMap->clear();
    const int read = pathOk ? m.ini->GetSectionMap(v.bandSection.c_str(), *m.sectionMap) : 0;
    if (!read && logEmpty && !v.sectionError.empty()) {
        GetLogInstance()->WriteLog(0, v.sectionError.c_str());
    }
}

// All four values or nothing: 3, 5, 10 and 20 give "3,5,10,20", and one empty value gives "". The
// section name is fixed and does not depend on the variant's bandSection.
std::string ReadTasParameters(CIniFile& ini, bool pathOk, const std::string& tag)
{
    static const char* const keys[4] = {"DPR_OFF_OFFSET", "DPR_ON_OFFSET", "TAS_CHECK_PERIOD", "TAS_ROLL_PERIOD"};
    if (!pathOk) {
        return std::string();
    }
    std::string command;
    for (int i = 0; i < 4; ++i) {
        const std::string value = ReadCheckedValue(ini, "R470_TAS_DOUBLE_TABLE_PARAM", keys[i], tag);
        if (value.empty()) {
            return std::string();
        }
        command += value;
        if (i < 3) {
            command += ",";
        }
    }
    return command;
}

// Returns true on failure. A failed enable ends the query in every variant. Replies are cleared
// first, so any table that is not read leaves an empty reply.
bool QueryModemTables(const SarVariant& v, const SarTableMembers& m)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, v.queryEnter.c_str());
    m.replies[0]->clear();
    m.replies[1]->clear();

    // A table read answers for the profile selected just before it: the whole query is one hold
    // of the OEM lock, so no other user of the modem's channel selects a profile in between.
    OemLockHold hold;
    CAtExecute at;
    std::string reply;
    if (at.SendAtCommandRetry(3, 3, v.enableCmd, &reply) != 0) {
        log->WriteLog(0, v.queryEnableFail.c_str());
        return true;
    }
    bool failed = false;
    for (int t = 0; t < 2; ++t) {
        // The profile is selected before each read because the table query answers for the
        // selected profile.
        if (at.SendAtCommandRetry(3, 3, v.profileCmd[t], &reply) != 0) {
            continue;  // a failed select only leaves this table unread
        }
        if (at.SendAtCommandRetry(3, 3, v.tableQueryCmd, &reply) == 0) {
            *m.replies[t] = reply;
            continue;
        }
        log->WriteLog(0, v.queryReadFail[t].c_str());
        if (v.stopAtQueryFailure) {
            return true;
        }
        failed = true;
    }
    // The parameter query is only checked for success; its answer is not stored.
    if (!v.paramQueryCmd.empty() && at.SendAtCommandRetry(3, 3, v.paramQueryCmd, &reply) != 0) {
        log->WriteLog(0, v.queryParamFail.c_str());
        if (v.stopAtQueryFailure) {
            return true;
        }
        failed = true;
    }
    log->WriteLog(2, v.queryDone.c_str());
    return failed;
}

void ComputeBandCommands(const SarVariant& v, const SarTableMembers& m)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, v.computeEnter.c_str());
    // Copies the view's arrays into the plain arrays the rule takes, keeping key list, group map
    // and command g aligned.
    const SarRules::StringList* lists[4] = {m.keyLists[0], m.keyLists[1], m.keyLists[2], m.keyLists[3]};
    SarRules::StringMap* maps[4] = {m.groupMaps[0], m.groupMaps[1], m.groupMaps[2], m.groupMaps[3]};
    std::string* commands[4] = {m.commands[0], m.commands[1], m.commands[2], m.commands[3]};
    SarRules::ComputeBandCommands(*m.sectionMap, *m.bandToMask, lists, *m.replies[0], *m.replies[1], maps, commands,
                                  v.bandTexts, log);
    log->WriteLog(2, v.computeDone.c_str());
}

// Returns 5 when there is nothing to send, otherwise the first nonzero AT result, and commands
// sent before that result stay in the modem. A null paramCmd, as for body SAR, skips the parameter
// step.
int SendBandTables(const SarVariant& v, const SarTableMembers& m, const std::string* paramCmd)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    bool nothing = paramCmd == nullptr || paramCmd->empty();
    for (const std::string* command : m.commands) {
        nothing = nothing && command->empty();
    }
    if (nothing) {
        log->WriteLog(2, v.noValue.c_str());
        return 5;
    }

    // The enable, each profile select with the band commands that land in that profile, and the
    // parameters are one sequence under one hold of the OEM lock: another user of the modem's
    // channel (a program or thread waiting for the lock) sends before or after it, never in
    // between, where a profile select of its own would make a band command land in the wrong
    // profile.
    OemLockHold hold;
    CAtExecute at;
    std::string reply;
    std::string command = v.enableCmd;
    log->WriteLog(2, v.enableBefore.c_str(), command.c_str());
    int ret = at.SendAtCommandRetry(3, 3, command, &reply);
    if (ret != 0) {
        log->WriteLog(2, v.enableFail.c_str(), command.c_str(), ret);
        return ret;
    }
    // Each profile is selected even when neither of its groups has a command.
    for (int t = 0; t < 2; ++t) {
        command = v.profileCmd[t];
        log->WriteLog(2, v.profileBefore[t].c_str(), command.c_str());
        ret = at.SendAtCommandRetry(3, 3, command, &reply);
        if (ret != 0) {
            log->WriteLog(2, v.profileFail[t].c_str(), ret);
            return ret;
        }
        // Table t owns groups 2t and 2t+1, its 3G and 4G commands.
        for (int g = 2 * t; g < 2 * t + 2; ++g) {
            if (m.commands[g]->empty()) {
                continue;
            }
            // For example, AT+GTTAS= followed by 1,20,"0x1",18,"0x2" and CRLF.
            command = v.bandWriteHead + *m.commands[g] + "\r\n";
            log->WriteLog(2, v.bandBefore[g].c_str(), command.c_str());
            ret = at.SendAtCommandRetry(3, 3, command, &reply);
            if (ret != 0) {
                log->WriteLog(0, v.bandFail[g].c_str());
                return ret;
            }
        }
    }

    if (paramCmd != nullptr) {
        // An empty parameter line ends with 0 before the setDone line is logged.
        if (paramCmd->empty()) {
            log->WriteLog(2, v.paramNone.c_str());
            return 0;
        }
        // Parameters 3,5,10,20 give AT+GTTASCFG=3,5,10,20 followed by CRLF.
        command = v.paramWriteHead + *paramCmd + "\r\n";
        log->WriteLog(2, v.paramBefore.c_str(), command.c_str());
        ret = at.SendAtCommandRetry(3, 3, command, &reply);
        if (ret != 0) {
            log->WriteLog(2, v.paramFail.c_str(), ret);
            return ret;
        }
    }
    log->WriteLog(2, v.setDone.c_str());
    return 0;
}

} // namespace SarCfgCommon
