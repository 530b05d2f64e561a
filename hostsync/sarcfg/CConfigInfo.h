// The entry object of one configuration pass: decides whether this machine is configured, for
// which board product and mobile country code, and then runs the three table writers.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class IAtInterface;

class CConfigInfo {
public:
    // The wait of SetCfgInfoDelayed (Sleep by default).
    using SleepFunction = void (*)(DWORD milliseconds);

    CConfigInfo();
    ~CConfigInfo();

    CConfigInfo(const CConfigInfo&) = delete;
    CConfigInfo& operator=(const CConfigInfo&) = delete;

    // The three entries; each returns 0 whatever happened.
    int SetCfgInfo();          // GetCfgInfo
    int SetCfgInfoDelayed();   // waits 20 s first, then as GetCfgInfo
    int SetCfgInfo_450();      // as GetCfgInfo with the R450 table writers

    // CfgEnable; when true, the body SAR, TAS and antenna writers of the R470 model. Returns 0.
    int GetCfgInfo();

    // The decision; sets m_StrMccInfo, m_StrBoardProduct and m_bCfgEnable.
    bool CfgEnable();

    // Provider ID of the modem into out (unchanged when none is read). Returns 1.
    int GetMccInfo(std::string& out);

    // Setting getters of section GENERAL of "SrvConfig.ini". The SAR getters send their commands
    // themselves; the others append key=value parameters to m_vecParam. Each returns 0.
    int GetBodySar();
    int SetBodySarTable(int table);
    int GetTaSar();
    int SetTaSarTable(int table);
    int GetSwitchingLock();
    int GetGPSandAGPS();
    int GetCarrier();

    // Turns m_vecParam into AT command containers appended to m_vecAtInterface (owned by the
    // caller). 1 when a parameter remained, else 0.
    int MakeAtInterfaces();

    // The parts of text between "|" characters; an empty text gives none.
    static void SplitByBar(std::string text, std::vector<std::string>& out);

    // Replaces the wait of SetCfgInfoDelayed and the pause between send attempts; null restores Sleep.
    static void SetSleepFunction(SleepFunction sleep);

    std::vector<std::string> m_vecParam;
    std::vector<IAtInterface*> m_vecAtInterface;   // not owned
    std::string m_StrBodySar;
    std::string m_StrTASar;
    std::string m_StrSwitchingLock;
    std::string m_StrCarrier;
    std::string m_StrGPS;
    std::string m_StrAGPS;
    std::string m_StrMccInfo;        // MCC handed to the table writers, or empty
    std::string m_StrBoardProduct;   // upper-cased board product handed to the writers, or empty
    bool m_bCfgEnable;

private:
    // What one SAR family's table setter reads, sends and logs.
    struct SarTableSetter;

    // Sends up to 5 times, pausing 1000 ms after every attempt that did not give 0.
    static void SendWithRetry(const std::string& command);

    // The table setter of either family: the table file, the modem's tables queried once, then AT1
    // and AT2 of the table each sent when one of its pairs is missing from the reply. Returns 0.
    static int SetSarTable(int table, const SarTableSetter& setter);

    // The profile block of GetBodySar and GetTaSar: profile "0" or "1" selects that profile and
    // runs its table setter, "2" both, profile 0 first; any other value does nothing.
    void SelectProfilesAndSetTables(const std::string& profile, const char* const selects[2],
                                    int (CConfigInfo::*setTable)(int));

    template <class BodySar, class TasSar, class Ant>
    int RunTableWriters();
};
