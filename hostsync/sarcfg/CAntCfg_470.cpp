#include "CAntCfg_470.h"

#include <vector>

#include "AntCfgCommon.h"
#include "AntGpoRules.h"
#include "CAtExecute.h"
#include "CGlobalEnv.h"
#include "IGlobalTools.h"
#include "SarBandKeys.h"
#include "SarCfgCommon.h"

namespace {
const char kTag[] = "[Info][CAntCfg_470]";
const char kFileName[] = "AntConfigTable_PV.ini";
}

CAntCfg_470::CAntCfg_470(std::string mcc, std::string product)
{
    InitAntCfg(mcc, product);
}

CAntCfg_470::CAntCfg_470()
{
    InitAntCfg();
}

CAntCfg_470::~CAntCfg_470() {}

void CAntCfg_470::ClearMembers()
{
    m_ANT_BandToIndexMap.clear();
    m_ANT_GPO_TABLE0_ParamMap.clear();
    m_ANT_GPO_TABLE1_ParamMap.clear();
    m_ANT_GPO_TABLE0_BandAndIndexMap.clear();
    m_ANT_GPO_TABLE1_BandAndIndexMap.clear();
    m_strANT_GPO_TABLE0BandCmd.clear();
    m_strANT_GPO_TABLE1BandCmd.clear();
    m_strAntGPO_AT_ANT_ENABLECmd.clear();
    m_strAntGPO_AT_ANT_CTRLMODECmd.clear();
    m_strAntGPO_AT_AT_ANT_TUNEMODECmd.clear();
    m_ANT_GPO_TABLE0_IndexList.assign(AntRules::AntIndexList470().begin(), AntRules::AntIndexList470().end());
    m_ANT_GPO_TABLE1_IndexList.assign(AntRules::AntIndexList470().begin(), AntRules::AntIndexList470().end());
    for (const auto& row : AntRules::AntBandTable470()) {
        m_ANT_BandToIndexMap.emplace(row.first, row.second);
    }
}

void CAntCfg_470::InitAntCfg(std::string mcc, std::string product)
{
    ClearMembers();
    GetAntCfgFromIni(mcc, product);
    m_bQueryFailed = QueryAntCfgValue();
}

void CAntCfg_470::InitAntCfg()
{
    ClearMembers();
    GetAntCfgFromIni();
    m_bQueryFailed = QueryAntCfgValue();
}

void CAntCfg_470::ReadTables(bool pathOk)
{
    AntCfgCommon::ReadAntTables(m_IniFile, pathOk, kTag, m_ANT_GPO_TABLE0_ParamMap, m_ANT_GPO_TABLE1_ParamMap,
                                m_strAntGPO_AT_ANT_ENABLECmd, m_strAntGPO_AT_ANT_CTRLMODECmd,
                                m_strAntGPO_AT_AT_ANT_TUNEMODECmd);
}

void CAntCfg_470::GetAntCfgFromIni(std::string mcc, std::string product)
{
    const SarRules::TableFilePath choice = SarCfgCommon::ChooseByMccAndProduct(
        mcc, product, kFileName, CGlobalEnv::GetInstance()->GetAntConfigTableIni());
    ReadTables(SarCfgCommon::ApplyTableFile(m_IniFile, choice, kTag, mcc, product, true));
}

void CAntCfg_470::GetAntCfgFromIni()
{
    const SarRules::TableFilePath choice =
        SarCfgCommon::ChooseByRegistryProduct(kFileName, CGlobalEnv::GetInstance()->GetAntConfigTableIni());
    ReadTables(SarCfgCommon::ApplyTableFile(m_IniFile, choice, kTag, "", "", true));
}

bool CAntCfg_470::QueryAntCfgValue()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info][CAntCfg_470]QueryAntCfgValue enter.");
    CAtExecute at;
    std::string reply;
    if (at.SendAtCommandRetry(3, 3, "AT+GTANTGPOCFG?\r\n", &reply) != 0) {
        log->WriteLog(0, "[Info][CAntCfg_470]QueryAntValue-AT_GTANTGPOCFG_QR fail.");
        return true;
    }
    AntRules::CutGpoReply(reply, true, m_strAntGPOT0ValueFromModem, m_strAntGPOT1ValueFromModem);
    log->WriteLog(2, "[Info][CAntCfg_470]QueryAntCfgValue done");
    return false;
}

