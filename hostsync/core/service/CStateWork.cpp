/*
 * Runs package updates and configuration passes on one worker thread. The thread is fed by a
 * counting semaphore whose count matches the paths queued in m_listPacket under m_csQueue, and by
 * auto-reset restart and stop events. InitWork must make the three handles before StartWorkThread
 * and before any path is queued, because a queue call whose semaphore release fails takes its path
 * back off the queue. The thread takes a path and checks, through m_deferred (entries keyed by the
 * lowercased path), whether the package is left alone, still changing or held by another process;
 * otherwise it hands the package to CPacketUpdate, whose outcome chooses between a configuration
 * pass, deleting the package and a timed retry. Retry times live in the entries' due fields and
 * set the thread's wait timeout, and a kept package that left part of its tables in place holds
 * configuration passes back until its verdict or its bound.
 */
#include "hostsync/core/service/CStateWork.h"

#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "hostsync/core/env/CGlobalEnv.h"
#include "hostsync/core/env/CGlobalFunc.h"
#include "hostsync/core/service/CPacketUpdate.h"
#include "hostsync/core/classes/CStrategyInterface.h"
#include "tools/CritSecLock.h"
#include "tools/IGlobalTools.h"
#include "tools/UniqueHandle.h"
#include "hostsync/core/env/IniReaders.h"

// Made by the first GetInstance call and returned by every later one.
CStateWork* CStateWork::s_pInstance = nullptr;

// Most queued counts the semaphore can hold.
static const LONG kMaxQueuedPackets = 0x0FFFFFFF;

CStateWork::CStateWork()
{
    // The queue lock exists from the start, so paths may be queued from any thread at any time.
    InitializeCriticalSection(&m_csQueue);
}

// The work thread is stopped first because it takes m_csQueue; deleting the lock while the thread
// may still use it would leave it locking a deleted section.
CStateWork::~CStateWork()
{
    StopWorkThread();
    DeleteCriticalSection(&m_csQueue);
}

CStateWork* CStateWork::GetInstance()
{
    if (s_pInstance == nullptr)
        s_pInstance = new CStateWork();
    return s_pInstance;
}

// Returns 1 once all three handles exist and 0 at the first one that cannot be made, leaving the
// later ones unmade. The semaphore starts at zero, so the thread sleeps until a path is queued.
// Both events are auto-reset: several SetEvent calls made before the thread wakes count as one.
int CStateWork::InitWork()
{
    IGlobalTools::ILogEx* log = GetLogInstance();

    // A repeated call keeps the objects that exist and makes only the missing ones.
    if (!m_hEvents[UPDATE_EVENT])
        m_hEvents[UPDATE_EVENT].reset(CreateSemaphoreA(nullptr, 0, kMaxQueuedPackets, nullptr));
    if (!m_hEvents[UPDATE_EVENT]) {
        log->WriteLog(0, "[Fail][CStateWork::InitWork] Create UPDATE_EVENT Event Fail.");
        return 0;
    }
    if (!m_hEvents[RESTART_EVENT])
        m_hEvents[RESTART_EVENT].reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!m_hEvents[RESTART_EVENT]) {
        log->WriteLog(0, "[Fail][CStateWork::InitWork] Create RESTART_EVENT Event Fail.");
        return 0;
    }
    if (!m_hEvents[STOP_EVENT])
        m_hEvents[STOP_EVENT].reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!m_hEvents[STOP_EVENT]) {
        log->WriteLog(0, "[Fail][CStateWork::InitWork] Create STOP_EVENT Event Fail.");
        return 0;
    }
    return 1;
}

// If CreateThread fails, the handle stays empty and a later call tries again; no error is
// reported.
void CStateWork::StartWorkThread()
{
    if (m_hWorkThread)
        return;   // one work thread at a time
    // Cleared before the thread exists, so a flag left by an earlier stop cannot end the new
    // thread's first update.
    m_bStopAsked = false;
    m_hWorkThread.reset(CreateThread(nullptr, 0, &CStateWork::WorkThreadProc, this, 0, nullptr));
}

