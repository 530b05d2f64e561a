// TAS SAR table writer of the 470 entries: brings the modem's two TAS tables in line with section
// "R470_TAS_DOUBLE_TABLE_PARAM" of "SAR_TAS_PV.ini" and sends the four TAS parameters of the
// same section.
#pragma once

#include <list>
#include <map>
#include <string>

#include "hostsync/core/env/CIniFile.h"
#include "hostsync/sarcfg/SarCfgCommon.h"

class CTasSarCfg_470 {
public:
    CTasSarCfg_470(std::string mcc, std::string product);
    CTasSarCfg_470();
    ~CTasSarCfg_470();

    int SetTasSar();
    // True when a command of the query failed; SetTasSar then sends nothing.
    bool QueryTasSarValue();
    void GetTasSarValue();
    void GetTasConfigFromIni(std::string mcc, std::string product);
    void GetTasConfigFromIni();
    void GetKeyAndValueFromSection(std::string mcc, std::string product);
    void GetKeyAndValueFromSection();
    void BackUpTasCfg();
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
    std::string m_strTasTable03GBandCmd;
    std::string m_strTasTable04GBandCmd;
    std::string m_strTasTable13GBandCmd;
    std::string m_strTasTable14GBandCmd;
    std::string m_strTasConfigCmd;
    std::string m_strTasBandValueFromModemTable0;
    std::string m_strTasBandValueFromModemTable1;
    bool m_bQueryFailed = false;
};
