/*
 * Body SAR table writer whose work is done by the shared SarCfgCommon helpers, steered by one
 * variant record and by Members(), a bundle of pointers to this object's own fields. Construction
 * builds the band key table, queries the modem's tables and reads the band section. SetBodySar
 * then derives the band commands from what was stored and sends them, so it depends on the
 * constructor having filled those fields first.
 */
#include "hostsync/sarcfg/CDprSarCfg.h"

#include "tools/IGlobalTools.h"

namespace {
const SarCfgCommon::SarVariant& Variant()
{
    // Built once, on the first call, and shared by every instance; the 470 writer passes true as
    // the last argument where this one passes false.
    static const SarCfgCommon::SarVariant variant =
        SarCfgCommon::BodySarVariant("[Info][CDprSarCfg]", "R450_DPR_DOUBLE_TABLE_PARAM", false);
    return variant;
}
}

CDprSarCfg::CDprSarCfg(std::string mcc, std::string product)
{
    SarCfgCommon::BuildBandKeyTable(Members());
    QueryBodySarValue();
    GetKeyAndValueFromSection(mcc, product);
}

// Differs from the two-argument constructor in two ways: it picks the table file through
// UseRegistryTableFile rather than from mcc and product, and it passes false instead of true as
// the last argument.
CDprSarCfg::CDprSarCfg()
{
    SarCfgCommon::BuildBandKeyTable(Members());
    QueryBodySarValue();
    SarCfgCommon::ReadBandSection(Variant(), Members(), SarCfgCommon::UseRegistryTableFile(m_IniFile, Variant().file),
                                  false);
}

CDprSarCfg::~CDprSarCfg() {}

SarCfgCommon::SarTableMembers CDprSarCfg::Members()
{
    // Each call builds a new bundle of pointers into this object, which the helpers write through.
    // The braces follow the field order of SarTableMembers.
    return {&m_BandToMaskMap,
            {&m_Table03GKeyList, &m_Table04GKeyList, &m_Table13GKeyList, &m_Table14GKeyList},
            &m_SectionMap,
            &m_IniFile,
            {&m_Table03GMaskValueMap, &m_Table04GMaskValueMap, &m_Table13GMaskValueMap, &m_Table14GMaskValueMap},
            {&m_strDprTable03GBandCmd, &m_strDprTable04GBandCmd, &m_strDprTable13GBandCmd, &m_strDprTable14GBandCmd},
            {&m_strDprBandValueFromModemTable0, &m_strDprBandValueFromModemTable1}};
}

void CDprSarCfg::GetKeyAndValueFromSection(std::string mcc, std::string product)
{
    SarCfgCommon::ReadBandSection(Variant(), Members(), SarCfgCommon::UseTableFile(m_IniFile, Variant().file, mcc, product),
                                  true);
}

void CDprSarCfg::QueryBodySarValue()
{
    // The query's result is dropped here, so SetBodySar has nothing to check and always goes on to
    // compute and send.
    SarCfgCommon::QueryModemTables(Variant(), Members());
}

void CDprSarCfg::GetBodySarValue()
{
    SarCfgCommon::ComputeBandCommands(Variant(), Members());
}

int CDprSarCfg::SetBodySar()
{
    GetLogInstance()->WriteLog(2, Variant().setEnter.c_str());
    GetBodySarValue();
    return SarCfgCommon::SendBandTables(Variant(), Members(), nullptr);
}

void CDprSarCfg::BackUpDprCfg()
{
    GetLogInstance()->WriteLog(2, "[Info][CDprSarCfg]BackUpDprCfg enter.");
    GetLogInstance()->WriteLog(2, "[Info][CDprSarCfg]BackUpDprCfg done.");
}

void CDprSarCfg::GetBandAndMaskMap(std::string reply, std::map<std::string, std::string>& out)
{
    SarCfgCommon::GetBandAndMaskMap("[Info][CDprSarCfg]", reply, out);
}
