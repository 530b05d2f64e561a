// The work thread: every configuration pass and package update of the service runs on it, one at
// a time. It wakes on a queued package path, a configuration request or the stop request.
#pragma once

#include <windows.h>

#include <atomic>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "tools/UniqueHandle.h"

class CStateWork {
public:
    // Pauses of the loop (1 s after a skipped pass, 2 s after a package update, 1 s after a failed
    // wait) go through this function; ::Sleep unless replaced.
    using SleepFunc = void (*)(DWORD milliseconds);

    CStateWork();
    ~CStateWork();
    CStateWork(const CStateWork&) = delete;
    CStateWork& operator=(const CStateWork&) = delete;

    // The process-wide instance, made on the first call and never freed.
    static CStateWork* GetInstance();

    // 1 when UPDATE_EVENT, RESTART_EVENT and STOP_EVENT exist, else 0.
    int InitWork();
    void StartWorkThread();
    // Ends the loop (events already signalled are served first; a package update under way ends
    // after its current item) and waits for the thread, calling `progress` about once a second
    // while it waits.
    using StopProgress = void (*)();
    void StopWorkThread(StopProgress progress = nullptr);
    static DWORD WINAPI WorkThreadProc(void* instance);
    void Work();

    // Queues a package path and wakes the loop; any thread.
    void AddUpdatePacket(std::string path);
    // As AddUpdatePacket, unless the path is queued already; true when it was queued.
    bool AddUpdatePacketOnce(const std::string& path);
    // Queues every package at the top level of the package folder whose path is not queued (one
    // that lost its path, or whose change was never reported); any thread. Returns how many.
    int QueueUmdfPackages();
    // Takes the oldest queued path; `out` unchanged when the queue is empty.
    void GetUpdatePacket(std::string& out);
    // Asks for a configuration pass; any thread.
    void SetRestartEvent();

    int RunConfig();
    // Applies the oldest queued package; true when it ran a configuration pass.
    bool ConfigSrvUpgrade();
    bool checkUmdfPathFlz();
    bool resetBkFlzBack();

    // The one scan of the package folder: full paths (package folder + lower-cased name) of the
    // packages at its top level. False, with the system error code, when it cannot be searched.
    static bool FindUmdfPackages(std::vector<std::string>* paths, DWORD* error);

    void SetSleepFunction(SleepFunc sleep) { m_pfnSleep = sleep ? sleep : &CStateWork::DefaultSleep; }

    // Times of the package road.
    struct PackageTimes {
        // A package is opened only once its size and last-write time have held still this long;
        // one that changes meanwhile is looked at again after as long (0: opened at once).
        DWORD settleMs = 2000;
        // A package kept for a reason that can pass is tried again after a pause that starts here
        // and doubles with each failure, up to the most.
        DWORD retryFirstMs = 5000;
        DWORD retryMostMs = 300000;
        // A package held by another process is looked at again this often; it, or a package kept
        // for a reason that can pass, is tried for at most this long (then it waits for its next
        // change or the next start).
        DWORD heldRetryMs = 3000;
        DWORD heldMostMs = 600000;
    };
    void SetPackageTimes(const PackageTimes& times) { m_times = times; }

protected:
    enum { UPDATE_EVENT = 0, RESTART_EVENT = 1, STOP_EVENT = 2, EVENT_COUNT = 3 };

    static void DefaultSleep(DWORD milliseconds) { ::Sleep(milliseconds); }

    // Serves one count of UPDATE_EVENT (already consumed); true when a configuration pass ran.
    bool ServeUpdate();
    // Queues the path unless `once` and it is queued already; true when it was queued.
    bool QueuePath(const std::string& path, bool once);

