// A job handed to the queue or the pool while its Start is under way must be announced like any
// other. The race is made to happen every time: the pushing thread is let in only once Start
// has made its semaphore, and is held at its lock until Start has returned.
#include "tools/IGlobalTools.h"
#include "tests/support/ImportHook.h"
#include "tools/tests/TestJob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <utility>

namespace {

struct StartRace {
    DWORD pusherThread = 0;
    bool pusherHeld = false;
    bool semaphoreMade = false;
    HANDLE pushNow = nullptr;   // Start has made its semaphore: the pusher may push
    HANDLE atLock = nullptr;    // the pusher is at its first lock
    HANDLE startDone = nullptr; // Start has returned
    // A thread held inside the lock's replacement until the test lets it go (0: none).
    DWORD lateThread = 0;
    HANDLE lateInside = nullptr;
    HANDLE lateGo = nullptr;
};
StartRace g_race;

// The system's own functions, for the whole life of the process. Every thread of the program
// goes through the replacements while the hooks are in, the queue's and the pool's threads
// among them: such a thread can still be inside a replacement when the hooks are gone and their
// objects with them, so a replacement never reaches the original through its hook.
template <typename Function>
Function Kernel32(const char* name)
{
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}
const auto g_realEnter = Kernel32<decltype(&EnterCriticalSection)>("EnterCriticalSection");
const auto g_realCreateSemaphore = Kernel32<decltype(&CreateSemaphoreA)>("CreateSemaphoreA");

void WINAPI EnterHeldForThePusher(LPCRITICAL_SECTION section)
{
    const DWORD self = GetCurrentThreadId();
    if (self == g_race.pusherThread && !g_race.pusherHeld) {
        g_race.pusherHeld = true;
        SetEvent(g_race.atLock);
        WaitForSingleObject(g_race.startDone, 60000);
    }
    if (self == g_race.lateThread) {
        SetEvent(g_race.lateInside);
        WaitForSingleObject(g_race.lateGo, 60000);
    }
    g_realEnter(section);
}

HANDLE WINAPI SemaphoreThenPush(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum,
                                LPCSTR name)
{
    HANDLE made = g_realCreateSemaphore(attributes, initial, maximum, name);
    if (!g_race.semaphoreMade) {
        g_race.semaphoreMade = true;
        SetEvent(g_race.pushNow);
        WaitForSingleObject(g_race.atLock, 60000);
    }
    return made;
}

struct Pusher {
    std::function<bool()> push;
    bool accepted = false;
};

DWORD WINAPI PushWhenLetIn(LPVOID param)
{
    auto* pusher = static_cast<Pusher*>(param);
    WaitForSingleObject(g_race.pushNow, 60000);
    pusher->accepted = pusher->push();
    return 0;
}

// Runs `start` while a second thread pushes `job` with `push` as described above; true when the
// push was accepted.
bool PushDuringStart(const std::function<void()>& start, const std::function<bool()>& push)
{
    g_race = StartRace();
    g_race.pushNow = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_race.atLock = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_race.startDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    Pusher pusher{push};
    HANDLE thread = nullptr;
    {
        ImportHook enter("kernel32.dll", "EnterCriticalSection",
                         reinterpret_cast<void*>(&EnterHeldForThePusher));
        ImportHook semaphore("kernel32.dll", "CreateSemaphoreA",
                             reinterpret_cast<void*>(&SemaphoreThenPush));
        EXPECT_TRUE(enter.Installed());
        EXPECT_TRUE(semaphore.Installed());
        thread = CreateThread(nullptr, 0, PushWhenLetIn, &pusher, 0, &g_race.pusherThread);
        EXPECT_NE(nullptr, thread);
        start();
        SetEvent(g_race.startDone);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 60000));
        EXPECT_TRUE(g_race.pusherHeld);
    }
    CloseHandle(thread);
    for (HANDLE event : {g_race.pushNow, g_race.atLock, g_race.startDone})
        CloseHandle(event);
    return pusher.accepted;
}

