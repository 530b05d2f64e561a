#include "CAntCfg.h"

#include <vector>

#include "AntCfgCommon.h"
#include "AntGpoRules.h"
#include "CAtExecute.h"
#include "CGlobalEnv.h"
#include "IGlobalTools.h"
#include "SarBandKeys.h"
#include "SarCfgCommon.h"

namespace {
const char kTag[] = "[Info][CAntCfg]";
const char kFileName[] = "AntConfigTable_PV.ini";
}

CAntCfg::CAntCfg(std::string mcc, std::string product)
{
    InitAntCfg(mcc, product);
}

CAntCfg::CAntCfg()
{
    InitAntCfg();
}

CAntCfg::~CAntCfg() {}

void CAntCfg::ClearMembers()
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
    for (const auto& row : AntRules::AntBandTable()) {
        m_ANT_BandToIndexMap.emplace(row.first, row.second);
    }
}

void CAntCfg::InitAntCfg(std::string mcc, std::string product)
{
    ClearMembers();
    GetAntCfgFromIni(mcc, product);
    QueryAntCfgValue();
}

void CAntCfg::InitAntCfg()
{
    ClearMembers();
    GetAntCfgFromIni();
    QueryAntCfgValue();
}

void CAntCfg::ReadTables(bool pathOk)
{
    AntCfgCommon::ReadAntTables(m_IniFile, pathOk, kTag, m_ANT_GPO_TABLE0_ParamMap, m_ANT_GPO_TABLE1_ParamMap,
                                m_strAntGPO_AT_ANT_ENABLECmd, m_strAntGPO_AT_ANT_CTRLMODECmd,
                                m_strAntGPO_AT_AT_ANT_TUNEMODECmd);
}

void CAntCfg::GetAntCfgFromIni(std::string mcc, std::string product)
{
    const SarRules::TableFilePath choice = SarCfgCommon::ChooseByMccAndProduct(
        mcc, product, kFileName, CGlobalEnv::GetInstance()->GetAntConfigTableIni());
    ReadTables(SarCfgCommon::ApplyTableFile(m_IniFile, choice, kTag, mcc, product, false));
}

void CAntCfg::GetAntCfgFromIni()
{
    const SarRules::TableFilePath choice =
        SarCfgCommon::ChooseByRegistryProduct(kFileName, CGlobalEnv::GetInstance()->GetAntConfigTableIni());
    ReadTables(SarCfgCommon::ApplyTableFile(m_IniFile, choice, kTag, "", "", false));
}

void CAntCfg::QueryAntCfgValue()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info][CAntCfg]QueryAntCfgValue enter.");
    CAtExecute at;
    std::string reply;
    if (at.SendAtCommandRetry(3, 3, "AT+GTANTGPOCFG?\r\n", &reply) != 0) {
        log->WriteLog(0, "[Info][CAntCfg]QueryBodySarValue-AT_BODYSAR_QR_CMD-table0 fail.");
        reply.clear();
    }
    AntRules::CutGpoReply(reply, false, m_strAntGPOT0ValueFromModem, m_strAntGPOT1ValueFromModem);
    log->WriteLog(2, "[Info][CAntCfg]QueryAntCfgValue done");
}

void CAntCfg::GetAntValue()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info][CAntCfg]GetAntValue enter.");
    AntCfgCommon::IndexValues(m_ANT_BandToIndexMap, m_ANT_GPO_TABLE0_ParamMap, kTag, m_ANT_GPO_TABLE0_BandAndIndexMap);
    AntCfgCommon::IndexValues(m_ANT_BandToIndexMap, m_ANT_GPO_TABLE1_ParamMap, kTag, m_ANT_GPO_TABLE1_BandAndIndexMap);

    std::vector<std::string> missing;
    m_strANT_GPO_TABLE0BandCmd =
        AntRules::BuildGpoCommand("0,0,0,", m_ANT_GPO_TABLE0_BandAndIndexMap, m_strAntGPOT0ValueFromModem, missing);
    for (const auto& probe : missing) {
        log->WriteLog(2, "[Info][CAntCfg]m_strAntGPOT0ValueFromModem-need set cmd =%s.", probe.c_str());
    }
    m_strANT_GPO_TABLE1BandCmd =
        AntRules::BuildGpoCommand("1,0,0,", m_ANT_GPO_TABLE1_BandAndIndexMap, m_strAntGPOT1ValueFromModem, missing);
    for (const auto& probe : missing) {
        log->WriteLog(2, "[Info][CAntCfg]m_strAntGPOT1ValueFromModem-need set cmd =%s.", probe.c_str());
    }
    if (m_strANT_GPO_TABLE0BandCmd == "0,0,0,") {
        m_strANT_GPO_TABLE0BandCmd.clear();
        log->WriteLog(2, "[Info][CAntCfg]m_strANT_GPO_TABLE0BandCmd do not need set cmd.");
    }
    if (m_strANT_GPO_TABLE1BandCmd == "1,0,0,") {
        m_strANT_GPO_TABLE1BandCmd.clear();
        log->WriteLog(2, "[Info][CAntCfg]m_strANT_GPO_TABLE1BandCmd do not need set cmd.");
    }
    log->WriteLog(2, "[Info][CAntCfg]GetAntValue done.");
}

