#include "CDprSarCfg_470.h"

#include "CAtExecute.h"
#include "CGlobalEnv.h"
#include "IGlobalTools.h"
#include "SarBandKeys.h"
#include "SarCfgCommon.h"

namespace {
const char kTag[] = "[Info][CDprSarCfg_470]";
const char kSection[] = "R470_DPR_DOUBLE_TABLE_PARAM";
const char kFileName[] = "SAR_DPR_PV.ini";
}

CDprSarCfg_470::CDprSarCfg_470(std::string mcc, std::string product)
{
    SarRules::BuildBandKeyTable(m_BandToMaskMap, m_Table03GKeyList, m_Table04GKeyList, m_Table13GKeyList,
                                m_Table14GKeyList);
    m_bQueryFailed = QueryBodySarValue();
    GetKeyAndValueFromSection(mcc, product);
}

CDprSarCfg_470::CDprSarCfg_470()
{
    SarRules::BuildBandKeyTable(m_BandToMaskMap, m_Table03GKeyList, m_Table04GKeyList, m_Table13GKeyList,
                                m_Table14GKeyList);
    m_bQueryFailed = QueryBodySarValue();
    const SarRules::TableFilePath choice =
        SarCfgCommon::ChooseByRegistryProduct(kFileName, CGlobalEnv::GetInstance()->GetSarDprIni());
    ReadSection(SarCfgCommon::ApplyTableFile(m_IniFile, choice, kTag, "", "", true), false);
}

CDprSarCfg_470::~CDprSarCfg_470() {}

void CDprSarCfg_470::ReadSection(bool pathOk, bool logEmpty)
{
    m_SectionMap.clear();
    const int read = pathOk ? m_IniFile.GetSectionMap(kSection, m_SectionMap) : 0;
    if (!read && logEmpty) {
        GetLogInstance()->WriteLog(0, "[Info][CDprSarCfg_470]GetKeyAndValueFromSection Error.");
    }
}

void CDprSarCfg_470::GetKeyAndValueFromSection(std::string mcc, std::string product)
{
    const SarRules::TableFilePath choice = SarCfgCommon::ChooseByMccAndProduct(
        mcc, product, kFileName, CGlobalEnv::GetInstance()->GetSarDprIni());
    ReadSection(SarCfgCommon::ApplyTableFile(m_IniFile, choice, kTag, mcc, product, true), true);
}

bool CDprSarCfg_470::QueryBodySarValue()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info][CDprSarCfg_470]QueryBodySarValue enter.");
    m_strDprBandValueFromModemTable0.clear();
    m_strDprBandValueFromModemTable1.clear();

    CAtExecute at;
    std::string reply;
    if (at.SendAtCommandRetry(3, 3, "AT+BODYSAREN=1\r\n", &reply) != 0) {
        log->WriteLog(0, "[Info][CDprSarCfg_470]QueryBodySarValue-BODYSAREN fail.");
        return true;
    }
    if (at.SendAtCommandRetry(3, 3, "AT+BODYSARPROFILE=0\r\n", &reply) == 0) {
        if (at.SendAtCommandRetry(3, 3, "AT+BODYSAR?\r\n", &reply) == 0) {
            m_strDprBandValueFromModemTable0 = reply;
        } else {
            log->WriteLog(0, "[Info][CDprSarCfg_470]QueryBodySarValue-AT_BODYSAR_QR_CMD-table0 fail.");
            return true;
        }
    }
    if (at.SendAtCommandRetry(3, 3, "AT+BODYSARPROFILE=1\r\n", &reply) == 0) {
        if (at.SendAtCommandRetry(3, 3, "AT+BODYSAR?\r\n", &reply) == 0) {
            m_strDprBandValueFromModemTable1 = reply;
        } else {
            log->WriteLog(0, "[Info][CDprSarCfg_470]QueryBodySarValue-AT_BODYSAR_QR_CMD-table1 fail.");
            return true;
        }
    }
    log->WriteLog(2, "[Info][CDprSarCfg_470]QueryBodySarValue done.");
    return false;
}

void CDprSarCfg_470::GetBodySarValue()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info][CDprSarCfg_470]GetBodySarValue enter.");
    SarRules::BandRuleTexts texts;
    texts.needSet[0] = "[Info][CDprSarCfg_470]m_strDprBandValueFromModemTable0-3G-need set cmd=%s.";
    texts.needSet[1] = "[Info][CDprSarCfg_470]m_strDprBandValueFromModemTable0-4G-need set cmd=%s.";
    texts.needSet[2] = "[Info][CDprSarCfg_470]m_strDprBandValueFromModemTable1-3G-need set cmd=%s.";
    texts.needSet[3] = "[Info][CDprSarCfg_470]m_strDprBandValueFromModemTable1-4G-need set cmd=%s.";
    texts.doNotNeed[0] = "[Info][CDprSarCfg_470]m_strDprTable03GBandCmd do not need set cmd.";
    texts.doNotNeed[1] = "[Info][CDprSarCfg_470]m_strDprTable04GBandCmd do not need set cmd.";
    texts.doNotNeed[2] = "[Info][CDprSarCfg_470]m_strDprTable13GBandCmd do not need set cmd.";
    texts.doNotNeed[3] = "[Info][CDprSarCfg_470]m_strDprTable14GBandCmd do not need set cmd.";
    texts.skipValue = "[Info][CDprSarCfg_470]%s skipped: value not allowed in an AT command.";
    const std::list<std::string>* lists[4] = {&m_Table03GKeyList, &m_Table04GKeyList, &m_Table13GKeyList,
                                              &m_Table14GKeyList};
    std::map<std::string, std::string>* maps[4] = {&m_Table03GMaskValueMap, &m_Table04GMaskValueMap,
                                                   &m_Table13GMaskValueMap, &m_Table14GMaskValueMap};
    std::string* commands[4] = {&m_strDprTable03GBandCmd, &m_strDprTable04GBandCmd, &m_strDprTable13GBandCmd,
                                &m_strDprTable14GBandCmd};
    SarRules::ComputeBandCommands(m_SectionMap, m_BandToMaskMap, lists, m_strDprBandValueFromModemTable0,
                                  m_strDprBandValueFromModemTable1, maps, commands, texts, log);
    log->WriteLog(2, "[Info][CDprSarCfg_470]GetBodySarValue done.");
}

