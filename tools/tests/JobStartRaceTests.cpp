// A job handed to the queue or the pool while its Start is under way must be announced like any
// other. The race is made to happen every time: the pushing thread is let in only once Start
// has made its semaphore, and is held at its lock until Start has returned.
#include "IGlobalTools.h"
#include "ImportHook.h"
#include "TestJob.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

struct StartRace {
    DWORD pusherThread = 0;
    bool pusherHeld = false;
    bool semaphoreMade = false;
    HANDLE pushNow = nullptr;   // Start has made its semaphore: the pusher may push
    HANDLE atLock = nullptr;    // the pusher is at its first lock
    HANDLE startDone = nullptr; // Start has returned
    ImportHook* enterHook = nullptr;
    ImportHook* semaphoreHook = nullptr;
};
StartRace g_race;

void WINAPI EnterHeldForThePusher(LPCRITICAL_SECTION section)
{
    if (GetCurrentThreadId() == g_race.pusherThread && !g_race.pusherHeld) {
        g_race.pusherHeld = true;
        SetEvent(g_race.atLock);
        WaitForSingleObject(g_race.startDone, 60000);
    }
    g_race.enterHook->Original<decltype(&EnterCriticalSection)>()(section);
}

HANDLE WINAPI SemaphoreThenPush(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum,
                                LPCSTR name)
{
    HANDLE made = g_race.semaphoreHook->Original<decltype(&CreateSemaphoreA)>()(attributes, initial,
                                                                                maximum, name);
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
        g_race.enterHook = &enter;
        g_race.semaphoreHook = &semaphore;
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

} // namespace
