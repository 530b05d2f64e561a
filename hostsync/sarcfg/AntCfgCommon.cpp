/*
 * Carries out the antenna writers' shared steps on the members an AntTableMembers points at.
 * ResetMembers and ReadAntTables fill the band table, the GPO section maps and the basic
 * parameters. QueryGpoTables stores the modem's current table texts, and MapGpoValues rekeys
 * section values by index. After the class builds its commands, DropBareCommands empties those
 * without pairs, and SendBasicParam and SendGpoTables send the rest. The maps are shared state
 * between these steps, so their call order matters.
 */
#include "hostsync/sarcfg/AntCfgCommon.h"

#include "hostsync/sarcfg/CAtExecute.h"
#include "hostsync/sarcfg/SarBandKeys.h"

namespace AntCfgCommon {

void ResetMembers(const AntVariant& v, const AntTableMembers& m)
{
    // Only the band table is refilled here; the section maps, index maps and commands stay empty
    // until the read and compute steps run.
    m.bandToIndex->clear();
    for (int t = 0; t < 2; ++t) {
        m.paramMaps[t]->clear();
        m.indexMaps[t]->clear();
        m.commands[t]->clear();
    }
    for (std::string* basic : m.basic) {
        basic->clear();
    }
    for (const auto& row : *v.bandTable) {
        m.bandToIndex->emplace(row.first, row.second);
    }
}

void ReadAntTables(const AntVariant& v, const AntTableMembers& m, bool pathOk)
{
    static const char* const keys[3] = {"ANT_ENABLE", "ANT_CTRLMODE", "ANT_TUNEMODE"};
    for (int t = 0; t < 2; ++t) {
        m.paramMaps[t]->clear();
    }
    for (std::string* basic : m.basic) {
        basic->clear();
    }
    // The maps and basic values were already cleared, so a refused file leaves them empty instead
    // of holding the previous read.
    if (!pathOk) {
        return;
    }
    m.ini->GetSectionMap("ANT_GPO_TABLE0_PARAM", *m.paramMaps[0]);
    m.ini->GetSectionMap("ANT_GPO_TABLE1_PARAM", *m.paramMaps[1]);
    for (int i = 0; i < 3; ++i) {
        *m.basic[i] = SarCfgCommon::ReadCheckedValue(*m.ini, "ANT_BASIC_PARAM", keys[i], v.file.tag);
    }
}

bool QueryGpoTables(const AntVariant& v, const AntTableMembers& m)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, (v.file.tag + "QueryAntCfgValue enter.").c_str());
    CAtExecute at;
    std::string reply;
    // A non-zero code means the command failed after its retries. Outside the 470 layout the reply
    // is emptied, so CutGpoReply finds no line end and the modem texts keep what they held before.
    if (at.SendAtCommandRetry(3, 3, "AT+GTANTGPOCFG?\r\n", &reply) != 0) {
        log->WriteLog(0, v.queryFail.c_str());
        if (v.layout470) {
            return true;
        }
        reply.clear();
    }
    AntRules::CutGpoReply(reply, v.layout470, *m.modemTexts[0], *m.modemTexts[1]);
    log->WriteLog(2, (v.file.tag + "QueryAntCfgValue done").c_str());
    return false;
}

void MapGpoValues(const AntVariant& v, const AntTableMembers& m)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, (v.file.tag + "GetAntValue enter.").c_str());
    for (int t = 0; t < 2; ++t) {
        m.indexMaps[t]->clear();
        // Each band found in the section is keyed by its index: row ("B17", "8") with section
        // value "3" gives "8" -> "3". Bands absent from the section are skipped without a log
        // line.
        for (const auto& row : *m.bandToIndex) {
            auto entry = m.paramMaps[t]->find(row.first);
            if (entry == m.paramMaps[t]->end()) {
                continue;
            }
            if (!SarRules::IsSafeAtField(entry->second)) {
                log->WriteLog(0, (v.file.tag + "%s skipped: value not allowed in an AT command.").c_str(),
                              row.first.c_str());
                continue;
            }
            m.indexMaps[t]->emplace(row.second, entry->second);
        }
    }
}

