/*
 * Drives the 450 TAS table writer by binding its own fields into a SarCfgCommon::SarTableMembers
 * view and passing that view, with a shared variant description, to the common SAR routines. The
 * constructors build the band key table, read the modem's two tables, then read the parameter line
 * and the band section from the chosen INI file. SetTasSar later turns the section into band
 * commands, compares them with those stored replies and sends them with the parameters. Query
 * failures are only logged here and never stop SetTasSar.
 */
#include "hostsync/sarcfg/CTasSarCfg.h"

#include "tools/IGlobalTools.h"

namespace {
const SarCfgCommon::SarVariant& Variant()
{
    // Built once, on first use. The need-set log lines carry the third text as their tag; every
    // other line carries the first. false lets the query carry on past a failed table read.
    static const SarCfgCommon::SarVariant variant = SarCfgCommon::TasSarVariant(
        "[Info][CTasSarCfg]", "R450_TAS_DOUBLE_TABLE_PARAM", false, "[Info][CDprSarCfg]",
        "[Info][CTasSarCfg]QueryBodySarValue-AT_BODYSAR_QR_CMD-table0 fail.");
    return variant;
}
}

CTasSarCfg::CTasSarCfg(std::string mcc, std::string product)
{
    // The key lists must exist before GetTasSarValue matches section keys against them. The query
    // runs before the INI reads, so the replies show the modem as it was at construction.
    SarCfgCommon::BuildBandKeyTable(Members());
    QueryTasSarValue();
    GetTasConfigFromIni(mcc, product);
    GetKeyAndValueFromSection(mcc, product);
}

CTasSarCfg::CTasSarCfg()
{
    SarCfgCommon::BuildBandKeyTable(Members());
    QueryTasSarValue();
    GetTasConfigFromIni();
    GetKeyAndValueFromSection();
}

CTasSarCfg::~CTasSarCfg() {}

SarCfgCommon::SarTableMembers CTasSarCfg::Members()
{
    // Group order 0..3 is table 0 3G, table 0 4G, table 1 3G, table 1 4G, and reply 0/1 belong to
    // tables 0/1. The pointers are valid only while this object lives.
    return {&m_BandToMaskMap,
            {&m_Table03GKeyList, &m_Table04GKeyList, &m_Table13GKeyList, &m_Table14GKeyList},
            &m_SectionMap,
            &m_IniFile,
            {&m_Table03GMaskValueMap, &m_Table04GMaskValueMap, &m_Table13GMaskValueMap, &m_Table14GMaskValueMap},
            {&m_strTasTable03GBandCmd, &m_strTasTable04GBandCmd, &m_strTasTable13GBandCmd, &m_strTasTable14GBandCmd},
            {&m_strTasBandValueFromModemTable0, &m_strTasBandValueFromModemTable1}};
}

void CTasSarCfg::GetTasConfigFromIni(std::string mcc, std::string product)
{
    const bool pathOk = SarCfgCommon::UseTableFile(m_IniFile, Variant().file, mcc, product);
    m_strTasConfigCmd = SarCfgCommon::ReadTasParameters(m_IniFile, pathOk, Variant().file.tag);
}

void CTasSarCfg::GetTasConfigFromIni()
{
    const bool pathOk = SarCfgCommon::UseRegistryTableFile(m_IniFile, Variant().file);
    m_strTasConfigCmd = SarCfgCommon::ReadTasParameters(m_IniFile, pathOk, Variant().file.tag);
}

void CTasSarCfg::GetKeyAndValueFromSection(std::string mcc, std::string product)
{
    SarCfgCommon::ReadBandSection(Variant(), Members(), SarCfgCommon::UseTableFile(m_IniFile, Variant().file, mcc, product),
                                  false);
}

void CTasSarCfg::GetKeyAndValueFromSection()
{
    SarCfgCommon::ReadBandSection(Variant(), Members(), SarCfgCommon::UseRegistryTableFile(m_IniFile, Variant().file),
                                  false);
}

void CTasSarCfg::QueryTasSarValue()
{
    SarCfgCommon::QueryModemTables(Variant(), Members());
}

void CTasSarCfg::GetTasSarValue()
{
    SarCfgCommon::ComputeBandCommands(Variant(), Members());
}

int CTasSarCfg::SetTasSar()
{
    GetLogInstance()->WriteLog(2, Variant().setEnter.c_str());
    // Commands are rebuilt on each call from the section and the replies stored at construction.
    GetTasSarValue();
    return SarCfgCommon::SendBandTables(Variant(), Members(), &m_strTasConfigCmd);
}

void CTasSarCfg::BackUpTasCfg()
{
    GetLogInstance()->WriteLog(2, "[Info][CTasSarCfg]BackUpTasCfg done.");
}

void CTasSarCfg::GetBandAndMaskMap(std::string reply, std::map<std::string, std::string>& out)
{
    SarCfgCommon::GetBandAndMaskMap("[Info][CTasSarCfg]", reply, out);
}
