#include "tools/IGlobalTools.h"
#include "tests/support/ImportHook.h"
#include "tools/tests/TestJob.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

IGlobalTools::IThreadPools* NewPool()
{
    void* object = nullptr;
    EXPECT_EQ(1, GetToolObject(IID_IThreadPools, &object));
    return static_cast<IGlobalTools::IThreadPools*>(object);
}

// Sends this process's standard output to a file for as long as it lives.
class StdoutCapture {
public:
    explicit StdoutCapture(const std::string& path) : path_(path)
    {
        std::fflush(stdout);
        saved_ = _dup(_fileno(stdout));
        int file = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, 0644);
        _dup2(file, _fileno(stdout));
        _close(file);
    }
    ~StdoutCapture() { Restore(); }

    // Ends the capture and gives what was written, read back in text mode.
    std::string Finish()
    {
        Restore();
        std::ifstream in(path_);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        DeleteFileA(path_.c_str());
        return text;
    }

private:
    void Restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        _dup2(saved_, _fileno(stdout));
        _close(saved_);
        saved_ = -1;
    }

    std::string path_;
    int saved_ = -1;
};

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

const char kNoFreeWorker[] = "get free thread fail \r\n";
const char kNewWorker[] = "get free thread fail, new a thread to execute job \r\n";

} // namespace

