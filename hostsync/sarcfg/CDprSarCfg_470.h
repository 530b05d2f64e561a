// Body SAR ("DPR") table writer of the 450 entries: brings the modem's two body SAR tables in line
// with section "R470_DPR_DOUBLE_TABLE_PARAM" of "SAR_DPR_PV.ini".
#pragma once

#include <list>
#include <map>
#include <string>

#include "hostsync/core/env/CIniFile.h"
#include "hostsync/sarcfg/SarCfgCommon.h"

class CDprSarCfg_470 {
public:
    CDprSarCfg_470(std::string mcc, std::string product);
    CDprSarCfg_470();
    ~CDprSarCfg_470();

    void GetKeyAndValueFromSection(std::string mcc, std::string product);
    // True when the query failed; SetBodySar then sends nothing.
    bool QueryBodySarValue();
    void GetBodySarValue();
    int SetBodySar();
    void BackUpDprCfg();
    void GetBandAndMaskMap(std::string reply, std::map<std::string, std::string>& out);

private:
    SarCfgCommon::SarTableMembers Members();

    std::map<std::string, std::string> m_BandToMaskMap;
    std::list<std::string> m_Table03GKeyList;
    std::list<std::string> m_Table04GKeyList;
    std::list<std::string> m_Table13GKeyList;
    std::list<std::string> m_Table14GKeyList;
    std::map<std::string, std::string> m_SectionMap;
    CIniFile m_IniFile;
    std::map<std::string, std::string> m_Table03GMaskValueMap;
    std::map<std::string, std::string> m_Table04GMaskValueMap;
    std::map<std::string, std::string> m_Table13GMaskValueMap;
    std::map<std::string, std::string> m_Table14GMaskValueMap;
    std::string m_strDprTable03GBandCmd;
    std::string m_strDprTable04GBandCmd;
    std::string m_strDprTable13GBandCmd;
    std::string m_strDprTable14GBandCmd;
    std::string m_strDprBandValueFromModemTable0;
    std::string m_strDprBandValueFromModemTable1;
    bool m_bQueryFailed = false;
};
