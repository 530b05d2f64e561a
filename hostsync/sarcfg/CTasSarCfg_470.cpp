#include "CTasSarCfg_470.h"

#include "CAtExecute.h"
#include "CGlobalEnv.h"
#include "IGlobalTools.h"
#include "SarBandKeys.h"
#include "SarCfgCommon.h"

namespace {
const char kTag[] = "[Info][CTasSarCfg_470]";
const char kBandSection[] = "R470_TAS_DOUBLE_TABLE_PARAM";
const char kParamSection[] = "R470_TAS_DOUBLE_TABLE_PARAM";
const char kFileName[] = "SAR_TAS_PV.ini";
const bool kLogPath = true;
}

CTasSarCfg_470::CTasSarCfg_470(std::string mcc, std::string product)
{
    SarRules::BuildBandKeyTable(m_BandToMaskMap, m_Table03GKeyList, m_Table04GKeyList, m_Table13GKeyList,
                                m_Table14GKeyList);
    m_bQueryFailed = QueryTasSarValue();
    GetTasConfigFromIni(mcc, product);
    GetKeyAndValueFromSection(mcc, product);
}

CTasSarCfg_470::CTasSarCfg_470()
{
    SarRules::BuildBandKeyTable(m_BandToMaskMap, m_Table03GKeyList, m_Table04GKeyList, m_Table13GKeyList,
                                m_Table14GKeyList);
    m_bQueryFailed = QueryTasSarValue();
    GetTasConfigFromIni();
    GetKeyAndValueFromSection();
}

CTasSarCfg_470::~CTasSarCfg_470() {}

void CTasSarCfg_470::GetTasConfigFromIni(std::string mcc, std::string product)
{
    const SarRules::TableFilePath choice = SarCfgCommon::ChooseByMccAndProduct(
        mcc, product, kFileName, CGlobalEnv::GetInstance()->GetSarTasIni());
    ReadTasConfig(SarCfgCommon::ApplyTableFile(m_IniFile, choice, kTag, mcc, product, kLogPath));
}

void CTasSarCfg_470::GetTasConfigFromIni()
{
    const SarRules::TableFilePath choice =
        SarCfgCommon::ChooseByRegistryProduct(kFileName, CGlobalEnv::GetInstance()->GetSarTasIni());
    ReadTasConfig(SarCfgCommon::ApplyTableFile(m_IniFile, choice, kTag, "", "", kLogPath));
}

void CTasSarCfg_470::ReadTasConfig(bool pathOk)
{
    static const char* const keys[4] = {"DPR_OFF_OFFSET", "DPR_ON_OFFSET", "TAS_CHECK_PERIOD", "TAS_ROLL_PERIOD"};
    m_strTasConfigCmd.clear();
    if (!pathOk) {
        return;
    }
    std::string command;
    for (int i = 0; i < 4; ++i) {
        std::string value;
        m_IniFile.GetValue(kParamSection, keys[i], value);
        value = SarCfgCommon::CheckedValue(value, kTag, keys[i]);
        if (value.empty()) {
            return;
        }
        command += value;
        if (i < 3) {
            command += ",";
        }
    }
    m_strTasConfigCmd = command;
}

void CTasSarCfg_470::GetKeyAndValueFromSection(std::string mcc, std::string product)
{
    const SarRules::TableFilePath choice = SarCfgCommon::ChooseByMccAndProduct(
        mcc, product, kFileName, CGlobalEnv::GetInstance()->GetSarTasIni());
    m_SectionMap.clear();
    if (SarCfgCommon::ApplyTableFile(m_IniFile, choice, kTag, mcc, product, kLogPath)) {
        m_IniFile.GetSectionMap(kBandSection, m_SectionMap);
    }
}

void CTasSarCfg_470::GetKeyAndValueFromSection()
{
    const SarRules::TableFilePath choice =
        SarCfgCommon::ChooseByRegistryProduct(kFileName, CGlobalEnv::GetInstance()->GetSarTasIni());
    m_SectionMap.clear();
    if (SarCfgCommon::ApplyTableFile(m_IniFile, choice, kTag, "", "", kLogPath)) {
        m_IniFile.GetSectionMap(kBandSection, m_SectionMap);
    }
}