void DropBareCommands(const AntVariant& v, const AntTableMembers& m)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    for (int t = 0; t < 2; ++t) {
        // A command equal to the bare one holds no pairs. Emptying it makes SendGpoTables skip
        // that table, and if both are emptied SendGpoTables returns 5.
        if (*m.commands[t] == v.bareCommand[t]) {
            m.commands[t]->clear();
            log->WriteLog(2, (v.file.tag + "m_strANT_GPO_TABLE" + std::to_string(t) + "BandCmd do not need set cmd.")
                                 .c_str());
        }
    }
    log->WriteLog(2, (v.file.tag + "GetAntValue done.").c_str());
}

int SendBasicParam(const AntVariant& v, const AntTableMembers& m, int which)
{
    static const struct {
        const char* operation;
        const char* commandHead;
        const char* emptyText;
        const char* failText;  // after the tag
    } steps[3] = {
        {"SetANT_ENABLECmd", "AT+GTANTTUNINGEN = ", "[Info][SetAntCfg]###No Ant Band Value###.",
         "m_strANT_GPO_TABLE0BandCmd set fail!"},
        {"Set_ANT_CTRLMODECmd", "AT+GTANTCTRLMODE = ", "[Info][SetAntCfg]###No m_strAntGPO_AT_ANT_CTRLMODECmd ###.",
         "m_strAntGPO_AT_ANT_CTRLMODECmd set fail!"},
        {"Set_ANT_TUNEMODECmd", "AT+GTANTTUNEMODE = ",
         "[Info][SetAntCfg]###No m_strAntGPO_AT_AT_ANT_TUNEMODECmd ###.",
         "m_strAntGPO_AT_AT_ANT_TUNEMODECmd set fail!"},
    };
    // which must be 0, 1 or 2, since steps and basic each hold three entries and it is not
    // range-checked.
    const auto& step = steps[which];
    const std::string& value = *m.basic[which];
    const std::string& tag = v.file.tag;
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, (tag + step.operation + " enter.").c_str());
    if (value.empty()) {
        // The empty text is logged without the tag.
        log->WriteLog(2, step.emptyText);
        return 5;
    }
    CAtExecute at;
    std::string reply;
    // The value is appended as read, so "1" gives "AT+GTANTTUNINGEN = 1\r\n".
    const int ret = at.SendAtCommandRetry(3, 3, step.commandHead + value + "\r\n", &reply);
    if (ret != 0) {
        log->WriteLog(0, (tag + step.failText).c_str());
        return ret;
    }
    log->WriteLog(2, (tag + step.operation + " done.").c_str());
    return 0;
}

int SendGpoTables(const AntVariant& v, const AntTableMembers& m)
{
    const std::string& tag = v.file.tag;
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, (tag + "SetAntBandCmd enter.").c_str());
    if (m.commands[0]->empty() && m.commands[1]->empty()) {
        log->WriteLog(2, "[Info][SetAntCfg]###No Ant Band Value###.");
        return 5;
    }
    CAtExecute at;
    std::string reply;
    // Table 0 is sent before table 1, and a failure on table 0 leaves table 1 unsent.
    for (int t = 0; t < 2; ++t) {
        if (m.commands[t]->empty()) {
            continue;
        }
        const int ret = at.SendAtCommandRetry(3, 3, "AT+GTANTGPOCFG = " + *m.commands[t] + "\r\n", &reply);
        if (ret != 0) {
            log->WriteLog(0, (tag + "m_strANT_GPO_TABLE" + std::to_string(t) + "BandCmd set fail!").c_str());
            return ret;
        }
    }
    log->WriteLog(2, (tag + "SetAntBandCmd done.").c_str());
    return 0;
}

} // namespace AntCfgCommon
