/*
 * Drives the 470 TAS table writer the same way as the 450 one, through the shared SarCfgCommon
 * routines and a view of its own fields. The constructors build the key table, query the modem and
 * keep the query's failure flag, then read the parameters and the band section. With the 470
 * variant the query stops at the first failed table or parameter read. SetTasSar then sends
 * nothing and returns 0 when that flag is set.
 */
#include "hostsync/sarcfg/CTasSarCfg_470.h"

#include "tools/IGlobalTools.h"

namespace {
const SarCfgCommon::SarVariant& Variant()
{
    // true sets stopAtQueryFailure, so a failed table read ends the query at once.
    static const SarCfgCommon::SarVariant variant = SarCfgCommon::TasSarVariant(
        "[Info][CTasSarCfg_470]", "R470_TAS_DOUBLE_TABLE_PARAM", true, "[Info][CTasSarCfg_470]",
        "[Info][CTasSarCfg_470]QueryTasSarValue-AT_BODYSAR_QR_CMD-table0 fail.");
    return variant;
}
}

CTasSarCfg_470::CTasSarCfg_470(std::string mcc, std::string product)
{
    SarCfgCommon::BuildBandKeyTable(Members());
    // Only the constructors store this flag; a later public call to QueryTasSarValue does not
    // update it. A failed profile select does not count as a failure.
    m_bQueryFailed = QueryTasSarValue();
    GetTasConfigFromIni(mcc, product);
    GetKeyAndValueFromSection(mcc, product);
}

CTasSarCfg_470::CTasSarCfg_470()
{
    SarCfgCommon::BuildBandKeyTable(Members());
    m_bQueryFailed = QueryTasSarValue();
    GetTasConfigFromIni();
    GetKeyAndValueFromSection();
}

CTasSarCfg_470::~CTasSarCfg_470() {}

SarCfgCommon::SarTableMembers CTasSarCfg_470::Members()
{
    return {&m_BandToMaskMap,
            {&m_Table03GKeyList, &m_Table04GKeyList, &m_Table13GKeyList, &m_Table14GKeyList},
            &m_SectionMap,
            &m_IniFile,
            {&m_Table03GMaskValueMap, &m_Table04GMaskValueMap, &m_Table13GMaskValueMap, &m_Table14GMaskValueMap},
            {&m_strTasTable03GBandCmd, &m_strTasTable04GBandCmd, &m_strTasTable13GBandCmd, &m_strTasTable14GBandCmd},
            {&m_strTasBandValueFromModemTable0, &m_strTasBandValueFromModemTable1}};
}

void CTasSarCfg_470::GetTasConfigFromIni(std::string mcc, std::string product)
{
    const bool pathOk = SarCfgCommon::UseTableFile(m_IniFile, Variant().file, mcc, product);
    m_strTasConfigCmd = SarCfgCommon::ReadTasParameters(m_IniFile, pathOk, Variant().file.tag);
}

void CTasSarCfg_470::GetTasConfigFromIni()
{
    const bool pathOk = SarCfgCommon::UseRegistryTableFile(m_IniFile, Variant().file);
    m_strTasConfigCmd = SarCfgCommon::ReadTasParameters(m_IniFile, pathOk, Variant().file.tag);
}

void CTasSarCfg_470::GetKeyAndValueFromSection(std::string mcc, std::string product)
{
    SarCfgCommon::ReadBandSection(Variant(), Members(), SarCfgCommon::UseTableFile(m_IniFile, Variant().file, mcc, product),
                                  false);
}

void CTasSarCfg_470::GetKeyAndValueFromSection()
{
    SarCfgCommon::ReadBandSection(Variant(), Members(), SarCfgCommon::UseRegistryTableFile(m_IniFile, Variant().file),
                                  false);
}

// Returns true when the enable, a table read or the parameter read failed.
bool CTasSarCfg_470::QueryTasSarValue()
{
    return SarCfgCommon::QueryModemTables(Variant(), Members());
}

void CTasSarCfg_470::GetTasSarValue()
{
    SarCfgCommon::ComputeBandCommands(Variant(), Members());
}

int CTasSarCfg_470::SetTasSar()
{
    GetLogInstance()->WriteLog(2, Variant().setEnter.c_str());
    // Returns 0, the same code as a successful send, so a caller cannot tell a skipped set from a
    // completed one.
    if (m_bQueryFailed) {
        return 0;
    }
    GetTasSarValue();
    return SarCfgCommon::SendBandTables(Variant(), Members(), &m_strTasConfigCmd);
}

void CTasSarCfg_470::BackUpTasCfg()
{
    GetLogInstance()->WriteLog(2, "[Info][CTasSarCfg_470]BackUpTasCfg done.");
}

void CTasSarCfg_470::GetBandAndMaskMap(std::string reply, std::map<std::string, std::string>& out)
{
    SarCfgCommon::GetBandAndMaskMap("[Info][CTasSarCfg_470]", reply, out);
}
