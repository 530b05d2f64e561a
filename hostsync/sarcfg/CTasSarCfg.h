// TAS SAR table writer of the 450 entry: brings the modem's two TAS tables in line with section
// "R450_TAS_DOUBLE_TABLE_PARAM" of "SAR_TAS_PV.ini" and sends the four TAS parameters of section
// "R470_TAS_DOUBLE_TABLE_PARAM".
#pragma once

#include <list>
#include <map>
#include <string>

#include "hostsync/core/env/CIniFile.h"
#include "hostsync/sarcfg/SarCfgCommon.h"

// All reading happens in the constructors: the key table, the modem query and the INI file.
// SetTasSar then computes the commands and sends them.
class CTasSarCfg {
public:
    CTasSarCfg(std::string mcc, std::string product);
    CTasSarCfg();
    ~CTasSarCfg();

    // Returns 5 when there is nothing to send, 0 after sending, otherwise the code of the first AT
    // command that failed.
    int SetTasSar();
    // Failures are only logged; the reply of a table that was not read stays empty, so every
    // configured entry counts as differing from it.
    void QueryTasSarValue();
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
    // mask text -> value for one group, cleared and refilled by each GetTasSarValue.
    std::map<std::string, std::string> m_Table03GMaskValueMap;
    std::map<std::string, std::string> m_Table04GMaskValueMap;
    std::map<std::string, std::string> m_Table13GMaskValueMap;
    std::map<std::string, std::string> m_Table14GMaskValueMap;
    std::string m_strTasTable03GBandCmd;
    std::string m_strTasTable04GBandCmd;
    std::string m_strTasTable13GBandCmd;
    std::string m_strTasTable14GBandCmd;
    // The four parameters joined with commas, or empty when any of them is missing or refused.
    std::string m_strTasConfigCmd;
    std::string m_strTasBandValueFromModemTable0;
    std::string m_strTasBandValueFromModemTable1;
};