int CDprSarCfg_470::SetBodySar()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info][CDprSarCfg_470]SetBodySar enter.");
    if (m_bQueryFailed) {
        return 0;
    }
    GetBodySarValue();
    if (m_strDprTable03GBandCmd.empty() && m_strDprTable04GBandCmd.empty() && m_strDprTable13GBandCmd.empty() &&
        m_strDprTable14GBandCmd.empty()) {
        log->WriteLog(2, "[Info][CDprSarCfg_470]###No DPR Value###.");
        return 5;
    }

    CAtExecute at;
    std::string reply;
    std::string command = "AT+BODYSAREN=1\r\n";
    log->WriteLog(2, "[Info][CDprSarCfg_470]Table-BODYSAREN-Cmd=%s.", command.c_str());
    int ret = at.SendAtCommandRetry(3, 3, command, &reply);
    if (ret != 0) {
        log->WriteLog(2, "[Info][CDprSarCfg_470]Table-BODYSAREN-Cmd=%s, retValue=%d.", command.c_str(), ret);
        return ret;
    }

    struct Band {
        const std::string* cmd;
        const char* before;
        const char* fail;
    };
    struct Profile {
        const char* command;
        const char* before;
        const char* fail;
        Band bands[2];
    };
    const Profile profiles[2] = {
        {"AT+BODYSARPROFILE=0\r\n", "[Info][CDprSarCfg_470]Table0-BODYSARPROFILE0-Cmd=%s.",
         "[Info][CDprSarCfg_470]Table0-BODYSARPROFILE-retValue=%d.",
         {{&m_strDprTable03GBandCmd, "[Info][CDprSarCfg_470]Table0-m_strDprTable03GBandCmd-Cmd=%s.",
           "[Info][CDprSarCfg_470]DprTable03GBandCmd set fail!"},
          {&m_strDprTable04GBandCmd, "[Info][CDprSarCfg_470]Table0-m_strDprTable04GBandCmd-Cmd=%s.",
           "[Info][CDprSarCfg_470]DprTable04GBandCmd set fail!"}}},
        {"AT+BODYSARPROFILE=1\r\n", "[Info][CDprSarCfg_470]Table1-BODYSARPROFILE1-Cmd=%s.",
         "[Info][CDprSarCfg_470]Table1-BODYSARPROFILE-retValue=%d.",
         {{&m_strDprTable13GBandCmd, "[Info][CDprSarCfg_470]Table1-m_strDprTable13GBandCmd-Cmd=%s.",
           "[Info][CDprSarCfg_470]DprTable13GBandCmd set fail!"},
          {&m_strDprTable14GBandCmd, "[Info][CDprSarCfg_470]Table1-m_strDprTable14GBandCmd-Cmd=%s.",
           "[Info][CDprSarCfg_470]DprTable14GBandCmd set fail!"}}},
    };
    for (const Profile& profile : profiles) {
        command = profile.command;
        log->WriteLog(2, profile.before, command.c_str());
        ret = at.SendAtCommandRetry(3, 3, command, &reply);
        if (ret != 0) {
            log->WriteLog(2, profile.fail, ret);
            return ret;
        }
        for (const Band& band : profile.bands) {
            if (band.cmd->empty()) {
                continue;
            }
            command = "AT+BODYSAR =" + *band.cmd + "\r\n";
            log->WriteLog(2, band.before, command.c_str());
            ret = at.SendAtCommandRetry(3, 3, command, &reply);
            if (ret != 0) {
                log->WriteLog(0, band.fail);
                return ret;
            }
        }
    }
    log->WriteLog(2, "[Info][CDprSarCfg_470]SetBodySar done.");
    return 0;
}

void CDprSarCfg_470::BackUpDprCfg()
{
    GetLogInstance()->WriteLog(2, "[Info][CDprSarCfg_470]BackUpDprCfg enter.");
    GetLogInstance()->WriteLog(2, "[Info][CDprSarCfg_470]BackUpDprCfg done.");
}

void CDprSarCfg_470::GetBandAndMaskMap(std::string reply, std::map<std::string, std::string>& out)
{
    GetLogInstance()->WriteLog(2, "[Info][CDprSarCfg_470]GetBandAndMaskMap enter.");
    SarRules::ParseBandAndMaskReply(reply, out);
    GetLogInstance()->WriteLog(2, "[Info][CDprSarCfg_470]GetBandAndMaskMap Done.");
}
