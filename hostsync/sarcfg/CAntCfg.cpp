/*
 * Antenna tuning writer for the 450 layout. Each entry point hands this object's Variant() and
 * Members() to AntCfgCommon, which does the reading, querying and sending. Construction resets the
 * fields, reads the table file and queries the modem's GPO tables, in that order. GetAntValue then
 * builds the table commands, and SetAntCfg runs the send sequence back through this object.
 */
#include "hostsync/sarcfg/CAntCfg.h"

#include <vector>

#include "hostsync/core/env/CGlobalEnv.h"
#include "tools/IGlobalTools.h"

namespace {
const AntCfgCommon::AntVariant& Variant()
{
    // Built once on first use and shared by every CAntCfg. It holds the table file name and log
    // tag, AntBandTable, the query failure line and the two bare prefixes that GetAntValue starts
    // each table command with.
    static const AntCfgCommon::AntVariant variant = {
        {"AntConfigTable_PV.ini", &CGlobalEnv::GetAntConfigTableIni, "[Info][CAntCfg]", false},
        &AntRules::AntBandTable(),
        false,
        "[Info][CAntCfg]QueryBodySarValue-AT_BODYSAR_QR_CMD-table0 fail.",
        {"0,0,0,", "1,0,0,"}};
    return variant;
}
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

AntCfgCommon::AntTableMembers CAntCfg::Members()
{
    // Pointers into this object, gathered afresh on each call. The last group's order (enable,
    // control mode, tune mode) gives the index that SendBasicParam takes.
    return {&m_IniFile,
            &m_ANT_BandToIndexMap,
            {&m_ANT_GPO_TABLE0_ParamMap, &m_ANT_GPO_TABLE1_ParamMap},
            {&m_ANT_GPO_TABLE0_BandAndIndexMap, &m_ANT_GPO_TABLE1_BandAndIndexMap},
            {&m_strANT_GPO_TABLE0BandCmd, &m_strANT_GPO_TABLE1BandCmd},
            {&m_strAntGPOT0ValueFromModem, &m_strAntGPOT1ValueFromModem},
            {&m_strAntGPO_AT_ANT_ENABLECmd, &m_strAntGPO_AT_ANT_CTRLMODECmd, &m_strAntGPO_AT_AT_ANT_TUNEMODECmd}};
}

void CAntCfg::InitAntCfg(std::string mcc, std::string product)
{
    AntCfgCommon::ResetMembers(Variant(), Members());
    GetAntCfgFromIni(mcc, product);
    QueryAntCfgValue();
}

void CAntCfg::InitAntCfg()
{
    AntCfgCommon::ResetMembers(Variant(), Members());
    GetAntCfgFromIni();
    QueryAntCfgValue();
}

void CAntCfg::GetAntCfgFromIni(std::string mcc, std::string product)
{
    AntCfgCommon::ReadAntTables(Variant(), Members(), SarCfgCommon::UseTableFile(m_IniFile, Variant().file, mcc, product));
}

void CAntCfg::GetAntCfgFromIni()
{
    AntCfgCommon::ReadAntTables(Variant(), Members(), SarCfgCommon::UseRegistryTableFile(m_IniFile, Variant().file));
}

void CAntCfg::QueryAntCfgValue()
{
    // The query's result is not kept here, so SetAntCfg runs its sequence whatever the query gave.
    AntCfgCommon::QueryGpoTables(Variant(), Members());
}

void CAntCfg::GetAntValue()
{
    static const char* const needSet[2] = {"[Info][CAntCfg]m_strAntGPOT0ValueFromModem-need set cmd =%s.",
                                           "[Info][CAntCfg]m_strAntGPOT1ValueFromModem-need set cmd =%s."};
    IGlobalTools::ILogEx* log = GetLogInstance();
    const AntCfgCommon::AntTableMembers m = Members();
    AntCfgCommon::MapGpoValues(Variant(), m);

    // Every pair of a table is sent when the modem's table text lacks one pair's probe.
    for (int t = 0; t < 2; ++t) {
        std::vector<std::string> missing;
        *m.commands[t] = AntRules::BuildGpoCommand(Variant().bareCommand[t], *m.indexMaps[t], *m.modemTexts[t], missing);
        for (const auto& probe : missing) {
            log->WriteLog(2, needSet[t], probe.c_str());
        }
    }
    // A table whose probes were all found holds only its bare prefix at this point.
    AntCfgCommon::DropBareCommands(Variant(), m);
}

int CAntCfg::SetANT_ENABLECmd()
{
    return AntCfgCommon::SendBasicParam(Variant(), Members(), 0);
}

int CAntCfg::Set_ANT_CTRLMODECmd()
{
    return AntCfgCommon::SendBasicParam(Variant(), Members(), 1);
}

int CAntCfg::Set_ANT_TUNEMODECmd()
{
    return AntCfgCommon::SendBasicParam(Variant(), Members(), 2);
}

int CAntCfg::SetAntBandCmd()
{
    return AntCfgCommon::SendGpoTables(Variant(), Members());
}

int CAntCfg::SetAntCfg()
{
    GetLogInstance()->WriteLog(2, "[Info][CAntCfg]SetAntCfg enter.");
    return AntCfgCommon::RunSetSequence(*this, Variant().file.tag);
}

void CAntCfg::BackUpAntCfg()
{
    GetLogInstance()->WriteLog(2, "[Info][CAntCfg]BackUpAntCfg enter.");
    GetLogInstance()->WriteLog(2, "[Info][CAntCfg]BackUpAntCfg done.");
}

void CAntCfg::GetBandAndMaskMap(std::string reply, std::map<std::string, std::string>& out)
{
    SarCfgCommon::GetBandAndMaskMap("[Info][CDprSarCfg]", reply, out);
}