// Returns at once when no thread runs. Without a progress callback, it only waits without a limit.
void CStateWork::StopWorkThread(StopProgress progress)
{
    if (!m_hWorkThread)
        return;
    // Set before the event, so an update already running can see the stop through the stop check
    // it was given.
    m_bStopAsked = true;
    SetEvent(m_hEvents[STOP_EVENT].get());
    if (progress != nullptr) {
        while (WaitForSingleObject(m_hWorkThread.get(), 1000) == WAIT_TIMEOUT)
            progress();
    }
    WaitForSingleObject(m_hWorkThread.get(), INFINITE);
    m_hWorkThread.reset();
}

// The exit code is always 1.
DWORD WINAPI CStateWork::WorkThreadProc(void* instance)
{
    static_cast<CStateWork*>(instance)->Work();
    return 1;
}

// Runs until the stop event is seen. WaitForMultipleObjects reports the lowest signalled position
// in the array, which lists the update semaphore first and the stop event last, so queued paths
// are taken before a stop.
void CStateWork::Work()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    for (;;) {
        // The handles are read each time round: a test may swap one while the loop runs.
        const HANDLE events[EVENT_COUNT] = {m_hEvents[UPDATE_EVENT].get(),
                                            m_hEvents[RESTART_EVENT].get(),
                                            m_hEvents[STOP_EVENT].get()};
        // UntilNextTry gives INFINITE when no deferred try is scheduled, so a timeout only happens
        // when some entry's due time has come.
        DWORD result = WaitForMultipleObjects(EVENT_COUNT, events, FALSE, UntilNextTry());
        if (result == WAIT_TIMEOUT) {
            QueueDueTries();
        } else if (result == WAIT_OBJECT_0 + UPDATE_EVENT) {
            ServeUpdate();
        } else if (result == WAIT_OBJECT_0 + RESTART_EVENT) {
            log->WriteLog(2, "[Infomation][CStateWork::Work] Enter hostsync run.");
            // Taken when at least one package lies in the package folder.
            if (checkUmdfPathFlz()) {
                log->WriteLog(2, "[Infomation][CStateWork::Work] hostsync to find no flz in UMDF , skip to Update.");
                m_pfnSleep(1000);
                // The pass is left to the package's update, served here in the same round: a
                // package without a queued path is queued again first. When no update runs a pass
                // (nothing to serve, or the package cannot be opened), the pass runs by itself, so a
                // request is never lost to a package that stays in the folder.
                QueueUmdfPackages();
                bool passed = false;
                // A zero wait that succeeds takes one semaphore count, which matches the one path
                // ServeUpdate pops, so counts and paths stay in step.
                if (WaitForSingleObject(m_hEvents[UPDATE_EVENT].get(), 0) == WAIT_OBJECT_0)
                    passed = ServeUpdate();
                // Logged only when no package holds passes back, because otherwise the call below
                // records a waiting pass instead of running one.
                if (!passed && PackageWithTablesInPart().empty())
                    log->WriteLog(2, "[Infomation][CStateWork::Work] No package update ran the pass, run it now.");
                if (!passed)
                    RunConfigUnlessHeldBack();
            } else {
                // No package in the folder: the pass still waits if a kept package with tables in
                // part exists.
                RunConfigUnlessHeldBack();
            }
        } else if (result == WAIT_OBJECT_0 + STOP_EVENT) {
            log->WriteLog(2, "[Infomation][CStateWork::Work] Triger Service Stop Event.");
            return;
        } else {
            log->WriteLog(0, "[Fail][CStateWork::Work] Wait Event Fail. LastError %d", (int)GetLastError());
            // Never a busy loop on a wait that keeps failing.
            m_pfnSleep(1000);
        }
    }
}

// The caller has already taken the semaphore count. Returns true only when ConfigSrvUpgrade ran a
// configuration pass.
bool CStateWork::ServeUpdate()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Infomation][CStateWork::Work] Enter hostsync Upgrade.");
    if (checkUmdfPathFlz())
        return ConfigSrvUpgrade();
    // No package lies in the folder: one queued path is popped and dropped, so the count just
    // taken still matches the queue.
    std::string dropped;
    GetUpdatePacket(dropped);
    log->WriteLog(2, "[Infomation][CStateWork::Work] No umdf-FLz exist, skip this Event.");
    return false;
}

