/*
 * Implements the engine declared in ModemEngine.h and its process-wide handler registry. Execute
 * reads script, faults and settings from a per-process snapshot and reads the journal and
 * occurrence counts from the shared section. It tries fault injections first, then the longest
 * matching handler, then the script, then the default reply. Each control method takes the
 * folder's lock through SimStore::Guard and rewrites one state file. It then calls Changed so
 * every process rebuilds its snapshot. Builtin handlers are registered lazily, on the first
 * handler lookup, and sit beside any registered earlier.
 */
#include "sim/modem/ModemEngine.h"
#include "sim/modem/SimSettings.h"
#include "sim/modem/SharedState.h"
#include "sim/modem/StateSnapshot.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

namespace hssim {

namespace {

const char* const kDefaultReply = "\r\nOK\r\n";

// The mutex guards both registration and lookup, so threads can register while others look up
// handlers.
struct HandlerRegistry {
    std::mutex lock;
    std::vector<std::pair<std::string, CommandHandler>> handlers;  // upper-cased prefix
};

// A function-local static exists on first use, so registration from another file's static code
// cannot find it unconstructed.
HandlerRegistry& Registry()
{
    static HandlerRegistry registry;
    return registry;
}

std::string Upper(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Picks the handler with the longest prefix that the upper-cased command starts with. For example,
// with AT+GTTAS and AT+GTTASCFG registered, "at+gttascfg?" gets AT+GTTASCFG (11 characters beat
// 8). On equal lengths the earlier registration stays, because only a strictly longer prefix
// replaces it.
bool FindHandler(const std::string& command, CommandHandler& out)
{
    static std::once_flag builtins;
    // Builtins are registered before the guard below is taken. RegisterCommandHandler locks the
    // same non-recursive mutex, so calling it under the guard would deadlock.
    std::call_once(builtins, RegisterBuiltinHandlers);
    HandlerRegistry& reg = Registry();
    std::lock_guard<std::mutex> guard(reg.lock);
    std::string upper = Upper(command);
    size_t best = 0;
    bool found = false;
    for (const auto& item : reg.handlers) {
        if (upper.compare(0, item.first.size(), item.first) == 0 && (!found || item.first.size() > best)) {
            best = item.first.size();
            out = item.second;
            found = true;
        }
    }
    return found;
}

// Base 0 accepts decimal, 0x hex and leading-0 octal. An empty string or any trailing character
// gives the fallback, so "250" gives 250 and "250ms" gives the fallback.
unsigned long ToUlong(const std::string& text, unsigned long fallback)
{
    if (text.empty()) return fallback;
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    return (end && *end == '\0') ? value : fallback;
}

}  // namespace

// Prefixes are stored upper-cased for case-insensitive matching. Duplicates are kept, and on a tie
// the first registered wins.
void RegisterCommandHandler(const std::string& prefix, CommandHandler handler)
{
    HandlerRegistry& reg = Registry();
    std::lock_guard<std::mutex> guard(reg.lock);
    reg.handlers.emplace_back(Upper(prefix), std::move(handler));
}

std::string DefaultStateDir()
{
#ifdef _WIN32
    char buffer[MAX_PATH] = {};
    // A result of 0 means unset. A result as large as the buffer is the size the value would need,
    // so that value is skipped.
    DWORD n = GetEnvironmentVariableA("HS_SIM_DIR", buffer, sizeof(buffer));
    if (n > 0 && n < sizeof(buffer)) return buffer;
    DWORD size = sizeof(buffer);
    // The registry value is used only when it is read and non-empty.
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "Software\\HostsyncSim", "StateDir", RRF_RT_REG_SZ, nullptr, buffer,
                     &size) == ERROR_SUCCESS && buffer[0]) {
        return buffer;
    }
    return "C:\\ProgramData\\HostsyncSim";
#else
    const char* env = std::getenv("HS_SIM_DIR");
    return env && *env ? env : "/tmp/hostsync-sim";
#endif
}

// Only trailing CR and LF are removed. Case and spaces stay, so "at+x" and "AT+X" are distinct
// script and fault keys.
std::string NormaliseCommand(const std::string& command)
{
    std::string out = command;
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
    return out;
}

