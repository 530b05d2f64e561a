#include "AntCfgCommon.h"

#include "CAtExecute.h"
#include "IGlobalTools.h"
#include "SarBandKeys.h"
#include "SarCfgCommon.h"

namespace AntCfgCommon {

void ReadAntTables(CIniFile& ini, bool pathOk, const std::string& tag, std::map<std::string, std::string>& table0,
                   std::map<std::string, std::string>& table1, std::string& enable, std::string& ctrlMode,
                   std::string& tuneMode)
{
    table0.clear();
    table1.clear();
    enable.clear();
    ctrlMode.clear();
    tuneMode.clear();
    if (!pathOk) {
        return;
    }
    ini.GetSectionMap("ANT_GPO_TABLE0_PARAM", table0);
    ini.GetSectionMap("ANT_GPO_TABLE1_PARAM", table1);
    ini.GetValue("ANT_BASIC_PARAM", "ANT_ENABLE", enable);
    ini.GetValue("ANT_BASIC_PARAM", "ANT_CTRLMODE", ctrlMode);
    ini.GetValue("ANT_BASIC_PARAM", "ANT_TUNEMODE", tuneMode);
    enable = SarCfgCommon::CheckedValue(enable, tag, "ANT_ENABLE");
    ctrlMode = SarCfgCommon::CheckedValue(ctrlMode, tag, "ANT_CTRLMODE");
    tuneMode = SarCfgCommon::CheckedValue(tuneMode, tag, "ANT_TUNEMODE");
}

void IndexValues(const std::map<std::string, std::string>& bandToIndex,
                 const std::map<std::string, std::string>& section, const std::string& tag,
                 std::map<std::string, std::string>& indexToValue)
{
    indexToValue.clear();
    for (const auto& row : bandToIndex) {
        auto entry = section.find(row.first);
        if (entry == section.end()) {
            continue;
        }
        if (!SarRules::IsSafeAtValue(entry->second)) {
            GetLogInstance()->WriteLog(0, (tag + "%s skipped: value not allowed in an AT command.").c_str(),
                                       row.first.c_str());
            continue;
        }
        indexToValue.emplace(row.second, entry->second);
    }
}

int SendBasicParam(const std::string& value, const char* commandHead, const std::string& enterText,
                   const char* emptyText, const std::string& failText, const std::string& doneText)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, enterText.c_str());
    if (value.empty()) {
        log->WriteLog(2, emptyText);
        return 5;
    }
    CAtExecute at;
    std::string reply;
    const int ret = at.SendAtCommandRetry(3, 3, commandHead + value + "\r\n", &reply);
    if (ret != 0) {
        log->WriteLog(0, failText.c_str());
        return ret;
    }
    log->WriteLog(2, doneText.c_str());
    return 0;
}

int SendGpoTables(const std::string& table0Cmd, const std::string& table1Cmd, const std::string& tag)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, (tag + "SetAntBandCmd enter.").c_str());
    if (table0Cmd.empty() && table1Cmd.empty()) {
        log->WriteLog(2, "[Info][SetAntCfg]###No Ant Band Value###.");
        return 5;
    }
    CAtExecute at;
    std::string reply;
    const std::string* commands[2] = {&table0Cmd, &table1Cmd};
    for (int t = 0; t < 2; ++t) {
        if (commands[t]->empty()) {
            continue;
        }
        const int ret = at.SendAtCommandRetry(3, 3, "AT+GTANTGPOCFG = " + *commands[t] + "\r\n", &reply);
        if (ret != 0) {
            log->WriteLog(0, (tag + "m_strANT_GPO_TABLE" + std::to_string(t) + "BandCmd set fail!").c_str());
            return ret;
        }
    }
    log->WriteLog(2, (tag + "SetAntBandCmd done.").c_str());
    return 0;
}

} // namespace AntCfgCommon