void CStateWork::AddUpdatePacket(std::string path)
{
    QueuePath(path, false);
}

bool CStateWork::AddUpdatePacketOnce(const std::string& path)
{
    return QueuePath(path, true);
}

bool CStateWork::QueuePath(const std::string& path, bool once)
{
    {
        CritSecLock hold(&m_csQueue);
        // Paths name files of one folder, whose names Windows compares without letter case.
        if (once && std::any_of(m_listPacket.begin(), m_listPacket.end(), [&path](const std::string& queued) {
                return _stricmp(queued.c_str(), path.c_str()) == 0;
            }))
            return false;
        m_listPacket.push_back(path);
    }

    if (!ReleaseSemaphore(m_hEvents[UPDATE_EVENT].get(), 1, nullptr)) {
        // No count for the path (the semaphore is full or missing): take one copy of it off the
        // queue again, so queued paths and counts stay in step.
        DWORD error = GetLastError();
        {
            CritSecLock hold(&m_csQueue);
            // Searches from the back so the copy just pushed is the one removed.
            // std::next(last).base() turns the reverse iterator into the forward iterator of that
            // same element.
            auto last = std::find(m_listPacket.rbegin(), m_listPacket.rend(), path);
            if (last != m_listPacket.rend())
                m_listPacket.erase(std::next(last).base());
        }
        GetLogInstance()->WriteLog(0, "[Fail][CStateWork::AddUpdatePacket] ReleaseSemaphore Fail, drop %s. LastError %d",
                                   path.c_str(), (int)error);
        return false;
    }
    return true;
}

// Returns how many paths were newly queued. A failed search yields no paths and so 0, and paths
// already queued are not counted.
int CStateWork::QueueUmdfPackages()
{
    std::vector<std::string> packages;
    DWORD error = 0;
    FindUmdfPackages(&packages, &error);
    int queued = 0;
    for (const std::string& path : packages) {
        if (AddUpdatePacketOnce(path)) {
            GetLogInstance()->WriteLog(0, "[Information][CStateWork::QueueUmdfPackages] %s was not queued, queue it.",
                                       path.c_str());
            ++queued;
        }
    }
    return queued;
}

// Leaves out untouched when the queue is empty; callers pass an empty string, so an empty result
// means nothing was queued.
void CStateWork::GetUpdatePacket(std::string& out)
{
    CritSecLock hold(&m_csQueue);
    if (!m_listPacket.empty()) {
        out = m_listPacket.front();
        m_listPacket.pop_front();
    }
}

void CStateWork::SetRestartEvent()
{
    SetEvent(m_hEvents[RESTART_EVENT].get());
}

// Reads the strategy name from the OEM configuration into a 260-byte buffer, then creates and runs
// that strategy. The result is always 1.
int CStateWork::RunConfig()
{
    CGlobalEnv env;
    char strategyName[260] = {0};
    GetOemConfigString("ALG_STRATESY", strategyName, sizeof(strategyName), env.GetNxConfigIni().c_str());
    CStrategyInterface* strategy = CreateStrategy(strategyName);
    RunStrategy(strategy);
    return 1;
}