// These names are the kind column of the injections file. An out-of-range value maps to "error".
const char* FaultKindName(FaultKind kind)
{
    switch (kind) {
    case FaultKind::Error: return "error";
    case FaultKind::Empty: return "empty";
    case FaultKind::NoAnswer: return "noanswer";
    case FaultKind::Delay: return "delay";
    case FaultKind::Reply: return "reply";
    }
    return "error";
}

// Tries every kind against FaultKindName with an exact, case-sensitive match.
bool ParseFaultKind(const std::string& name, FaultKind& kind)
{
    static const FaultKind all[] = {FaultKind::Error, FaultKind::Empty, FaultKind::NoAnswer, FaultKind::Delay,
                                    FaultKind::Reply};
    for (FaultKind k : all) {
        if (name == FaultKindName(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

ModemEngine::ModemEngine(std::string stateDir) : m_store(std::move(stateDir)) {}

ModemResult ModemEngine::Execute(const std::string& command)
{
    // Script, faults and settings come from this process's copy, re-read only after a change;
    // journal and occurrence count are in the shared section: no file, no lock.
    const std::shared_ptr<const StateSnapshot> state = LoadStateSnapshot(m_store);
    SharedState* shared = SharedState::Of(m_store.Dir());
    ModemResult result;
    const std::string key = NormaliseCommand(command);
    unsigned long occurrence = 0;
    // Commands swallowed by a fault are still journaled and counted. Without a shared section the
    // occurrence stays 0, so only faults with occurrence 0 can match.
    if (shared) {
        shared->AppendJournal(NowMs(), command);
        occurrence = shared->CountOccurrence(key);
    }

    // A missing or unparsable delay setting gives 0.
    result.delayMs = static_cast<unsigned>(ToUlong(state->Setting(kSettingDelayMs), 0));

    // Fault injections: delays add up; the first replacing fault decides the reply.
    bool decided = false;
    // Faults are scanned in file order, and Delay faults add up even after a reply is decided. For
    // example, a setting of 20, a Delay of 100 on "*" and a Delay of 50 on AT+X make AT+X answer
    // after 170 ms.
    for (const Fault& fault : state->faults) {
        if (fault.command != "*" && fault.command != key) continue;
        if (fault.occurrence != 0 && fault.occurrence != occurrence) continue;
        if (fault.kind == FaultKind::Delay) {
            result.delayMs += fault.delayMs;
            continue;
        }
        if (decided) continue;
        decided = true;
        switch (fault.kind) {
        case FaultKind::Error: result.reply = "\r\nERROR\r\n"; break;
        case FaultKind::Empty: result.reply.clear(); break;
        case FaultKind::NoAnswer: result.answered = false; break;
        case FaultKind::Reply: result.reply = fault.reply; break;
        case FaultKind::Delay: break;
        }
    }
    // A deciding fault skips handlers and script, so no handler state changes for that command.
    if (decided) return result;

    CommandHandler handler;
    // The handler gets the raw command, CR/LF included. If it returns false, the script or default
    // reply overwrites any reply it wrote.
    if (FindHandler(command, handler)) {
        SimStore::Guard guard(m_store);
        if (handler(m_store, command, result.reply)) return result;
    }

    // Takes the first exact match on the normalised key; SetReply leaves one line per key.
    for (const auto& entry : state->script) {
        if (entry.first == key) {
            result.reply = entry.second;
            return result;
        }
    }

    auto it = state->settings.find(kSettingDefaultReply);
    // A stored empty default reply still replaces the built-in OK.
    result.reply = it != state->settings.end() ? it->second : std::string(kDefaultReply);
    return result;
}

// After a change of script, faults or settings (the folder's lock is held): every process
// re-reads them before its next command or server call.
bool ModemEngine::Changed()
{
    SharedState* shared = SharedState::Of(m_store.Dir());
    // Without a shared section no other process can be told, and every control operation built on
    // this reports false.
    if (!shared) return false;
    shared->BumpGeneration();
    return true;
}

bool ModemEngine::Reset()
{
    // Every state file goes, handlers' files included; the lock, the list of listening processes
    // and the shared section's file stay. The section's buffers, counts and request IDs are
    // emptied and its change stamp grows, so no process keeps old state.
    SharedState* shared = SharedState::Of(m_store.Dir());
    // The lock is held across clearing the section and deleting files.
    SimStore::Guard guard(m_store);
    if (shared) shared->ClearLocked();
    std::error_code ec;
    bool ok = true;
    // Removal goes on past single failures and skips subfolders. An iteration error left in ec
    // makes the result false.
    for (const auto& entry : std::filesystem::directory_iterator(m_store.Dir(), ec)) {
        std::string name = entry.path().filename().string();
        if (name == "state.lock" || name == kWatchersFile || name == kSharedStateFile || !entry.is_regular_file(ec)) {
            continue;
        }
        ok = m_store.RemoveFile(name) && ok;
    }
    // The generation is bumped even when some removals failed.
    ok = Changed() && ok;
    return ok && !ec;
}

bool ModemEngine::SetReply(const std::string& command, const std::string& reply)
{
    SimStore::Guard guard(m_store);
    const std::string key = NormaliseCommand(command);
    std::string content;
    // Drops any earlier line for the same normalised key and appends the new pair, so a re-set
    // command moves to the end. Escaping keeps tabs and line breaks inside the bytes from breaking
    // the line format.
    for (const std::string& line : m_store.ReadLines(StateFiles::Script)) {
        auto f = SplitTabs(line);
        if (!f.empty() && UnescapeBytes(f[0]) == key) continue;
        content += line + "\n";
    }
    content += EscapeBytes(key) + "\t" + EscapeBytes(reply) + "\n";
    return m_store.WriteFile(StateFiles::Script, content) && Changed();
}

bool ModemEngine::AddFault(const Fault& fault)
{
    SimStore::Guard guard(m_store);
    // The wildcard is stored as is; other commands are normalised to match the key Execute
    // compares.
    std::string match = fault.command == "*" ? fault.command : NormaliseCommand(fault.command);
    // The fourth column holds the delay for Delay faults and the reply bytes otherwise.
    std::string arg = fault.kind == FaultKind::Delay ? std::to_string(fault.delayMs) : fault.reply;
    // Appended in place: the reader takes the lock before it reads this file.
    return m_store.AppendLine(StateFiles::Injections, EscapeBytes(match) + "\t" + std::to_string(fault.occurrence) +
                                                          "\t" + FaultKindName(fault.kind) + "\t" + EscapeBytes(arg)) &&
           Changed();
}

bool ModemEngine::ClearFaults()
{
    SimStore::Guard guard(m_store);
    return m_store.WriteFile(StateFiles::Injections, std::string()) && Changed();
}

bool ModemEngine::SetSetting(const std::string& key, const std::string& value)
{
    SimStore::Guard guard(m_store);
    // The whole key=value file is read, changed and rewritten under the lock, so concurrent
    // setters keep each other's keys.
    auto kv = m_store.ReadKv(StateFiles::Settings);
    kv[key] = value;
    return m_store.WriteKv(StateFiles::Settings, kv) && Changed();
}

std::string ModemEngine::GetSetting(const std::string& key, const std::string& fallback)
{
    // Reads the snapshot without taking the folder's lock.
    return LoadStateSnapshot(m_store)->Setting(key, fallback);
}

std::vector<JournalEntry> ModemEngine::Journal()
{
    SharedState* shared = SharedState::Of(m_store.Dir());
    SimStore::Guard guard(m_store);
    // The shared journal and counters are first written out under the lock, so the file read below
    // holds every command recorded so far.
    if (shared) {
        shared->WriteOutJournalLocked();
        shared->WriteOutCountersLocked();
    }
    std::vector<JournalEntry> entries;
    for (const std::string& line : m_store.ReadLines(StateFiles::Journal)) {
        auto f = SplitTabs(line);
        // Lines with fewer than two fields are skipped; an unparsable time gives 0.
        if (f.size() < 2) continue;
        JournalEntry e;
        e.timeMs = std::strtoll(f[0].c_str(), nullptr, 10);
        e.command = UnescapeBytes(f[1]);
        entries.push_back(e);
    }
    return entries;
}

bool ModemEngine::ClearJournal()
{
    SharedState* shared = SharedState::Of(m_store.Dir());
    SimStore::Guard guard(m_store);
    // Empties the section's pending entries as well as the file.
    if (shared) shared->DiscardJournalLocked();
    return m_store.WriteFile(StateFiles::Journal, std::string());
}

unsigned long ModemEngine::NextRequestId()
{
    SharedState* shared = SharedState::Of(m_store.Dir());
    // Returns 0 when there is no shared section.
    return shared ? shared->NextRequestId() : 0;
}

}  // namespace hssim
