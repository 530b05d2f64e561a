// Shared helpers of the simulated Mobile Broadband server: the settings snapshot, the call log, the
// sink lists of the connection points, delivery of completions from the server's own thread and
// the module's object count.
#pragma once

#include "mbnapi/hs_mbnapi.h"

#include <olectl.h>
#include "sim/modem/ModemEngine.h"
#include "sim/modem/SimSettings.h"
#include "sim/modem/StateSnapshot.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hssim {

// Settings of the state folder, taken once per server call (from the process's copy, which is
// re-read after every change: StateSnapshot.h).
class ServerConfig {
public:
    static ServerConfig Load();
    std::string Get(const std::string& key, const std::string& fallback = std::string()) const;
    HRESULT Hr(const std::string& key) const;  // S_OK when missing
    long Int(const std::string& key, long fallback) const;

private:
    std::shared_ptr<const StateSnapshot> m_state;
};

// Appends one record to the server's call log (buffered in the folder's shared section).
void LogCall(const std::string& name, const std::string& detail = std::string());
std::string HexHr(HRESULT hr);

// How a completion is delivered, from a "...completion" setting.
struct CompletionMode {
    enum Kind { Normal, Never, Late, Early, WrongId, Status, Unheld, Twice, TwiceError } kind = Normal;
    unsigned delayMs = 0;
    HRESULT status = S_OK;
    static CompletionMode Parse(const std::string& text);
};

// Advised sinks of one connection point (or, for registration events, of the whole process).
class SinkList {
public:
    SinkList();
    ~SinkList();
    DWORD Add(IUnknown* sink);  // keeps a reference
    bool Remove(DWORD cookie);
    // The advised sinks, each with a reference the caller releases; with hold = false (completion
    // mode "unheld") without one: only the connection's own reference keeps a sink alive.
    std::vector<IUnknown*> Snapshot(bool hold = true);
    size_t Size();

    // The object the sinks are advised on has ended: its client released it.
    void OwnerEnded();
    bool WaitOwnerEnded(DWORD ms);

private:
    std::mutex m_lock;
    std::vector<std::pair<DWORD, IUnknown*>> m_sinks;
    HANDLE m_ownerEnded;  // manual-reset
};

// Completion mode "unheld": while an object of this class lives, the calling thread delivers a
// completion to `sinks` without holding references on them (null: an ordinary delivery). The
// first call a sink makes back into the device service from that callback (HoldUnheldCallback)
// returns only once the client has released the device-services manager the sinks were advised
// on (at most 10 s), so the callback runs on across the client's close.
class UnheldDelivery {
public:
    explicit UnheldDelivery(SinkList* sinks);
    ~UnheldDelivery();
    UnheldDelivery(const UnheldDelivery&) = delete;
    UnheldDelivery& operator=(const UnheldDelivery&) = delete;
};
// Called first by the device service's calls; logs "CallbackHeld" ("manager released" or
// "timed out") when it held the callback.
void HoldUnheldCallback();

// Process-wide sink list of IMbnRegistrationEvents, served by the registration watcher.
std::shared_ptr<SinkList> RegistrationSinks();
// Starts (once per process) the thread that waits for registration-change triggers.
void EnsureRegistrationWatcher();

// Completions: one delivery thread per process (in the multithreaded apartment, started on first
// use) runs each piece of work at its due time, in the order of due times (then of submission).
// It is never the caller's thread. `entered` (when not null) is handed to the work, which sets it
// just before it calls into the client.
using DueTime = std::chrono::steady_clock::time_point;
inline DueTime Now() { return std::chrono::steady_clock::now(); }
inline DueTime After(DueTime start, unsigned ms) { return start + std::chrono::milliseconds(ms); }
void DeliverAt(DueTime due, std::function<void(HANDLE entered)> work, HANDLE entered = nullptr);

// Completion modes "twice" and "twice_error": the request's second completion waits for the
// client's next call into the server (HoldUntilNextCall), so that it comes after the client has
// taken the first one, and is then delivered at once (never before `notBefore`, the first one's due
// time). ReleaseHeldCompletions is called first by the device service's calls and by Unadvise.
void HoldUntilNextCall(DueTime notBefore, std::function<void(HANDLE entered)> work);
void ReleaseHeldCompletions();

// Runs `body` on a server thread of its own (in the multithreaded apartment), for work that waits
// for ever, such as the registration watcher.
void RunOnOwnThread(std::function<void()> body);

// Live objects and locks of the module, for DllCanUnloadNow.
void ModuleAddRef();
void ModuleRelease();
LONG ModuleCount();
HMODULE ModuleHandle();

// Wide <-> 8-bit helpers.
std::wstring Widen(const std::string& text);
std::string Narrow(const wchar_t* text);

}  // namespace hssim