bool CTasSarCfg_470::QueryTasSarValue()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info][CTasSarCfg_470]QueryTasSarValue enter.");
    m_strTasBandValueFromModemTable0.clear();
    m_strTasBandValueFromModemTable1.clear();

    CAtExecute at;
    std::string reply;
    if (at.SendAtCommandRetry(3, 3, "AT+GTTASEN=1\r\n", &reply) != 0) {
        log->WriteLog(0, "[Info][CTasSarCfg_470]QueryTasSarValue-BODYSAREN fail.");
        return true;
    }
    if (at.SendAtCommandRetry(3, 3, "AT+GTTASPROFILE=0\r\n", &reply) == 0) {
        if (at.SendAtCommandRetry(3, 3, "AT+GTTAS?\r\n", &reply) == 0) {
            m_strTasBandValueFromModemTable0 = reply;
        } else {
            log->WriteLog(0, "[Info][CTasSarCfg_470]QueryTasSarValue-AT_BODYSAR_QR_CMD-table0 fail.");
            return true;
        }
    }
    if (at.SendAtCommandRetry(3, 3, "AT+GTTASPROFILE=1\r\n", &reply) == 0) {
        if (at.SendAtCommandRetry(3, 3, "AT+GTTAS?\r\n", &reply) == 0) {
            m_strTasBandValueFromModemTable1 = reply;
        } else {
            log->WriteLog(0, "[Info][CTasSarCfg_470]QueryTasSarValue-AT_GTTAS_QR_CMD-table1 fail.");
            return true;
        }
    }
    if (at.SendAtCommandRetry(3, 3, "AT+GTTASCFG?\r\n", &reply) != 0) {
        log->WriteLog(0, "[Info][CTasSarCfg_470]QueryTasSarValue-AT_GTTASCFG_QR_CMD fail.");
        return true;
    }
    log->WriteLog(2, "[Info][CTasSarCfg_470]QueryTasSarValue done.");
    return false;
}

void CTasSarCfg_470::GetTasSarValue()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info][CTasSarCfg_470]GetTasSarValue enter.");
    SarRules::BandRuleTexts texts;
    texts.needSet[0] = "[Info][CTasSarCfg_470]m_strTasBandValueFromModemTable0-3G-need set cmd=%s.";
    texts.needSet[1] = "[Info][CTasSarCfg_470]m_strTasBandValueFromModemTable0-4G-need set cmd=%s.";
    texts.needSet[2] = "[Info][CTasSarCfg_470]m_strTasBandValueFromModemTable1-3G-need set cmd=%s.";
    texts.needSet[3] = "[Info][CTasSarCfg_470]m_strTasBandValueFromModemTable1-4G-need set cmd=%s.";
    texts.doNotNeed[0] = "[Info][CTasSarCfg_470]m_strTasTable03GBandCmd do not need set cmd.";
    texts.doNotNeed[1] = "[Info][CTasSarCfg_470]m_strTasTable04GBandCmd do not need set cmd.";
    texts.doNotNeed[2] = "[Info][CTasSarCfg_470]m_strTasTable13GBandCmd do not need set cmd.";
    texts.doNotNeed[3] = "[Info][CTasSarCfg_470]m_strTasTable14GBandCmd do not need set cmd.";
    texts.skipValue = "[Info][CTasSarCfg_470]%s skipped: value not allowed in an AT command.";
    const std::list<std::string>* lists[4] = {&m_Table03GKeyList, &m_Table04GKeyList, &m_Table13GKeyList,
                                              &m_Table14GKeyList};
    std::map<std::string, std::string>* maps[4] = {&m_Table03GMaskValueMap, &m_Table04GMaskValueMap,
                                                   &m_Table13GMaskValueMap, &m_Table14GMaskValueMap};
    std::string* commands[4] = {&m_strTasTable03GBandCmd, &m_strTasTable04GBandCmd, &m_strTasTable13GBandCmd,
                                &m_strTasTable14GBandCmd};
    SarRules::ComputeBandCommands(m_SectionMap, m_BandToMaskMap, lists, m_strTasBandValueFromModemTable0,
                                  m_strTasBandValueFromModemTable1, maps, commands, texts, log);
    log->WriteLog(2, "[Info][CTasSarCfg_470]GetTasSarValue done.");
}

