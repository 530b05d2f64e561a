// SimControl: configures the simulated modem and Mobile Broadband server from a test program.
// Thin over the state folder (ModemEngine, SimSettings.h); simctl.exe offers the same operations.
// Every function works on the state folder of the calling process (DefaultStateDir()).
#pragma once

#include "sim/modem/ModemEngine.h"
#include "sim/modem/SimSettings.h"

#include <windows.h>

#include <string>
#include <vector>

namespace hssim {

struct CallEntry {
    int64_t timeMs = 0;
    std::string name;    // e.g. "OpenCommandSession", "SetCommand", "Advise"
    std::string detail;  // e.g. "hr=0x0 request=3"
};

class SimControl {
public:
    // --- which state folder -----------------------------------------------------------------
    static std::string StateDir();
    // Sets HS_SIM_DIR for this process (the in-process server reads it on every call) and for the
    // processes it starts later. Creates the folder.
    static bool UseStateDir(const std::string& dir);
    // UseStateDir("C:\ProgramData\HostsyncSim\<name>") and Reset(): a folder of one's own, so test
    // programs running side by side in one prefix do not share a modem.
    static bool UsePrivateStateDir(const std::string& name);

    // Empties script, faults, journal, counters, settings and the call log.
    static bool Reset();

    // --- the modem --------------------------------------------------------------------------
    static bool SetReply(const std::string& command, const std::string& reply);
    static bool SetDefaultReply(const std::string& reply);
    static bool SetModemDelay(unsigned ms);  // response time of every command
    static bool AddFault(const Fault& fault);
    // Shorthands: occurrence 0 = every occurrence of the command; command "*" = every command.
    static bool FailWithError(const std::string& command, unsigned occurrence = 0);
    static bool AnswerEmpty(const std::string& command, unsigned occurrence = 0);
    static bool NeverAnswer(const std::string& command, unsigned occurrence = 0);
    static bool Delay(const std::string& command, unsigned ms, unsigned occurrence = 0);
    static bool ClearFaults();
    static std::vector<JournalEntry> Journal();
    static std::vector<std::string> JournalCommands();  // just the bytes, in order

    // --- the server -------------------------------------------------------------------------
    static bool Set(const std::string& key, const std::string& value);  // any ServerKey
    static bool SetHr(const std::string& key, HRESULT hr);
    static bool SetInterfaceCount(int count);
    static bool SetProviderId(int index, const std::string& providerId);
    static bool SetInterfaceValue(int index, const char* name, const std::string& value);  // ServerKey::If*
    static bool SetCompletion(const char* key, const std::string& mode);  // ServerKey::*Completion

    // COM calls the server has seen, in order (any process using this state folder).
    static std::vector<CallEntry> Calls();
    static int CountCalls(const std::string& name);

    // Makes every process's server call OnRegisterStateChange on its advised registration sinks
    // (those advised while this state folder was in use). Returns how many processes were told.
    static int TriggerRegistrationChange();

    // --- registration of the COM server -----------------------------------------------------
    // Loads the DLL and calls DllRegisterServer / DllUnregisterServer. A Unix path ("/...") is
    // taken as Wine's Z: drive.
    static HRESULT RegisterServer(const std::string& dllPath);
    static HRESULT UnregisterServer(const std::string& dllPath);
};

}  // namespace hssim
