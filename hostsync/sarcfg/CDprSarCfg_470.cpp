/*
 * The 470 body SAR writer follows the same shared-helper flow, over the same field set, with its
 * own log tag and section. It also remembers whether the modem-table query failed. Each
 * constructor stores that outcome in m_bQueryFailed and still reads the band section. SetBodySar
 * checks the flag first, so after a failed query nothing is computed or sent.
 */
#include "hostsync/sarcfg/CDprSarCfg_470.h"

#include "tools/IGlobalTools.h"

namespace {
const SarCfgCommon::SarVariant& Variant()
{
    static const SarCfgCommon::SarVariant variant =
        SarCfgCommon::BodySarVariant("[Info][CDprSarCfg_470]", "R470_DPR_DOUBLE_TABLE_PARAM", true);
    return variant;
}
}

CDprSarCfg_470::CDprSarCfg_470(std::string mcc, std::string product)
{
    SarCfgCommon::BuildBandKeyTable(Members());
    // Stored before the section read, so the flag is set even though reading goes ahead regardless
    // of the outcome.
    m_bQueryFailed = QueryBodySarValue();
    GetKeyAndValueFromSection(mcc, product);
}

CDprSarCfg_470::CDprSarCfg_470()
{
    SarCfgCommon::BuildBandKeyTable(Members());
    m_bQueryFailed = QueryBodySarValue();
    SarCfgCommon::ReadBandSection(Variant(), Members(), SarCfgCommon::UseRegistryTableFile(m_IniFile, Variant().file),
                                  false);
}

CDprSarCfg_470::~CDprSarCfg_470() {}

SarCfgCommon::SarTableMembers CDprSarCfg_470::Members()
{
    // These pointers stay valid only while this object lives, and the helpers fill the maps and
    // command strings through them. The field order matches the 450 writer's.
    return {&m_BandToMaskMap,
            {&m_Table03GKeyList, &m_Table04GKeyList, &m_Table13GKeyList, &m_Table14GKeyList},
            &m_SectionMap,
            &m_IniFile,
            {&m_Table03GMaskValueMap, &m_Table04GMaskValueMap, &m_Table13GMaskValueMap, &m_Table14GMaskValueMap},
            {&m_strDprTable03GBandCmd, &m_strDprTable04GBandCmd, &m_strDprTable13GBandCmd, &m_strDprTable14GBandCmd},
            {&m_strDprBandValueFromModemTable0, &m_strDprBandValueFromModemTable1}};
}

void CDprSarCfg_470::GetKeyAndValueFromSection(std::string mcc, std::string product)
{
    SarCfgCommon::ReadBandSection(Variant(), Members(), SarCfgCommon::UseTableFile(m_IniFile, Variant().file, mcc, product),
                                  true);
}

bool CDprSarCfg_470::QueryBodySarValue()
{
    return SarCfgCommon::QueryModemTables(Variant(), Members());
}

void CDprSarCfg_470::GetBodySarValue()
{
    SarCfgCommon::ComputeBandCommands(Variant(), Members());
}

int CDprSarCfg_470::SetBodySar()
{
    GetLogInstance()->WriteLog(2, Variant().setEnter.c_str());
    // After a failed query, both the command computation and the send are skipped, but the entry
    // line above is still logged.
    if (m_bQueryFailed) {
        return 0;
    }
    GetBodySarValue();
    // Relies on the band maps filled by the constructor's section read and on the modem values
    // from its query.
    return SarCfgCommon::SendBandTables(Variant(), Members(), nullptr);
}

void CDprSarCfg_470::BackUpDprCfg()
{
    GetLogInstance()->WriteLog(2, "[Info][CDprSarCfg_470]BackUpDprCfg enter.");
    GetLogInstance()->WriteLog(2, "[Info][CDprSarCfg_470]BackUpDprCfg done.");
}

void CDprSarCfg_470::GetBandAndMaskMap(std::string reply, std::map<std::string, std::string>& out)
{
    SarCfgCommon::GetBandAndMaskMap("[Info][CDprSarCfg_470]", reply, out);
}