// Returns true only when a configuration pass ran here, either after the package was applied or as
// a pass that had been waiting. Paths that fail before the open are not queued again; m_deferred
// decides whether they come back.
bool CStateWork::ConfigSrvUpgrade()
{
    IGlobalTools::ILogEx* log = GetLogInstance();

    std::string path;
    // An empty path means nothing was queued, and each check below is skipped for it.
    GetUpdatePacket(path);
    // A package left alone past its bound waits for its next change.
    if (!path.empty() && StillLeftAlone(path)) {
        log->WriteLog(2, "[Infomation][CStateWork::ConfigSrvUpgrade] %s is left for its next change, not tried.",
                      path.c_str());
        return false;
    }
    // A package still being written is not opened yet.
    if (!path.empty() && !Settled(path))
        return false;
    // A package already known to be held is looked at without the failed open's lines: its hold
    // was logged once, whatever brings it here again (its timer, a pass request, a new scan).
    auto known = m_deferred.find(DeferKey(path));
    if (!path.empty() && known != m_deferred.end() && known->second.heldSince != 0 && IsHeldByAnother(path)) {
        DeferWhileHeld(path);
        return false;
    }
    CPacketUpdate update(path);
    // Hands the update StopAsked, with this instance, as its stop check.
    update.SetStopCheck(&CStateWork::StopAsked, this);
    // Only sharing and lock violations lead to a timed look; any other open error drops the path,
    // which is already off the queue.
    if (update.TryOpenFile() == 0) {
        log->WriteLog(0, "[Fail][CStateWork::ConfigSrvUpgrade] TryOpenFile Exclusive open file Fail. ");
        DWORD error = update.GetOpenError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            DeferWhileHeld(path);
        return false;
    }
    // A successful open ends the hold, so a later hold is logged again as new.
    auto held = m_deferred.find(DeferKey(path));
    if (held != m_deferred.end())
        held->second.heldSince = 0;
    log->WriteLog(0, "[Information][CStateWork::ConfigSrvUpgrade] TryOpenFile Exclusive open file success .");

    int previous = update.CheckPreConfigData();
    log->WriteLog(0, "[Information][CStateWork::ConfigSrvUpgrade] Check previous ConfigData exist = %s ",
                  previous ? "TRUE" : "FALSE");

    update.FirmwarePacketUpdate();
    const CPacketUpdate::Result& result = update.GetResult();
    // Applied and Partial fall through to the configuration pass. Lasting and Passing return what
    // a waiting pass did. Stopped leaves both the package and its entry as they are.
    switch (result.outcome) {
    case CPacketUpdate::Outcome::Applied:
        EndKept(path, "applied");
        log->WriteLog(0, "[Information][CStateWork::ConfigSrvUpgrade] Config Packet update success,begin upgrade. ");
        break;
    case CPacketUpdate::Outcome::Partial:
        EndKept(path, "applied in part");
        log->WriteLog(0, "[Error][CStateWork::ConfigSrvUpgrade] %s applied in part, %d item(s) refused or damaged, "
                         "removed.", path.c_str(), result.refused);
        break;
    case CPacketUpdate::Outcome::Lasting:
        EndKept(path, "failed");
        log->WriteLog(0, "[Error][CStateWork::ConfigSrvUpgrade] %s failed, %s, removed.", path.c_str(),
                      result.reason.c_str());
        // The entry is dropped before any re-queue, so a rewritten file starts over with fresh
        // retry and settle data.
        Forget(path);
        // Nothing was applied: no pass for it, unless a pass request waited for this verdict.
        if (!update.DeleteUmdfFlz())
            AddUpdatePacket(path);
        return ServeWaitingPass(false);
    case CPacketUpdate::Outcome::Passing:
        // Keeps the package for a timed retry, or leaves it alone once its bound has passed.
        KeepAfterFailure(path, result.reason, result.tablesReplaced);
        return ServeWaitingPass(false);
    case CPacketUpdate::Outcome::Stopped:
        log->WriteLog(0, "[Information][CStateWork::ConfigSrvUpgrade] %s not applied whole, the service stops, kept.",
                      path.c_str());
        return false;
    }
    // Applied or applied in part: the package's retry and hold data end here.
    Forget(path);

    RunConfig();
    // The pass just ran, so a pass that was waiting only has its flag cleared here.
    ServeWaitingPass(true);
    log->WriteLog(2, "[Infomation][CStateWork::ConfigSrvUpgrade] ConfigSrvUpgrade(download) OK, DeletePreBkPath. ");
    update.DeletePreBkPath();

    if (!update.DeleteUmdfFlz()) {
        // Rewritten or replaced since it was opened: what lies there now was not applied.
        log->WriteLog(0, "[Information][CStateWork::ConfigSrvUpgrade] %s changed during its update, queue it again.",
                      path.c_str());
        AddUpdatePacket(path);
    }
    // Waits two seconds through m_pfnSleep before returning to the loop.
    m_pfnSleep(2000);
    log->WriteLog(2, "[Infomation][CStateWork::ConfigSrvUpgrade] Delete UmdfFlz after config updated success. \r\n");
    return true;
}