TEST(CThreadPools, StartsTwicePlusTwoWorkersPerProcessorAndGrowsByOne)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const int workers = 2 * static_cast<int>(info.dwNumberOfProcessors) + 2;

    StdoutCapture capture("tools_pool_stdout.txt");
    IGlobalTools::IThreadPools* pool = NewPool();
    ASSERT_EQ(1, pool->Start());

    std::mutex lock;
    std::set<DWORD> threads;
    std::atomic<int> running{0};
    Gate allBusy, oneMore, proceed;
    auto body = [&] {
        {
            std::lock_guard<std::mutex> guard(lock);
            threads.insert(GetCurrentThreadId());
        }
        int now = running.fetch_add(1) + 1;
        if (now == workers)
            allBusy.Open();
        if (now == workers + 1)
            oneMore.Open();
        proceed.Wait();
    };
    std::deque<TestJob> jobs;
    for (int i = 0; i < workers; ++i) {
        jobs.emplace_back(body);
        ASSERT_TRUE(pool->AddJob(&jobs.back()));
    }
    ASSERT_TRUE(allBusy.Wait());
    std::fflush(stdout);
    bool quietWhileWorkersFree = true;
    {
        std::ifstream in("tools_pool_stdout.txt");
        std::string sofar((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        quietWhileWorkersFree = sofar.empty();
    }

    // Every worker is busy: the next job waits 300 ms, then gets a new worker of its own.
    jobs.emplace_back(body);
    ASSERT_TRUE(pool->AddJob(&jobs.back()));
    bool grown = oneMore.Wait();
    proceed.Open();
    EXPECT_EQ(1, pool->Stop());
    pool->Release();
    std::string output = capture.Finish();

    ASSERT_TRUE(grown);
    EXPECT_TRUE(quietWhileWorkersFree);
    EXPECT_EQ(static_cast<size_t>(workers + 1), threads.size());
    EXPECT_EQ(1u, Count(output, kNoFreeWorker)) << output;
    EXPECT_EQ(1u, Count(output, kNewWorker)) << output;
    EXPECT_LT(output.find(kNoFreeWorker), output.find(kNewWorker));
    for (TestJob& job : jobs) {
        EXPECT_EQ(1, job.runs.load());
        EXPECT_EQ(1, job.releases.load());
    }
}

TEST(CThreadPools, RacingStopReleasesEveryAcceptedJobOnce)
{
    StdoutCapture capture("tools_pool_race_stdout.txt");
    IGlobalTools::IThreadPools* pool = NewPool();
    ASSERT_EQ(1, pool->Start());

    const int total = 1000;
    std::deque<TestJob> jobs;
    for (int i = 0; i < total; ++i)
        jobs.emplace_back([] { Sleep(1); });
    std::vector<char> accepted(total, 0);
    std::atomic<int> acceptedCount{0};
    std::thread adder([&] {
        for (int i = 0; i < total; ++i) {
            accepted[i] = pool->AddJob(&jobs[i]) ? 1 : 0;
            if (accepted[i])
                acceptedCount.fetch_add(1);
        }
    });
    while (acceptedCount.load() < 200)
        Sleep(0);
    EXPECT_EQ(1, pool->Stop());
    adder.join();
    pool->Release();
    capture.Finish();

    int refused = 0;
    for (int i = 0; i < total; ++i) {
        if (accepted[i]) {
            EXPECT_EQ(1, jobs[i].releases.load()) << i;
            EXPECT_LE(jobs[i].runs.load(), 1) << i;
        } else {
            ++refused;
            EXPECT_EQ(0, jobs[i].releases.load()) << i;
            EXPECT_EQ(0, jobs[i].runs.load()) << i;
        }
    }
    EXPECT_GE(acceptedCount.load(), 200);
    EXPECT_EQ(total, acceptedCount.load() + refused);
}

TEST(CThreadPools, StopWaitsForARunningJobThatEndsDuringTheStop)
{
    IGlobalTools::IThreadPools* pool = NewPool();
    ASSERT_EQ(1, pool->Start());
    Gate started, proceed, stopped;
    TestJob running([&] { started.Open(); proceed.Wait(); });
    ASSERT_TRUE(pool->AddJob(&running));
    ASSERT_TRUE(started.Wait());

    std::thread stopper([&] { pool->Stop(); stopped.Open(); });
    // The pool refuses jobs once the stop is under way; only then let the job end, so the worker
    // hands itself back while Stop waits for it.
    std::deque<TestJob> probes;
    OfferUntilRefused(probes, [&](TestJob* job) { return pool->AddJob(job); });
    proceed.Open();
    bool returned = stopped.Wait();
    if (!returned) {
        stopper.detach();  // Stop hangs: leave it, the test has failed
        FAIL() << "Stop did not return";
    }
    stopper.join();
    pool->Release();
    ExpectCounts({&running}, 1, 1);
    ExpectTakenProbesReleasedOnce(probes);
}

TEST(CThreadPools, RefusesJobsBeforeStartAndAfterStop)
{
    IGlobalTools::IThreadPools* pool = NewPool();
    TestJob early, late;
    EXPECT_FALSE(pool->AddJob(&early));
    ASSERT_EQ(1, pool->Start());
    Gate done;
    TestJob accepted([&] { done.Open(); });
    EXPECT_TRUE(pool->AddJob(&accepted));
    EXPECT_TRUE(done.Wait());
    EXPECT_EQ(1, pool->Stop());
    EXPECT_FALSE(pool->AddJob(&late));
    EXPECT_EQ(1, pool->Stop());
    pool->Release();
    ExpectCounts({&early, &late}, 0, 0);
    ExpectCounts({&accepted}, 1, 1);
}

namespace {

// Replacements for system functions, armed for one thread or one moment. The originals are kept
// here, not reached through a hook object: another thread may still be inside a replacement when
// its hook has gone.
decltype(&ReleaseSemaphore) g_realReleaseSemaphore = nullptr;
std::atomic<DWORD> g_announceFailsOn{0};

BOOL WINAPI AnnounceFailsOnOneThread(HANDLE semaphore, LONG count, LPLONG previous)
{
    if (GetCurrentThreadId() == g_announceFailsOn.load()) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    return g_realReleaseSemaphore(semaphore, count, previous);
}

decltype(&CreateThread) g_realCreateThread = nullptr;
std::atomic<DWORD> g_creatorFreeToGo{0};  // the test thread: its own thread creations go on
HANDLE g_inCreate = nullptr;
HANDLE g_createGo = nullptr;

// The thread that reports each lock it has left (a worker that has handed itself back to the
// pool leaves the lock of the worker lists).
decltype(&LeaveCriticalSection) g_realLeave = nullptr;
std::atomic<DWORD> g_leaverThread{0};
HANDLE g_leftALock = nullptr;

void WINAPI LeaveReported(LPCRITICAL_SECTION section)
{
    g_realLeave(section);
    if (GetCurrentThreadId() == g_leaverThread.load())
        SetEvent(g_leftALock);
}

HANDLE WINAPI CreateThreadHeld(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack,
                               LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags, LPDWORD id)
{
    if (GetCurrentThreadId() != g_creatorFreeToGo.load()) {
        SetEvent(g_inCreate);
        WaitForSingleObject(g_createGo, 60000);
    }
    return g_realCreateThread(attributes, stack, start, param, flags, id);
}

} // namespace

// A job the pool cannot announce is refused: it is neither queued (to be released at Stop) nor
// run, and the pool goes on taking jobs.
TEST(CThreadPools, AddJobThatCannotBeAnnouncedIsRefused)
{
    IGlobalTools::IThreadPools* pool = NewPool();
    ASSERT_EQ(1, pool->Start());
    TestJob refused;
    Gate ran;
    TestJob accepted([&] { ran.Open(); });
    {
        ImportHook hook("kernel32.dll", "ReleaseSemaphore", reinterpret_cast<void*>(&AnnounceFailsOnOneThread));
        ASSERT_TRUE(hook.Installed());
        g_realReleaseSemaphore = hook.Original<decltype(&ReleaseSemaphore)>();
        g_announceFailsOn = GetCurrentThreadId();
        EXPECT_FALSE(pool->AddJob(&refused));
        g_announceFailsOn = 0;
    }
    EXPECT_TRUE(pool->AddJob(&accepted));
    EXPECT_TRUE(ran.Wait());
    EXPECT_EQ(1, pool->Stop());
    pool->Release();
    ExpectCounts({&refused}, 0, 0);
    ExpectCounts({&accepted}, 1, 1);
}

// A job that stops its own pool would wait for its own worker: the call answers 0 and does
// nothing, and the pool goes on with its jobs.
TEST(CThreadPools, StopFromInsideAJobAnswersZero)
{
    IGlobalTools::IThreadPools* pool = NewPool();
    ASSERT_EQ(1, pool->Start());
    Gate stopReturned, laterRan;
    std::atomic<int> insideAnswer{-1};
    TestJob stopping([&] {
        insideAnswer = pool->Stop();
        stopReturned.Open();
    });
    TestJob later([&] { laterRan.Open(); });
    ASSERT_TRUE(pool->AddJob(&stopping));
    const bool returned = stopReturned.Wait(20000);
    ASSERT_TRUE(returned) << "Stop inside a job did not return";
    EXPECT_EQ(0, insideAnswer.load());
    EXPECT_TRUE(pool->AddJob(&later));
    EXPECT_TRUE(laterRan.Wait());
    EXPECT_EQ(1, pool->Stop());
    pool->Release();
    ExpectCounts({&stopping, &later}, 1, 1);
}

// While the dispatcher makes a new worker (here held inside the thread creation), the pool's
// locks are free: a job is added (the queue lock) and a worker that finishes its job hands itself
// back (the worker lists' lock) meanwhile.
TEST(CThreadPools, NewWorkerIsMadeOutsideThePoolsLocks)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const int workers = 2 * static_cast<int>(info.dwNumberOfProcessors) + 2;
    StdoutCapture capture("tools_pool_grow_stdout.txt");
    IGlobalTools::IThreadPools* pool = NewPool();
    ASSERT_EQ(1, pool->Start());

    std::atomic<int> running{0};
    Gate allBusy, proceed, finishOne;
    std::atomic<DWORD> finisher{0};
    auto body = [&](Gate& until) {
        if (running.fetch_add(1) + 1 == workers)
            allBusy.Open();
        until.Wait();
    };
    std::deque<TestJob> jobs;
    for (int i = 0; i < workers; ++i) {
        if (i == 0) {
            jobs.emplace_back([&] {
                finisher = GetCurrentThreadId();
                body(finishOne);
            });
        } else {
            jobs.emplace_back([&] { body(proceed); });
        }
        ASSERT_TRUE(pool->AddJob(&jobs.back()));
    }
    ASSERT_TRUE(allBusy.Wait());

    g_inCreate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_createGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_leftALock = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Gate extraRan;
    TestJob extra([&] { extraRan.Open(); });
    TestJob addedMeanwhile;
    bool addReturned = false;
    {
        ImportHook hook("kernel32.dll", "CreateThread", reinterpret_cast<void*>(&CreateThreadHeld));
        ImportHook leave("kernel32.dll", "LeaveCriticalSection", reinterpret_cast<void*>(&LeaveReported));
        ASSERT_TRUE(hook.Installed());
        ASSERT_TRUE(leave.Installed());
        g_realCreateThread = hook.Original<decltype(&CreateThread)>();
        g_realLeave = leave.Original<decltype(&LeaveCriticalSection)>();
        g_creatorFreeToGo = GetCurrentThreadId();
        ASSERT_TRUE(pool->AddJob(&extra));
        // No worker is free: after its pause the dispatcher makes one.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_inCreate, 60000));

        Gate added;
        std::thread adder([&] {
            addReturned = pool->AddJob(&addedMeanwhile);
            added.Open();
        });
        const bool addedInTime = added.Wait(20000);
        EXPECT_TRUE(addedInTime) << "AddJob waited for the new worker";
        // A busy worker finishes its job: the first lock it leaves afterwards is the one under
        // which it has handed itself back to the pool.
        g_leaverThread = finisher.load();
        finishOne.Open();
        const bool handedBack = WaitForSingleObject(g_leftALock, 20000) == WAIT_OBJECT_0;
        EXPECT_TRUE(handedBack) << "a worker could not hand itself back while the new one was made";
        g_leaverThread = 0;
        SetEvent(g_createGo);
        adder.join();
        proceed.Open();
        EXPECT_TRUE(extraRan.Wait());
    }
    EXPECT_EQ(1, pool->Stop());
    pool->Release();
    capture.Finish();
    CloseHandle(g_inCreate);
    CloseHandle(g_createGo);
    CloseHandle(g_leftALock);

    EXPECT_TRUE(addReturned);
    ExpectCounts({&extra}, 1, 1);
    EXPECT_EQ(1, addedMeanwhile.releases.load());
    for (TestJob& job : jobs)
        EXPECT_EQ(1, job.runs.load());
}