int CTasSarCfg_470::SetTasSar()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info][CTasSarCfg_470]SetTasSar enter.");
    if (m_bQueryFailed) {
        return 0;
    }
    GetTasSarValue();
    if (m_strTasTable03GBandCmd.empty() && m_strTasTable04GBandCmd.empty() && m_strTasTable13GBandCmd.empty() &&
        m_strTasTable14GBandCmd.empty() && m_strTasConfigCmd.empty()) {
        log->WriteLog(2, "[Info][CTasSarCfg_470]###No Tas Value###.");
        return 5;
    }

    CAtExecute at;
    std::string reply;
    std::string command = "AT+GTTASEN=1\r\n";
    log->WriteLog(2, "[Info][CTasSarCfg_470]Table-GTTASEN-Cmd=%s.", command.c_str());
    int ret = at.SendAtCommandRetry(3, 3, command, &reply);
    if (ret != 0) {
        log->WriteLog(2, "[Info][CTasSarCfg_470]Table-GTTASEN-Cmd=%s, retValue=%d.", command.c_str(), ret);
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
        {"AT+GTTASPROFILE=0\r\n", "[Info][CTasSarCfg_470]Table0-GTTASPROFILE-Cmd=%s.",
         "[Info][CTasSarCfg_470]Table0-GTTASPROFILE-retValue=%d.",
         {{&m_strTasTable03GBandCmd, "[Info][CTasSarCfg_470]Table0-m_strTasTable03GBandCmd-Cmd=%s.",
           "[Info][CTasSarCfg_470]TasTable03GBandCmd set fail!"},
          {&m_strTasTable04GBandCmd, "[Info][CTasSarCfg_470]Table0-m_strTasTable04GBandCmd-Cmd=%s.",
           "[Info][CTasSarCfg_470]TasTable04GBandCmd set fail!"}}},
        {"AT+GTTASPROFILE=1\r\n", "[Info][CTasSarCfg_470]Table1-GTTASPROFILE-Cmd=%s.",
         "[Info][CTasSarCfg_470]Table1-GTTASPROFILE-retValue=%d.",
         {{&m_strTasTable13GBandCmd, "[Info][CTasSarCfg_470]Table1-m_strTasTable13GBandCmd-Cmd=%s.",
           "[Info][CTasSarCfg_470]TasTable13GBandCmd set fail!"},
          {&m_strTasTable14GBandCmd, "[Info][CTasSarCfg_470]Table1-m_strTasTable14GBandCmd-Cmd=%s.",
           "[Info][CTasSarCfg_470]TasTable14GBandCmd set fail!"}}},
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
            command = "AT+GTTAS=" + *band.cmd + "\r\n";
            log->WriteLog(2, band.before, command.c_str());
            ret = at.SendAtCommandRetry(3, 3, command, &reply);
            if (ret != 0) {
                log->WriteLog(0, band.fail);
                return ret;
            }
        }
    }

    if (m_strTasConfigCmd.empty()) {
        log->WriteLog(2, "[Info][CTasSarCfg_470]Table1-m_strTasConfigCmd-No value.");
        return 0;
    }
    command = "AT+GTTASCFG=" + m_strTasConfigCmd + "\r\n";
    log->WriteLog(2, "[Info][CTasSarCfg_470]Table1-m_strTasConfigCmd-Cmd=%s.", command.c_str());
    ret = at.SendAtCommandRetry(3, 3, command, &reply);
    if (ret != 0) {
        log->WriteLog(2, "[Info][CTasSarCfg_470]Table1-AT_GTTASEN_CMD-retValue=%d.", ret);
        return ret;
    }
    log->WriteLog(2, "[Info][CTasSarCfg_470]SetTasSar done.");
    return 0;
}

void CTasSarCfg_470::BackUpTasCfg()
{
    GetLogInstance()->WriteLog(2, "[Info][CTasSarCfg_470]BackUpTasCfg done.");
}

void CTasSarCfg_470::GetBandAndMaskMap(std::string reply, std::map<std::string, std::string>& out)
{
    GetLogInstance()->WriteLog(2, "[Info][CTasSarCfg_470]GetBandAndMaskMap enter.");
    SarRules::ParseBandAndMaskReply(reply, out);
    GetLogInstance()->WriteLog(2, "[Info][CTasSarCfg_470]GetBandAndMaskMap Done.");
}