// Lowercases byte by byte, with the cast keeping bytes above 127 valid for tolower, so paths that
// differ only in ASCII case share one entry, as in the queue's _stricmp check.
std::string CStateWork::DeferKey(const std::string& path)
{
    std::string key = path;
    for (char& c : key)
        c = (char)tolower((unsigned char)c);
    return key;
}

// Returns milliseconds until the next try. The pause doubles from retryFirstMs up to retryMostMs;
// with 1000 and 8000 it runs 1000, 2000, 4000, 8000, 8000. Comparing against half the bound before
// doubling keeps the product from overflowing.
DWORD CStateWork::DeferAfterFailure(const std::string& path)
{
    Deferred& entry = m_deferred[DeferKey(path)];
    entry.path = path;
    if (entry.pause == 0)
        entry.pause = m_times.retryFirstMs;
    else
        entry.pause = entry.pause > m_times.retryMostMs / 2 ? m_times.retryMostMs : entry.pause * 2;
    // Holds the pause between 1 ms and the bound, even for zero settings or a first pause above
    // the bound.
    entry.pause = std::min(std::max<DWORD>(entry.pause, 1), std::max<DWORD>(m_times.retryMostMs, 1));
    const ULONGLONG now = GetTickCount64();
    entry.due = now + entry.pause;
    // The last try falls on the bound itself.
    if (entry.keptSince != 0 && entry.due > entry.keptSince + m_times.heldMostMs)
        entry.due = std::max(now + 1, entry.keptSince + m_times.heldMostMs);
    return static_cast<DWORD>(entry.due - now);
}

// Counts tries per package and in m_keptTries. A try whose time since keptSince reaches heldMostMs
// leaves the package alone instead of scheduling another try.
void CStateWork::KeepAfterFailure(const std::string& path, const std::string& reason, bool tablesInPart)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    Deferred& entry = m_deferred[DeferKey(path)];
    entry.path = path;
    const ULONGLONG now = GetTickCount64();
    if (entry.keptSince == 0) {
        entry.keptSince = now;
        entry.keptReason.clear();
        entry.keptTries = 0;
    }
    ++entry.keptTries;
    ++m_keptTries;
    // Tables a try left in place stay so until the package is decided: a later try that puts
    // back what it replaced does not undo an earlier one.
    const bool begins = entry.keptReason != reason || (tablesInPart && !entry.tablesInPart);
    entry.tablesInPart = entry.tablesInPart || tablesInPart;
    if (now - entry.keptSince >= m_times.heldMostMs) {
        log->WriteLog(0, "[Error][CStateWork::ConfigSrvUpgrade] %s still not applied after %u ms and %d tries, %s, "
                         "left for its next change%s.",
                      path.c_str(), (unsigned)(now - entry.keptSince), entry.keptTries, reason.c_str(),
                      entry.tablesInPart ? "; part of its tables stay in place" : "");
        LeaveAlone(entry);
        return;
    }
    DWORD pause = DeferAfterFailure(path);
    // One line when a condition begins; the tries while it lasts say nothing more.
    if (!begins)
        return;
    // Only updated when a line is logged, so keptReason names the condition as it was last
    // reported.
    entry.keptReason = reason;
    log->WriteLog(0, "[Error][CStateWork::ConfigSrvUpgrade] %s not applied, %s, kept, tried again in %u ms.",
                  path.c_str(), reason.c_str(), (unsigned)pause);
    if (entry.tablesInPart)
        log->WriteLog(0, "[Error][CStateWork::ConfigSrvUpgrade] %s left part of its tables in place, configuration "
                         "passes wait for its verdict for at most %u ms.",
                      path.c_str(), (unsigned)m_times.heldMostMs);
}

// Logs only for a kept package; the count adds one for the try that brought the verdict.
void CStateWork::EndKept(const std::string& path, const char* verdict)
{
    auto found = m_deferred.find(DeferKey(path));
    if (found == m_deferred.end() || found->second.keptSince == 0)
        return;
    const Deferred& entry = found->second;
    GetLogInstance()->WriteLog(0, "[Information][CStateWork::ConfigSrvUpgrade] %s no longer kept (%s): %s after %u ms "
                                  "and %d tries.",
                               path.c_str(), entry.keptReason.c_str(), verdict,
                               (unsigned)(GetTickCount64() - entry.keptSince), entry.keptTries + 1);
}