void CAntCfg_470::GetAntValue()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info][CAntCfg_470]GetAntValue enter.");
    AntCfgCommon::IndexValues(m_ANT_BandToIndexMap, m_ANT_GPO_TABLE0_ParamMap, kTag, m_ANT_GPO_TABLE0_BandAndIndexMap);
    AntCfgCommon::IndexValues(m_ANT_BandToIndexMap, m_ANT_GPO_TABLE1_ParamMap, kTag, m_ANT_GPO_TABLE1_BandAndIndexMap);

    const std::vector<std::string> list0(m_ANT_GPO_TABLE0_IndexList.begin(), m_ANT_GPO_TABLE0_IndexList.end());
    m_strANT_GPO_TABLE0BandCmd = AntRules::BuildGpoCommand470("0,", list0, m_ANT_GPO_TABLE0_BandAndIndexMap);
    if (m_strANT_GPO_TABLE0BandCmd != m_strAntGPOT0ValueFromModem) {
        log->WriteLog(2, "[Info][CAntCfg_470]m_strANT_GPO_TABLE0BandCmd need set.");
    } else {
        m_strANT_GPO_TABLE0BandCmd = "0,";
    }
    const std::vector<std::string> list1(m_ANT_GPO_TABLE1_IndexList.begin(), m_ANT_GPO_TABLE1_IndexList.end());
    m_strANT_GPO_TABLE1BandCmd = AntRules::BuildGpoCommand470("1,", list1, m_ANT_GPO_TABLE1_BandAndIndexMap);
    if (m_strANT_GPO_TABLE1BandCmd != m_strAntGPOT1ValueFromModem) {
        log->WriteLog(2, "[Info][CAntCfg_470]m_strANT_GPO_TABLE1BandCmd need set.");
    } else {
        m_strANT_GPO_TABLE1BandCmd = "1,";
    }
    if (m_strANT_GPO_TABLE0BandCmd == "0,") {
        m_strANT_GPO_TABLE0BandCmd.clear();
        log->WriteLog(2, "[Info][CAntCfg_470]m_strANT_GPO_TABLE0BandCmd do not need set cmd.");
    }
    if (m_strANT_GPO_TABLE1BandCmd == "1,") {
        m_strANT_GPO_TABLE1BandCmd.clear();
        log->WriteLog(2, "[Info][CAntCfg_470]m_strANT_GPO_TABLE1BandCmd do not need set cmd.");
    }
    log->WriteLog(2, "[Info][CAntCfg_470]GetAntValue done.");
}

int CAntCfg_470::SetANT_ENABLECmd()
{
    return AntCfgCommon::SendBasicParam(m_strAntGPO_AT_ANT_ENABLECmd, "AT+GTANTTUNINGEN = ",
                                        "[Info][CAntCfg_470]SetANT_ENABLECmd enter.",
                                        "[Info][SetAntCfg]###No Ant Band Value###.",
                                        "[Info][CAntCfg_470]m_strANT_GPO_TABLE0BandCmd set fail!",
                                        "[Info][CAntCfg_470]SetANT_ENABLECmd done.");
}

int CAntCfg_470::Set_ANT_CTRLMODECmd()
{
    return AntCfgCommon::SendBasicParam(m_strAntGPO_AT_ANT_CTRLMODECmd, "AT+GTANTCTRLMODE = ",
                                        "[Info][CAntCfg_470]Set_ANT_CTRLMODECmd enter.",
                                        "[Info][SetAntCfg]###No m_strAntGPO_AT_ANT_CTRLMODECmd ###.",
                                        "[Info][CAntCfg_470]m_strAntGPO_AT_ANT_CTRLMODECmd set fail!",
                                        "[Info][CAntCfg_470]Set_ANT_CTRLMODECmd done.");
}

int CAntCfg_470::Set_ANT_TUNEMODECmd()
{
    return AntCfgCommon::SendBasicParam(m_strAntGPO_AT_AT_ANT_TUNEMODECmd, "AT+GTANTTUNEMODE = ",
                                        "[Info][CAntCfg_470]Set_ANT_TUNEMODECmd enter.",
                                        "[Info][SetAntCfg]###No m_strAntGPO_AT_AT_ANT_TUNEMODECmd ###.",
                                        "[Info][CAntCfg_470]m_strAntGPO_AT_AT_ANT_TUNEMODECmd set fail!",
                                        "[Info][CAntCfg_470]Set_ANT_TUNEMODECmd done.");
}

int CAntCfg_470::SetAntBandCmd()
{
    return AntCfgCommon::SendGpoTables(m_strANT_GPO_TABLE0BandCmd, m_strANT_GPO_TABLE1BandCmd, kTag);
}

int CAntCfg_470::SetAntCfg()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info][CAntCfg_470]SetAntCfg enter.");
    if (m_bQueryFailed) {
        return 0;
    }
    GetAntValue();
    int ret = SetANT_ENABLECmd();
    if (ret != 0) return ret;
    ret = Set_ANT_CTRLMODECmd();
    if (ret != 0) return ret;
    ret = Set_ANT_TUNEMODECmd();
    if (ret != 0) return ret;
    ret = SetAntBandCmd();
    log->WriteLog(2, "[Info][CAntCfg_470]SetAntCfg done.");
    return ret;
}

void CAntCfg_470::BackUpAntCfg()
{
    GetLogInstance()->WriteLog(2, "[Info][CAntCfg_470]BackUpAntCfg enter.");
    GetLogInstance()->WriteLog(2, "[Info][CAntCfg_470]BackUpAntCfg done.");
}

void CAntCfg_470::GetBandAndMaskMap(std::string reply, std::map<std::string, std::string>& out)
{
    GetLogInstance()->WriteLog(2, "[Info][CAntCfg_470]GetBandAndMaskMap enter.");
    SarRules::ParseBandAndMaskReply(reply, out);
    GetLogInstance()->WriteLog(2, "[Info][CAntCfg_470]GetBandAndMaskMap Done.");
}