// Overwrites a good stretch of this thread's stack below the caller, where the frames of the
// functions it called before lay.
__attribute__((noinline)) void OverwriteStackBelow()
{
    volatile unsigned char scratch[64 * 1024];
    for (size_t i = 0; i < sizeof(scratch); ++i)
        scratch[i] = 0xCC;
}

void* NewToolObject(const GUID& iid)
{
    void* object = nullptr;
    EXPECT_EQ(1, GetToolObject(iid, &object));
    return object;
}

TEST(JobStartRace, QueueAnnouncesAJobPushedWhileItStarts)
{
    auto* queue = static_cast<IGlobalTools::IThreadQueue*>(NewToolObject(IID_IThreadQueue));
    ASSERT_NE(nullptr, queue);
    Gate ran;
    TestJob job([&] { ran.Open(); });

    const bool accepted = PushDuringStart([&] { EXPECT_TRUE(queue->Start()); },
                                          [&] { return queue->PushJob(&job); });
    ASSERT_TRUE(accepted);
    // The limit only keeps a job that was never announced from hanging the test.
    EXPECT_TRUE(ran.Wait(20000));
    queue->Stop();
    queue->Release();
    ExpectCounts({&job}, 1, 1);
}

TEST(JobStartRace, PoolAnnouncesAJobAddedWhileItStarts)
{
    auto* pool = static_cast<IGlobalTools::IThreadPools*>(NewToolObject(IID_IThreadPools));
    ASSERT_NE(nullptr, pool);
    Gate ran;
    TestJob job([&] { ran.Open(); });

    const bool accepted = PushDuringStart([&] { EXPECT_EQ(1, pool->Start()); },
                                          [&] { return pool->AddJob(&job); });
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(ran.Wait(20000));
    pool->Stop();
    pool->Release();
    ExpectCounts({&job}, 1, 1);
}

// A thread that entered the lock's replacement while the hooks were in and goes on after they
// have gone (with the frame that held them overwritten) still reaches the real lock.
TEST(JobStartRace, AThreadStillInsideAReplacementAfterTheRaceReachesTheRealLock)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    HANDLE lateInside = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE lateGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE pushedJobRan = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> lockTaken{false};
    HANDLE late = nullptr;
    auto* queue = static_cast<IGlobalTools::IThreadQueue*>(NewToolObject(IID_IThreadQueue));
    ASSERT_NE(nullptr, queue);
    TestJob job([&] { SetEvent(pushedJobRan); });

    const bool accepted = PushDuringStart(
        [&] {
            g_race.lateInside = lateInside;
            g_race.lateGo = lateGo;
            late = CreateThread(
                nullptr, 0,
                [](LPVOID param) -> DWORD {
                    auto* args = static_cast<std::pair<CRITICAL_SECTION*, std::atomic<bool>*>*>(param);
                    EnterCriticalSection(args->first);
                    args->second->store(true);
                    LeaveCriticalSection(args->first);
                    delete args;
                    return 0;
                },
                new std::pair<CRITICAL_SECTION*, std::atomic<bool>*>(&section, &lockTaken), CREATE_SUSPENDED,
                &g_race.lateThread);
            ResumeThread(late);
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(lateInside, 60000));
            EXPECT_TRUE(queue->Start());
        },
        [&] { return queue->PushJob(&job); });
    OverwriteStackBelow();
    SetEvent(lateGo);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(late, 60000));
    EXPECT_TRUE(lockTaken.load());
    EXPECT_TRUE(accepted);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pushedJobRan, 20000));
    queue->Stop();
    queue->Release();
    g_race.lateThread = 0;
    for (HANDLE handle : {late, lateInside, lateGo, pushedJobRan})
        CloseHandle(handle);
    DeleteCriticalSection(&section);
}

} // namespace