// Keeps the entry, with due cleared, so neither UntilNextTry nor QueueDueTries schedules it, and
// with keptSince and tablesInPart cleared, so it no longer holds passes back.
void CStateWork::LeaveAlone(Deferred& entry)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    // Size and write time are recorded so StillLeftAlone can tell a change; if they cannot be
    // read, the fields keep whatever they held.
    if (GetFileAttributesExA(entry.path.c_str(), GetFileExInfoStandard, &data)) {
        entry.leftSize = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        entry.leftWrite = data.ftLastWriteTime;
    }
    entry.leftAlone = true;
    entry.due = 0;
    entry.heldSince = 0;
    entry.keptSince = 0;
    entry.tablesInPart = false;
}

// True only while the file has the recorded size and write time. Otherwise the whole entry, with
// its settle data, is erased, so the package is tried afresh.
bool CStateWork::StillLeftAlone(const std::string& path)
{
    auto found = m_deferred.find(DeferKey(path));
    if (found == m_deferred.end() || !found->second.leftAlone)
        return false;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        const ULONGLONG size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        if (size == found->second.leftSize && CompareFileTime(&data.ftLastWriteTime, &found->second.leftWrite) == 0)
            return true;
    }
    // Changed, or no longer readable: a package of its own now, the open tells.
    m_deferred.erase(found);
    return false;
}

// Returns the path of a kept package that left tables in part and still exists, or an empty string
// when there is none.
std::string CStateWork::PackageWithTablesInPart() const
{
    for (const auto& item : m_deferred) {
        const Deferred& entry = item.second;
        if (entry.keptSince != 0 && entry.tablesInPart && !entry.leftAlone &&
            GetFileAttributesA(entry.path.c_str()) != INVALID_FILE_ATTRIBUTES)
            return entry.path;
    }
    return std::string();
}

// Returns true when the pass ran. m_passWaiting makes the waiting line appear once per waiting
// period.
bool CStateWork::RunConfigUnlessHeldBack()
{
    const std::string waitFor = PackageWithTablesInPart();
    if (!waitFor.empty()) {
        if (!m_passWaiting)
            GetLogInstance()->WriteLog(0, "[Information][CStateWork::Work] A configuration pass waits for the verdict "
                                          "of %s, which left part of its tables in place.",
                                       waitFor.c_str());
        m_passWaiting = true;
        return false;
    }
    RunConfig();
    return true;
}

// Returns true only when it ran the pass itself. Nothing happens while no pass waits or while some
// package still holds passes back.
bool CStateWork::ServeWaitingPass(bool passRan)
{
    if (!m_passWaiting || !PackageWithTablesInPart().empty())
        return false;
    m_passWaiting = false;
    IGlobalTools::ILogEx* log = GetLogInstance();
    if (passRan) {
        log->WriteLog(0, "[Information][CStateWork::Work] The configuration pass that waited ran with the package's "
                         "verdict.");
        return false;
    }
    log->WriteLog(0, "[Information][CStateWork::Work] The configuration pass that waited for a package's verdict "
                     "runs now.");
    RunConfig();
    return true;
}

// Logs only at the start of a hold. The next look is at least 1 ms ahead, so a zero setting cannot
// make it due at once.
void CStateWork::DeferWhileHeld(const std::string& path)
{
    Deferred& entry = m_deferred[DeferKey(path)];
    entry.path = path;
    ULONGLONG now = GetTickCount64();
    if (entry.heldSince == 0) {
        entry.heldSince = now;
        GetLogInstance()->WriteLog(0, "[Error][CStateWork::ConfigSrvUpgrade] %s is held by another process, looked at "
                                      "again every %u ms for at most %u ms.",
                                   path.c_str(), (unsigned)m_times.heldRetryMs, (unsigned)m_times.heldMostMs);
    }
    entry.due = now + std::max<DWORD>(m_times.heldRetryMs, 1);
}