int CAntCfg::SetANT_ENABLECmd()
{
    return AntCfgCommon::SendBasicParam(m_strAntGPO_AT_ANT_ENABLECmd, "AT+GTANTTUNINGEN = ",
                                        "[Info][CAntCfg]SetANT_ENABLECmd enter.",
                                        "[Info][SetAntCfg]###No Ant Band Value###.",
                                        "[Info][CAntCfg]m_strANT_GPO_TABLE0BandCmd set fail!",
                                        "[Info][CAntCfg]SetANT_ENABLECmd done.");
}

int CAntCfg::Set_ANT_CTRLMODECmd()
{
    return AntCfgCommon::SendBasicParam(m_strAntGPO_AT_ANT_CTRLMODECmd, "AT+GTANTCTRLMODE = ",
                                        "[Info][CAntCfg]Set_ANT_CTRLMODECmd enter.",
                                        "[Info][SetAntCfg]###No m_strAntGPO_AT_ANT_CTRLMODECmd ###.",
                                        "[Info][CAntCfg]m_strAntGPO_AT_ANT_CTRLMODECmd set fail!",
                                        "[Info][CAntCfg]Set_ANT_CTRLMODECmd done.");
}

int CAntCfg::Set_ANT_TUNEMODECmd()
{
    return AntCfgCommon::SendBasicParam(m_strAntGPO_AT_AT_ANT_TUNEMODECmd, "AT+GTANTTUNEMODE = ",
                                        "[Info][CAntCfg]Set_ANT_TUNEMODECmd enter.",
                                        "[Info][SetAntCfg]###No m_strAntGPO_AT_AT_ANT_TUNEMODECmd ###.",
                                        "[Info][CAntCfg]m_strAntGPO_AT_AT_ANT_TUNEMODECmd set fail!",
                                        "[Info][CAntCfg]Set_ANT_TUNEMODECmd done.");
}

int CAntCfg::SetAntBandCmd()
{
    return AntCfgCommon::SendGpoTables(m_strANT_GPO_TABLE0BandCmd, m_strANT_GPO_TABLE1BandCmd, kTag);
}

int CAntCfg::SetAntCfg()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info][CAntCfg]SetAntCfg enter.");
    GetAntValue();
    int ret = SetANT_ENABLECmd();
    if (ret != 0) return ret;
    ret = Set_ANT_CTRLMODECmd();
    if (ret != 0) return ret;
    ret = Set_ANT_TUNEMODECmd();
    if (ret != 0) return ret;
    ret = SetAntBandCmd();
    log->WriteLog(2, "[Info][CAntCfg]SetAntCfg done.");
    return ret;
}

void CAntCfg::BackUpAntCfg()
{
    GetLogInstance()->WriteLog(2, "[Info][CAntCfg]BackUpAntCfg enter.");
    GetLogInstance()->WriteLog(2, "[Info][CAntCfg]BackUpAntCfg done.");
}

void CAntCfg::GetBandAndMaskMap(std::string reply, std::map<std::string, std::string>& out)
{
    GetLogInstance()->WriteLog(2, "[Info][CDprSarCfg]GetBandAndMaskMap enter.");
    SarRules::ParseBandAndMaskReply(reply, out);
    GetLogInstance()->WriteLog(2, "[Info][CDprSarCfg]GetBandAndMaskMap Done.");
}
