/*
 * Antenna tuning writer for the 470 layout. It shares AntCfgCommon with CAntCfg but uses the 470
 * band table, the prefixes "0," and "1," and a numeric index order. Construction resets the fields
 * and index lists, reads the table file and queries the modem, keeping the query's result.
 * GetAntValue keeps a table command only when it differs as a whole from the modem's text.
 * SetAntCfg sends nothing when the query failed.
 */
#include "hostsync/sarcfg/CAntCfg_470.h"

#include <vector>

#include "hostsync/core/env/CGlobalEnv.h"
#include "tools/IGlobalTools.h"

namespace {
const AntCfgCommon::AntVariant& Variant()
{
    static const AntCfgCommon::AntVariant variant = {
        {"AntConfigTable_PV.ini", &CGlobalEnv::GetAntConfigTableIni, "[Info][CAntCfg_470]", true},
        &AntRules::AntBandTable470(),
        true,
        "[Info][CAntCfg_470]QueryAntValue-AT_GTANTGPOCFG_QR fail.",
        {"0,", "1,"}};
    return variant;
}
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

AntCfgCommon::AntTableMembers CAntCfg_470::Members()
{
    return {&m_IniFile,
            &m_ANT_BandToIndexMap,
            {&m_ANT_GPO_TABLE0_ParamMap, &m_ANT_GPO_TABLE1_ParamMap},
            {&m_ANT_GPO_TABLE0_BandAndIndexMap, &m_ANT_GPO_TABLE1_BandAndIndexMap},
            {&m_strANT_GPO_TABLE0BandCmd, &m_strANT_GPO_TABLE1BandCmd},
            {&m_strAntGPOT0ValueFromModem, &m_strAntGPOT1ValueFromModem},
            {&m_strAntGPO_AT_ANT_ENABLECmd, &m_strAntGPO_AT_ANT_CTRLMODECmd, &m_strAntGPO_AT_AT_ANT_TUNEMODECmd}};
}

void CAntCfg_470::ClearMembers()
{
    AntCfgCommon::ResetMembers(Variant(), Members());
    // Both lists restart as "0" to "51" in numeric order, the order in which GetAntValue writes
    // the pairs.
    m_ANT_GPO_TABLE0_IndexList.assign(AntRules::AntIndexList470().begin(), AntRules::AntIndexList470().end());
    m_ANT_GPO_TABLE1_IndexList.assign(AntRules::AntIndexList470().begin(), AntRules::AntIndexList470().end());
}

void CAntCfg_470::InitAntCfg(std::string mcc, std::string product)
{
    ClearMembers();
    GetAntCfgFromIni(mcc, product);
    // True makes SetAntCfg return 0 without sending anything.
    m_bQueryFailed = QueryAntCfgValue();
}

void CAntCfg_470::InitAntCfg()
{
    ClearMembers();
    GetAntCfgFromIni();
    m_bQueryFailed = QueryAntCfgValue();
}

void CAntCfg_470::GetAntCfgFromIni(std::string mcc, std::string product)
{
    AntCfgCommon::ReadAntTables(Variant(), Members(), SarCfgCommon::UseTableFile(m_IniFile, Variant().file, mcc, product));
}

void CAntCfg_470::GetAntCfgFromIni()
{
    AntCfgCommon::ReadAntTables(Variant(), Members(), SarCfgCommon::UseRegistryTableFile(m_IniFile, Variant().file));
}

bool CAntCfg_470::QueryAntCfgValue()
{
    // Returns what QueryGpoTables gives; InitAntCfg stores it as the failure flag.
    return AntCfgCommon::QueryGpoTables(Variant(), Members());
}

void CAntCfg_470::GetAntValue()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    const AntCfgCommon::AntTableMembers m = Members();
    AntCfgCommon::MapGpoValues(Variant(), m);

    // A table is sent when its whole command differs from the modem's table text.
    const std::list<std::string>* indexLists[2] = {&m_ANT_GPO_TABLE0_IndexList, &m_ANT_GPO_TABLE1_IndexList};
    for (int t = 0; t < 2; ++t) {
        const std::string& bare = Variant().bareCommand[t];
        // The list is copied into a vector because BuildGpoCommand470 takes one. Its numeric order
        // puts "2" before "10", which a string-keyed map would not.
        const std::vector<std::string> order(indexLists[t]->begin(), indexLists[t]->end());
        *m.commands[t] = AntRules::BuildGpoCommand470(bare, order, *m.indexMaps[t]);
        // Example: the values {"0":"5","2":"7"} give "0,0,5,2,7". A reply line "+GTANTGPOCFG:
        // 0,0,5,2,7" yields the same modem text, so the command falls back to the bare "0," and
        // that table is not resent.
        if (*m.commands[t] != *m.modemTexts[t]) {
            log->WriteLog(2, ("[Info][CAntCfg_470]m_strANT_GPO_TABLE" + std::to_string(t) + "BandCmd need set.").c_str());
        } else {
            *m.commands[t] = bare;
        }
    }
    AntCfgCommon::DropBareCommands(Variant(), m);
}

int CAntCfg_470::SetANT_ENABLECmd()
{
    return AntCfgCommon::SendBasicParam(Variant(), Members(), 0);
}

int CAntCfg_470::Set_ANT_CTRLMODECmd()
{
    return AntCfgCommon::SendBasicParam(Variant(), Members(), 1);
}

int CAntCfg_470::Set_ANT_TUNEMODECmd()
{
    return AntCfgCommon::SendBasicParam(Variant(), Members(), 2);
}

int CAntCfg_470::SetAntBandCmd()
{
    return AntCfgCommon::SendGpoTables(Variant(), Members());
}

int CAntCfg_470::SetAntCfg()
{
    GetLogInstance()->WriteLog(2, "[Info][CAntCfg_470]SetAntCfg enter.");
    if (m_bQueryFailed) {
        // After a failed query at construction this returns 0 at once, so no basic parameter or
        // table is sent.
        return 0;
    }
    return AntCfgCommon::RunSetSequence(*this, Variant().file.tag);
}

void CAntCfg_470::BackUpAntCfg()
{
    GetLogInstance()->WriteLog(2, "[Info][CAntCfg_470]BackUpAntCfg enter.");
    GetLogInstance()->WriteLog(2, "[Info][CAntCfg_470]BackUpAntCfg done.");
}

void CAntCfg_470::GetBandAndMaskMap(std::string reply, std::map<std::string, std::string>& out)
{
    SarCfgCommon::GetBandAndMaskMap("[Info][CAntCfg_470]", reply, out);
}
