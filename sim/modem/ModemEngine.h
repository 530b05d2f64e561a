// ModemEngine: the simulated modem's AT command processor.
//
// Takes the bytes of one AT command and gives the modem's reply bytes. Every command is journaled
// byte for byte with a time stamp before anything else happens. The reply comes from, in order:
//   1. fault injections matching the command and its occurrence (ERROR, empty, no answer, a fixed
//      reply; delays add up and do not decide the reply),
//   2. a stateful command handler registered for the command's prefix (longest prefix wins,
//      compared case-insensitively),
//   3. the script: exact command -> reply,
//   4. the default reply ("\r\nOK\r\n" unless set otherwise).
// Script keys, injection keys and occurrence counts use the command with its trailing CR/LF
// removed, so "AT+X" matches "AT+X\r\n"; the journal keeps the exact bytes.
// All state lives in a SimStore folder (see StateFiles below) and its shared section
// (SharedState.h: journal, occurrence counts, request IDs, change stamp), so any number of engines
// in any number of processes act as one modem; a process only keeps a copy of the script, the
// faults and the settings that it re-reads after every change (StateSnapshot.h). Processing a
// command touches no file and takes no lock unless a handler answers it.
#pragma once

#include "sim/modem/SimStore.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace hssim {

// Files of the state folder used by the engine and its controls.
namespace StateFiles {
constexpr const char* Script = "script.txt";        // <cmd>\t<reply>, escaped
constexpr const char* Injections = "inject.txt";    // <cmd|*>\t<occurrence>\t<kind>\t<arg>
constexpr const char* Journal = "journal.txt";      // <ms>\t<cmd>, escaped; written out when read
constexpr const char* Counters = "counters.txt";    // key=value: occurrence counts, request IDs; written out with the journal
constexpr const char* Settings = "settings.txt";    // key=value: modem.* and server.* settings
constexpr const char* Calls = "calls.txt";          // <ms>\t<call>\t<detail>: COM calls seen by the server; written out when read
}  // namespace StateFiles

// Setting keys of the engine (in StateFiles::Settings).
constexpr const char* kSettingDefaultReply = "modem.default_reply";  // bytes; default "\r\nOK\r\n"
constexpr const char* kSettingDelayMs = "modem.delay_ms";            // response time of every command

enum class FaultKind { Error, Empty, NoAnswer, Delay, Reply };

struct Fault {
    std::string command;     // normalised command, or "*" for every command
    unsigned occurrence = 0; // 1-based occurrence of that command; 0 = every occurrence
    FaultKind kind = FaultKind::Error;
    unsigned delayMs = 0;    // Delay
    std::string reply;       // Reply
};

struct JournalEntry {
    int64_t timeMs = 0;
    std::string command;  // exact bytes received
};

struct ModemResult {
    std::string reply;     // bytes the modem answers
    unsigned delayMs = 0;  // how long the modem takes to answer
    bool answered = true;  // false: the modem never answers this command
};

// A stateful command: gets the exact command bytes and the state folder (its lock is held during
// the call, so a handler reads and writes its own files with the store's plain file functions).
// Returns false to pass the command on to the script.
using CommandHandler = std::function<bool(SimStore& store, const std::string& command, std::string& reply)>;

// Process-wide handler registry. RegisterBuiltinHandlers (BuiltinHandlers.cpp) fills it with the
// modem's own stateful commands; it runs once, before the first command is processed.
void RegisterCommandHandler(const std::string& prefix, CommandHandler handler);
void RegisterBuiltinHandlers();

// The state folder of this process: environment variable HS_SIM_DIR, else the value StateDir of
// HKLM\Software\HostsyncSim (Windows), else C:\ProgramData\HostsyncSim (/tmp/hostsync-sim elsewhere).
std::string DefaultStateDir();

std::string NormaliseCommand(const std::string& command);
const char* FaultKindName(FaultKind kind);
bool ParseFaultKind(const std::string& name, FaultKind& kind);

class ModemEngine {
public:
    explicit ModemEngine(std::string stateDir = DefaultStateDir());

    // Processes one command (journal, occurrence count, reply).
    ModemResult Execute(const std::string& command);

    SimStore& Store() { return m_store; }

    // Control operations (each takes the folder's lock).
    bool Reset();  // removes every state file (handlers' too): script, faults, journal, counters, settings, calls
    bool SetReply(const std::string& command, const std::string& reply);
    bool AddFault(const Fault& fault);
    bool ClearFaults();
    bool SetSetting(const std::string& key, const std::string& value);
    std::string GetSetting(const std::string& key, const std::string& fallback = std::string());
    std::vector<JournalEntry> Journal();
    bool ClearJournal();

    // Next request ID of the server (1, 2, 3 ... across processes and loads).
    unsigned long NextRequestId();

private:
    bool Changed();

    SimStore m_store;
};

}  // namespace hssim
