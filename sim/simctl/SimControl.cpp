/*
 * Each operation builds a fresh ModemEngine or SimStore over DefaultStateDir() for that one call,
 * so nothing is cached between calls and every change lands in the state folder that other
 * processes read. Modem operations go through the engine's script, fault, journal and setting
 * calls. Server operations are plain settings written under ServerKey names. Reading the call log
 * first flushes the folder's shared section under the store lock. The registration trigger signals
 * one named event per live watcher process and rewrites the watcher list.
 */
#include "sim/simctl/SimControl.h"

#include "sim/modem/SharedState.h"
#include "sim/modem/Watchers.h"

#include <cstdio>

namespace hssim {

namespace {

// A new engine on every call, so a folder chosen by an earlier UseStateDir in this process is used
// by the next call.
ModemEngine Engine() { return ModemEngine(DefaultStateDir()); }

// Renders the code as upper-case hex with a 0x prefix, e.g. E_FAIL becomes "0x80004005" (ten
// characters plus the terminator, within the 16-byte buffer).
std::string HrText(HRESULT hr)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%lX", static_cast<unsigned long>(hr));
    return text;
}

// Only a path beginning with '/' is rewritten, e.g. "/opt/x/a.dll" becomes "Z:\opt\x\a.dll";
// empty, relative and Windows paths are returned unchanged.
std::string WindowsPath(const std::string& path)
{
    if (path.empty() || path[0] != '/') return path;
    std::string out = "Z:" + path;
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

// Loads the DLL, calls the named export with no arguments and frees the library afterwards in both
// cases; a failed load returns the Win32 error as an HRESULT.
HRESULT CallRegistration(const std::string& dllPath, const char* entry)
{
    HMODULE dll = LoadLibraryA(WindowsPath(dllPath).c_str());
    if (!dll) return HRESULT_FROM_WIN32(GetLastError());
    typedef HRESULT(STDAPICALLTYPE * EntryFn)();
    // GetProcAddress yields null for a missing export, which is reported as ERROR_PROC_NOT_FOUND
    // instead of being called.
    auto fn = reinterpret_cast<EntryFn>(reinterpret_cast<void*>(GetProcAddress(dll, entry)));
    HRESULT hr = fn ? fn() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    FreeLibrary(dll);
    return hr;
}

}  // namespace

std::string SimControl::StateDir() { return DefaultStateDir(); }

bool SimControl::UseStateDir(const std::string& dir)
{
    // The variable is set before the folder is created; if creation then fails, the variable still
    // names the new folder.
    if (!SetEnvironmentVariableA("HS_SIM_DIR", dir.c_str())) return false;
    return SimStore(dir).EnsureDir();
}

bool SimControl::UsePrivateStateDir(const std::string& name)
{
    // Reset runs only after the switch succeeded, clearing whatever an earlier run with the same
    // name left in the folder.
    return UseStateDir("C:\\ProgramData\\HostsyncSim\\" + name) && Reset();
}

bool SimControl::Reset() { return Engine().Reset(); }

bool SimControl::SetReply(const std::string& command, const std::string& reply)
{
    return Engine().SetReply(command, reply);
}

bool SimControl::SetDefaultReply(const std::string& reply) { return Engine().SetSetting(kSettingDefaultReply, reply); }

bool SimControl::SetModemDelay(unsigned ms) { return Engine().SetSetting(kSettingDelayMs, std::to_string(ms)); }

bool SimControl::AddFault(const Fault& fault) { return Engine().AddFault(fault); }

// Only these four fields are filled; any other Fault member keeps its default, and delayMs stays 0
// for every kind but Delay.
static bool SimpleFault(const std::string& command, unsigned occurrence, FaultKind kind, unsigned delayMs = 0)
{
    Fault fault;
    fault.command = command;
    fault.occurrence = occurrence;
    fault.kind = kind;
    fault.delayMs = delayMs;
    return SimControl::AddFault(fault);
}

bool SimControl::FailWithError(const std::string& command, unsigned occurrence)
{
    return SimpleFault(command, occurrence, FaultKind::Error);
}

bool SimControl::AnswerEmpty(const std::string& command, unsigned occurrence)
{
    return SimpleFault(command, occurrence, FaultKind::Empty);
}

bool SimControl::NeverAnswer(const std::string& command, unsigned occurrence)
{
    return SimpleFault(command, occurrence, FaultKind::NoAnswer);
}

bool SimControl::Delay(const std::string& command, unsigned ms, unsigned occurrence)
{
    return SimpleFault(command, occurrence, FaultKind::Delay, ms);
}

bool SimControl::ClearFaults() { return Engine().ClearFaults(); }

std::vector<JournalEntry> SimControl::Journal() { return Engine().Journal(); }

// Drops the timestamps and keeps the journal's order.
std::vector<std::string> SimControl::JournalCommands()
{
    std::vector<std::string> commands;
    for (const JournalEntry& e : Journal()) commands.push_back(e.command);
    return commands;
}

bool SimControl::Set(const std::string& key, const std::string& value) { return Engine().SetSetting(key, value); }

bool SimControl::SetHr(const std::string& key, HRESULT hr) { return Set(key, HrText(hr)); }

bool SimControl::SetInterfaceCount(int count) { return Set(ServerKey::InterfaceCount, std::to_string(count)); }

bool SimControl::SetProviderId(int index, const std::string& providerId)
{
    return Set(InterfaceKey(index, ServerKey::IfProviderId), providerId);
}

bool SimControl::SetInterfaceValue(int index, const char* name, const std::string& value)
{
    return Set(InterfaceKey(index, name), value);
}

bool SimControl::SetCompletion(const char* key, const std::string& mode) { return Set(key, mode); }

std::vector<CallEntry> SimControl::Calls()
{
    // The shared section is looked up for this folder and may be absent; in that case only what is
    // already in the calls file is read.
    SimStore store(DefaultStateDir());
    SharedState* shared = SharedState::Of(store.Dir());
    // The flush and the read happen under one store lock, so the file holds every call recorded up
    // to this point.
    SimStore::Guard guard(store);
    if (shared) shared->WriteOutCallsLocked();
    std::vector<CallEntry> calls;
    for (const std::string& line : store.ReadLines(StateFiles::Calls)) {
        auto f = SplitTabs(line);
        // Lines with fewer than two tab fields are skipped; the third field is optional and
        // unescaped, and a non-numeric time gives 0.
        if (f.size() < 2) continue;
        CallEntry e;
        e.timeMs = std::strtoll(f[0].c_str(), nullptr, 10);
        e.name = f[1];
        e.detail = f.size() > 2 ? UnescapeBytes(f[2]) : std::string();
        calls.push_back(e);
    }
    return calls;
}

int SimControl::CountCalls(const std::string& name)
{
    int n = 0;
    for (const CallEntry& e : Calls()) {
        if (e.name == name) ++n;
    }
    return n;
}

// Under the store lock, each live watcher's event is opened by folder and pid. Watchers whose
// event cannot be opened are dropped from the rewritten list. Ones whose SetEvent fails stay
// listed but are not counted. Example: three watchers, one of which has exited, returns 2 and
// leaves two in the list.
int SimControl::TriggerRegistrationChange()
{
    std::string dir = DefaultStateDir();
    SimStore store(dir);
    SimStore::Guard guard(store);
    int told = 0;
    std::vector<Watcher> listening;
    for (const Watcher& watcher : LiveWatchers(store)) {
        HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, RegistrationEventName(dir, watcher.pid).c_str());
        if (!event) continue;  // that process no longer listens
        if (SetEvent(event)) ++told;
        CloseHandle(event);
        listening.push_back(watcher);
    }
    WriteWatchers(store, listening);
    return told;
}

HRESULT SimControl::RegisterServer(const std::string& dllPath) { return CallRegistration(dllPath, "DllRegisterServer"); }

HRESULT SimControl::UnregisterServer(const std::string& dllPath)
{
    return CallRegistration(dllPath, "DllUnregisterServer");
}

}  // namespace hssim