// Share mode 0 fails if any other handle is open on the file; a successful probe is closed right
// away by its holder. Other errors, such as a missing file, count as not held.
bool CStateWork::IsHeldByAnother(const std::string& path)
{
    // The same test as the update's: an open that shares nothing.
    UniqueFileHandle probe(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (probe)
        return false;
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Returns true when the package should be queued: free, or failing for another reason. Past
// heldMostMs since heldSince it sets leave; otherwise it reschedules the next look.
bool CStateWork::HeldLookDue(Deferred& entry, ULONGLONG now, bool* leave)
{
    ++m_heldLooks;
    if (!IsHeldByAnother(entry.path))
        return true;   // free, or another fault: the update tells
    if (now - entry.heldSince >= m_times.heldMostMs) {
        GetLogInstance()->WriteLog(0, "[Error][CStateWork::QueueDueTries] %s still held by another process after %u ms, "
                                      "left for its next change.",
                                   entry.path.c_str(), (unsigned)m_times.heldMostMs);
        *leave = true;
        return false;
    }
    entry.due = now + std::max<DWORD>(m_times.heldRetryMs, 1);
    return false;
}

// True on first sight or on any change in size or write time; seenAt then marks when the last
// change was seen.
bool CStateWork::Observe(Deferred& entry, const WIN32_FILE_ATTRIBUTE_DATA& data, ULONGLONG now)
{
    ULONGLONG size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    bool changed = !entry.seen || entry.size != size || CompareFileTime(&entry.lastWrite, &data.ftLastWriteTime) != 0;
    if (changed) {
        entry.seen = true;
        entry.size = size;
        entry.lastWrite = data.ftLastWriteTime;
        entry.seenAt = now;
    }
    return changed;
}

// A zero settleMs turns the check off. With settleMs 2000, a file first seen at 5000 is due at
// 7000; unchanged then, it passes, and a change seen at 6000 would move it to 8000.
bool CStateWork::Settled(const std::string& path)
{
    if (m_times.settleMs == 0)
        return true;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return true;   // gone or unreadable: the open tells
    Deferred& entry = m_deferred[DeferKey(path)];
    entry.path = path;
    ULONGLONG now = GetTickCount64();
    bool first = !entry.seen;
    Observe(entry, data, now);
    if (now - entry.seenAt >= m_times.settleMs)
        return true;
    entry.due = entry.seenAt + m_times.settleMs;
    if (first)
        GetLogInstance()->WriteLog(2, "[Infomation][CStateWork::ConfigSrvUpgrade] %s changed in the last %u ms, "
                                      "opened once it holds still.",
                                   path.c_str(), (unsigned)m_times.settleMs);
    return false;
}

void CStateWork::Forget(const std::string& path)
{
    m_deferred.erase(DeferKey(path));
}

// A due of zero means not scheduled. The wait is capped below INFINITE so a far due time is never
// read as waiting forever.
DWORD CStateWork::UntilNextTry() const
{
    ULONGLONG next = 0;
    for (const auto& item : m_deferred) {
        if (item.second.due != 0 && (next == 0 || item.second.due < next))
            next = item.second.due;
    }
    if (next == 0)
        return INFINITE;
    ULONGLONG now = GetTickCount64();
    if (next <= now)
        return 0;
    ULONGLONG wait = next - now;
    return wait >= INFINITE ? INFINITE - 1 : (DWORD)wait;
}

// Runs when the wait times out. It queues each due package that still exists, is settled and is
// not held, and may also run a waiting pass.
void CStateWork::QueueDueTries()
{
    ULONGLONG now = GetTickCount64();
    for (auto it = m_deferred.begin(); it != m_deferred.end();) {
        Deferred& entry = it->second;
        if (entry.due == 0 || entry.due > now) {
            ++it;
            continue;
        }
        // Cleared first, so an entry is not queued again at every timeout unless a check below
        // reschedules it.
        entry.due = 0;
        if (GetFileAttributesA(entry.path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            // Gone meanwhile: nothing to try.
            it = m_deferred.erase(it);
            continue;
        }
        if (m_times.settleMs != 0 && entry.seen) {
            // Changed since the last look: looked at again after the settle time.
            WIN32_FILE_ATTRIBUTE_DATA data = {};
            // If the attributes cannot be read, the entry falls through to the held check and is
            // queued.
            if (GetFileAttributesExA(entry.path.c_str(), GetFileExInfoStandard, &data) &&
                (Observe(entry, data, now) || now - entry.seenAt < m_times.settleMs)) {
                entry.due = entry.seenAt + m_times.settleMs;
                ++it;
                continue;
            }
        }
        if (entry.heldSince != 0) {
            bool leave = false;
            if (!HeldLookDue(entry, now, &leave)) {
                if (leave)
                    LeaveAlone(entry);
                ++it;
                continue;
            }
        }
        // Once-only, so a path that is already queued is not counted twice.
        AddUpdatePacketOnce(entry.path);
        ++it;
    }
    // A package that held a pass back may be gone meanwhile.
    ServeWaitingPass(false);
}

// A failed search is logged and counts as no package.
bool CStateWork::checkUmdfPathFlz()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    std::vector<std::string> packages;
    DWORD error = 0;
    if (!FindUmdfPackages(&packages, &error)) {
        log->WriteLog(0, "[Error][CStateWork::checkUmdfPathFlz]FindFirstFileA fail code=%d", (int)error);
        return false;
    }
    for (const std::string& path : packages)
        log->WriteLog(0, "[Information][CStateWork::checkUmdfPathFlz] Find %s in UmdfPath.", path.c_str());
    return !packages.empty();
}

// Appends to paths without clearing it and returns false only when the search cannot start. The
// folder must end with a separator, since names are added to it directly. Any top-level file whose
// lowercased name contains ".flz" anywhere matches, for example "x.flz.part", and its path uses
// that lowercased name.
bool CStateWork::FindUmdfPackages(std::vector<std::string>* paths, DWORD* error)
{
    std::string folder = CGlobalEnv::GetInstance()->GetUmdfPath();
    std::string pattern = folder + "*.*";
    WIN32_FIND_DATAA data;
    UniqueFindHandle find(FindFirstFileA(pattern.c_str(), &data));
    if (!find) {
        *error = GetLastError();
        return false;
    }

    do {
        if (strcmp(data.cFileName, ".") == 0 || strcmp(data.cFileName, "..") == 0)
            continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        // strnlen stays within the name buffer.
        std::string name(data.cFileName, strnlen(data.cFileName, sizeof(data.cFileName)));
        for (char& c : name)
            c = (char)tolower((unsigned char)c);
        if (name.find(".flz") != std::string::npos)
            paths->push_back(folder + name);
    } while (FindNextFileA(find.get(), &data));
    return true;
}

// Only when the folder holds no package does it copy CONFIG_SRV_FLZ.flz from the program's folder
// into the package folder. It returns false in every case.
bool CStateWork::resetBkFlzBack()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info]resetBkFlzBack enter.");

    if (!checkUmdfPathFlz()) {
        // The program's folder; a module path cut at the buffer's end would name an ancestor.
        std::string folder;
        CGlobalFunc::GetRunDir(folder);
        if (folder.empty()) {
            log->WriteLog(0, "[Error]resetBkFlzBack fail, the program's folder is unknown.");
            log->WriteLog(2, "[Info]resetBkFlzBack done.");
            return false;
        }
        std::string source = folder + "CONFIG_SRV_FLZ.flz";
        std::string target = CGlobalEnv::GetInstance()->GetUmdfPath();
        log->WriteLog(2, "[Info] Copy bk-flz=%s. DesPath=%s", source.c_str(), target.c_str());

        // Source and target lists end with two zero bytes.
        std::vector<char> from(source.begin(), source.end());
        from.push_back('\0');
        from.push_back('\0');
        std::vector<char> to(target.begin(), target.end());
        to.push_back('\0');
        to.push_back('\0');
        SHFILEOPSTRUCTA operation = {};
        operation.wFunc = FO_COPY;
        operation.pFrom = from.data();
        operation.pTo = to.data();
        operation.fFlags = 0x0614;
        // SHFileOperationA returns nonzero on failure; the code is only logged.
        int result = SHFileOperationA(&operation);
        if (result != 0)
            log->WriteLog(2, "[Error]resetBkFlzBack fail,error:%d", result);
        else
            log->WriteLog(2, "[Info]resetBkFlzBack OK...wait update flow.");
    }

    log->WriteLog(2, "[Info]resetBkFlzBack done.");
    return false;
}
