// Antenna tuning writer of the 450 entry: sends the three antenna basic parameters of
// "AntConfigTable_PV.ini" and each GPO table whose pairs the modem does not already hold.
#pragma once

#include <map>
#include <string>

#include "hostsync/sarcfg/AntCfgCommon.h"
#include "hostsync/core/env/CIniFile.h"

// Each constructor loads the table file and queries the modem at once. AntCfgCommon reaches the
// fields only through the pointers that Members() hands out, so a field it must see has to be
// listed there as well.
class CAntCfg {
public:
    CAntCfg(std::string mcc, std::string product);
    CAntCfg();
    ~CAntCfg();

    void InitAntCfg(std::string mcc, std::string product);
    void InitAntCfg();
    void GetAntCfgFromIni(std::string mcc, std::string product);
    void GetAntCfgFromIni();
    void QueryAntCfgValue();
    void GetAntValue();
    int SetANT_ENABLECmd();
    int Set_ANT_CTRLMODECmd();
    int Set_ANT_TUNEMODECmd();
    int SetAntBandCmd();
    int SetAntCfg();
    void BackUpAntCfg();
    void GetBandAndMaskMap(std::string reply, std::map<std::string, std::string>& out);

private:
    AntCfgCommon::AntTableMembers Members();

    CIniFile m_IniFile;
    std::map<std::string, std::string> m_ANT_BandToIndexMap;
    std::map<std::string, std::string> m_ANT_GPO_TABLE0_ParamMap;
    std::map<std::string, std::string> m_ANT_GPO_TABLE1_ParamMap;
    std::map<std::string, std::string> m_ANT_GPO_TABLE0_BandAndIndexMap;
    std::map<std::string, std::string> m_ANT_GPO_TABLE1_BandAndIndexMap;
    // The two GPO table commands that GetAntValue builds, table 0 then table 1.
    std::string m_strANT_GPO_TABLE0BandCmd;
    std::string m_strANT_GPO_TABLE1BandCmd;
    // The modem's two table texts, which GetAntValue checks the built pairs against.
    std::string m_strAntGPOT0ValueFromModem;
    std::string m_strAntGPOT1ValueFromModem;
    // The three basic parameter commands, sent by SendBasicParam with index 0, 1 and 2.
    std::string m_strAntGPO_AT_ANT_ENABLECmd;
    std::string m_strAntGPO_AT_ANT_CTRLMODECmd;
    std::string m_strAntGPO_AT_AT_ANT_TUNEMODECmd;
};