    // A package waiting for a later try, by its lower-cased path; the work thread's alone.
    struct Deferred {
        std::string path;
        ULONGLONG due = 0;   // tick count of the next try; 0 when none is planned
        DWORD pause = 0;     // the last pause after a failure that can pass
        ULONGLONG heldSince = 0;   // tick count of the first open refused by a holder; 0: not held
        // Kept for a reason that can pass: tick count of the first such try (0: not kept), the
        // reason last logged, the tries so far, and whether the last try left part of the
        // package's tables in place.
        ULONGLONG keptSince = 0;
        std::string keptReason;
        int keptTries = 0;
        bool tablesInPart = false;
        // Past its bound: not tried again until its size or last-write time differs from these.
        bool leftAlone = false;
        ULONGLONG leftSize = 0;
        FILETIME leftWrite = {};
        // The package's size and last-write time as last seen, and when they were first seen so.
        bool seen = false;
        ULONGLONG size = 0;
        FILETIME lastWrite = {};
        ULONGLONG seenAt = 0;
    };
    // True when the package's size and last-write time have held still for the settle time;
    // otherwise its next look is planned.
    bool Settled(const std::string& path);
    // Notes the package's size and last-write time; true when they changed since the last look.
    static bool Observe(Deferred& entry, const WIN32_FILE_ATTRIBUTE_DATA& data, ULONGLONG now);
    // Plans the next look at a package held by another process (logged once while it is held).
    void DeferWhileHeld(const std::string& path);
    // True when another process holds the package so that the update could not open it.
    static bool IsHeldByAnother(const std::string& path);
    // Looks at a held package whose look is due: true when it is to be queued; `leave` when its
    // bound has run out.
    bool HeldLookDue(Deferred& entry, ULONGLONG now, bool* leave);
    std::atomic<int> m_heldLooks{0};   // looks at held packages
    std::atomic<int> m_keptTries{0};   // tries that kept a package for a reason that can pass
    // Plans the next try of a package kept after a failure that can pass, never later than its
    // bound; gives the pause.
    DWORD DeferAfterFailure(const std::string& path);
    // The verdict of a try kept for a reason that can pass: planned again, or left alone once its
    // bound has run out. Logs when its condition begins and when it is left.
    void KeepAfterFailure(const std::string& path, const std::string& reason, bool tablesInPart);
    // Logs the end of a package's kept condition, when it had one (before its verdict is logged).
    void EndKept(const std::string& path, const char* verdict);
    // Leaves a package alone until it changes or the service starts again (no look is planned).
    static void LeaveAlone(Deferred& entry);
    // True when the package was left alone and has not changed since; forgets it once it has.
    bool StillLeftAlone(const std::string& path);
    // The path of a package kept with part of its tables in place, still in the package folder
    // and within its bound; empty when none. No configuration pass runs while there is one.
    std::string PackageWithTablesInPart() const;
    // Runs a configuration pass unless a package with part of its tables in place waits for its
    // verdict; then the request waits for that verdict. True when the pass ran.
    bool RunConfigUnlessHeldBack();
    // Serves a pass request that waited for a package's verdict, once no package holds it back;
    // `passRan`: the verdict's own pass already ran. True when a pass ran here.
    bool ServeWaitingPass(bool passRan);
    bool m_passWaiting = false;   // a pass request waits for a package's verdict
    void Forget(const std::string& path);
    // Milliseconds until the next planned try; INFINITE when none.
    DWORD UntilNextTry() const;
    // Queues every package whose try is due.
    void QueueDueTries();
    static std::string DeferKey(const std::string& path);

    UniqueKernelHandle m_hWorkThread;
    UniqueKernelHandle m_hEvents[EVENT_COUNT];
    CRITICAL_SECTION m_csQueue;
    std::list<std::string> m_listPacket;
    SleepFunc m_pfnSleep = &CStateWork::DefaultSleep;
    std::atomic<bool> m_bStopAsked{false};   // set by StopWorkThread, read by a package update
    static bool StopAsked(void* work) { return static_cast<CStateWork*>(work)->m_bStopAsked.load(); }
    PackageTimes m_times;
    std::map<std::string, Deferred> m_deferred;

private:
    static CStateWork* s_pInstance;
};
