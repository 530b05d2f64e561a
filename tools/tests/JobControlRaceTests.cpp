// Start and Stop of one queue or pool called from several threads at once, and jobs that call
// Start or Release while another thread's Stop waits for them. Each race is made to happen every
// time: the test holds a thread at a chosen step (before a new thread runs at all, or at a lock
// that another thread holds) until it lets it go. Every wait is bounded, so a call that hangs
// fails its test instead of hanging the run.
#include "tools/IGlobalTools.h"
#include "tests/support/ImportHook.h"
#include "tools/tests/DeleteWatch.h"
#include "tools/tests/TestJob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

namespace {

// One kind of job-running object as the tests see it.
struct Subject {
    const char* name;
    // A new object, not started; null when the factory failed.
    void* (*make)();
    // Start's answer as a number: the queue's true is 1.
    int (*start)(void* object);
    void (*stop)(void* object);
    bool (*push)(void* object, IGlobalTools::IThreadJob* job);
    void (*release)(void* object);
    // A release asked by a job is carried out on a thread the release makes (the pool), rather
    // than on the worker that ran the job (the queue).
    bool releaseMakesAThread;
};

void PrintTo(const Subject& subject, std::ostream* out)
{
    *out << subject.name;
}

template <typename Interface>
Interface* As(void* object)
{
    return static_cast<Interface*>(object);
}

void* Make(const GUID& iid)
{
    void* object = nullptr;
    return GetToolObject(iid, &object) == 1 ? object : nullptr;
}

using IGlobalTools::IThreadPools;
using IGlobalTools::IThreadQueue;

const Subject kSubjects[] = {
    {"Queue", [] { return Make(IID_IThreadQueue); },
     [](void* queue) { return As<IThreadQueue>(queue)->Start() ? 1 : 0; },
     [](void* queue) { As<IThreadQueue>(queue)->Stop(); },
     [](void* queue, IGlobalTools::IThreadJob* job) { return As<IThreadQueue>(queue)->PushJob(job); },
     [](void* queue) { As<IThreadQueue>(queue)->Release(); }, false},
    {"Pool", [] { return Make(IID_IThreadPools); },
     [](void* pool) { return As<IThreadPools>(pool)->Start(); },
     [](void* pool) { As<IThreadPools>(pool)->Stop(); },
     [](void* pool, IGlobalTools::IThreadJob* job) { return As<IThreadPools>(pool)->AddJob(job); },
     [](void* pool) { As<IThreadPools>(pool)->Release(); }, true},
};

// The system's own functions, for the whole life of the process: a thread can still be inside a
// replacement when its hook has gone.
template <typename Function>
Function Kernel32(const char* name)
{
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}
const auto g_realEnter = Kernel32<decltype(&EnterCriticalSection)>("EnterCriticalSection");
const auto g_realTryEnter = Kernel32<decltype(&TryEnterCriticalSection)>("TryEnterCriticalSection");
const auto g_realCreateThread = Kernel32<decltype(&CreateThread)>("CreateThread");

// What the replacements do, armed by a test.
struct Holds {
    // The next thread that `creator` makes runs through MadeThread: when `holdNewThread` is set it
    // waits for `newThreadGo` before it runs at all; `newThreadEnded` is set once it has run.
    std::atomic<DWORD> creator{0};
    bool holdNewThread = false;
    HANDLE newThreadGo = nullptr;
    HANDLE newThreadEnded = nullptr;
    LPTHREAD_START_ROUTINE madeStart = nullptr;
    LPVOID madeParam = nullptr;
    // The first lock that `lockThread` finds held: the thread sets `atHeldLock`, waits for
    // `heldLockGo` (when set), and only then waits for the lock.
    std::atomic<DWORD> lockThread{0};
    HANDLE atHeldLock = nullptr;
    std::atomic<HANDLE> heldLockGo{nullptr};
};
Holds g_holds;

DWORD WINAPI MadeThread(LPVOID)
{
    if (g_holds.holdNewThread)
        WaitForSingleObject(g_holds.newThreadGo, 60000);
    const DWORD result = g_holds.madeStart(g_holds.madeParam);
    SetEvent(g_holds.newThreadEnded);
    return result;
}

HANDLE WINAPI CreateThreadWatched(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack,
                                  LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags, LPDWORD id)
{
    DWORD self = GetCurrentThreadId();
    if (self != 0 && g_holds.creator.compare_exchange_strong(self, 0)) {
        g_holds.madeStart = start;
        g_holds.madeParam = param;
        return g_realCreateThread(attributes, stack, MadeThread, nullptr, flags, id);
    }
    return g_realCreateThread(attributes, stack, start, param, flags, id);
}

void WINAPI EnterWatched(LPCRITICAL_SECTION section)
{
    DWORD self = GetCurrentThreadId();
    if (self == g_holds.lockThread.load()) {
        if (g_realTryEnter(section))
            return;
        g_holds.lockThread = 0;
        SetEvent(g_holds.atHeldLock);
        if (HANDLE go = g_holds.heldLockGo.load())
            WaitForSingleObject(go, 60000);
    }
    g_realEnter(section);
}

// Both replacements in for the life of a test, nothing armed yet.
class Hooks {
public:
    Hooks()
        : enter_("kernel32.dll", "EnterCriticalSection", reinterpret_cast<void*>(&EnterWatched)),
          create_("kernel32.dll", "CreateThread", reinterpret_cast<void*>(&CreateThreadWatched))
    {
        g_holds.creator = 0;
        g_holds.lockThread = 0;
        g_holds.holdNewThread = false;
        g_holds.heldLockGo = nullptr;
        for (HANDLE* event : {&g_holds.newThreadGo, &g_holds.newThreadEnded, &g_holds.atHeldLock})
            *event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    // The events stay: a thread held by a test that failed may still wait on them.
    ~Hooks() = default;

    bool Installed() const { return enter_.Installed() && create_.Installed(); }

private:
    ImportHook enter_;
    ImportHook create_;
};

// Runs `call` on a thread of its own. With `watchLocks` the thread is the one whose first held
// lock the hooks report.
class Caller {
public:
    explicit Caller(std::function<void()> call, bool watchLocks = false)
        : returned_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          thread_([this, call, watchLocks] {
              if (watchLocks)
                  g_holds.lockThread = GetCurrentThreadId();
              call();
              SetEvent(returned_);
          })
    {
    }
    ~Caller()
    {
        if (WaitForSingleObject(returned_, 0) == WAIT_OBJECT_0) {
            thread_.join();
            CloseHandle(returned_);
        } else {
            thread_.detach();  // it hangs: the test has failed; leave it and its event
        }
    }

    HANDLE ReturnedEvent() const { return returned_; }
    bool Returned(DWORD limit = 30000) const
    {
        return WaitForSingleObject(returned_, limit) == WAIT_OBJECT_0;
    }

private:
    HANDLE returned_;
    std::thread thread_;
};

// Which of two events is set first: 0 or 1, or -1 when neither is within the limit.
int FirstOf(HANDLE first, HANDLE second, DWORD limit = 30000)
{
    const HANDLE both[2] = {first, second};
    const DWORD result = WaitForMultipleObjects(2, both, FALSE, limit);
    return result == WAIT_OBJECT_0 ? 0 : result == WAIT_OBJECT_0 + 1 ? 1 : -1;
}

class JobControlRace : public ::testing::TestWithParam<Subject> {};

// The call a second thread makes while a first thread's Stop waits.
struct SecondCall {
    const char* name;
    bool start;  // Start, else Stop
};
const SecondCall kSecondCalls[] = {{"Stop", false}, {"Start", true}};

void PrintTo(const SecondCall& call, std::ostream* out)
{
    *out << call.name;
}

class JobReleaseRace : public ::testing::TestWithParam<std::tuple<Subject, SecondCall>> {};

// Where the second release of one object comes from.
struct SecondRelease {
    const char* name;
    bool byAnotherJob;  // a second job running beside the first, else the first job once more
};
const SecondRelease kSecondReleases[] = {{"ByAnotherJob", true}, {"TwiceByOneJob", false}};

void PrintTo(const SecondRelease& release, std::ostream* out)
{
    *out << release.name;
}

class JobDoubleRelease : public ::testing::TestWithParam<std::tuple<Subject, SecondRelease>> {};

} // namespace

// A Start on one thread while a Stop on another still waits for the first worker (held here
// before it has read anything of its object) waits for that Stop: it does not hand the old worker
// the new handles, so that later Stops return.
TEST_P(JobControlRace, StartWhileAnotherThreadStopsWaitsForTheStop)
{
    const Subject& subject = GetParam();
    void* object = subject.make();
    ASSERT_NE(nullptr, object);
    Hooks hooks;
    ASSERT_TRUE(hooks.Installed());

    g_holds.holdNewThread = true;
    g_holds.creator = GetCurrentThreadId();
    ASSERT_EQ(1, subject.start(object));
    ASSERT_EQ(0u, g_holds.creator.load()) << "the start made no thread";

    Caller stopper([&] { subject.stop(object); });
    // The object refuses jobs once the stop is under way.
    std::deque<TestJob> probes;
    OfferUntilRefused(probes, [&](TestJob* job) { return subject.push(object, job); });

    std::atomic<int> startAnswer{-1};
    Caller starter([&] { startAnswer = subject.start(object); }, true);
    EXPECT_EQ(0, FirstOf(g_holds.atHeldLock, starter.ReturnedEvent()))
        << "Start went ahead while Stop still waited for a worker";
    SetEvent(g_holds.newThreadGo);

    const bool stopReturned = stopper.Returned();
    const bool startReturned = starter.Returned();
    if (!stopReturned || !startReturned) {
        // The object is left as it is: releasing it would wait as well.
        FAIL() << "Stop returned: " << stopReturned << ", Start returned: " << startReturned;
    }
    EXPECT_EQ(1, startAnswer.load());

    // The object runs again, and a later Stop returns.
    Gate ran;
    TestJob job([&] { ran.Open(); });
    EXPECT_TRUE(subject.push(object, &job));
    EXPECT_TRUE(ran.Wait());
    Caller laterStop([&] { subject.stop(object); });
    ASSERT_TRUE(laterStop.Returned()) << "a later Stop did not return";
    subject.release(object);
    ExpectCounts({&job}, 1, 1);
    ExpectTakenProbesReleasedOnce(probes);
}

// A job releases its object while one thread's Stop waits for that job and a second thread's
// Stop or Start waits for the first. The second call does not return while the job runs (a Start
// is refused: the object is released); no call touches the object once it is deleted, whichever
// of them (or of the object's own threads) is the last: here the second call is held at its lock
// until the thread that carries out the release has ended.
TEST_P(JobReleaseRace, AJobReleasingItsObjectWhileAStopAndASecondCallWait)
{
    const Subject& subject = std::get<0>(GetParam());
    const SecondCall& second = std::get<1>(GetParam());
    void* object = subject.make();
    ASSERT_NE(nullptr, object);
    ASSERT_EQ(1, subject.start(object));
    Hooks hooks;
    ASSERT_TRUE(hooks.Installed());
    DeleteWatch::Watch(object);

    Gate started, go;
    HANDLE worker = nullptr;
    TestJob releasing([&] {
        worker = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
        started.Open();
        go.Wait();
        g_holds.creator = GetCurrentThreadId();
        subject.release(object);
    });
    ASSERT_TRUE(subject.push(object, &releasing));
    ASSERT_TRUE(started.Wait());
    ASSERT_NE(nullptr, worker);
    // The queue's release is carried out by the worker as it ends, the pool's by a thread the
    // release makes.
    g_holds.heldLockGo = subject.releaseMakesAThread ? g_holds.newThreadEnded : worker;

    Caller firstStop([&] { subject.stop(object); });
    std::deque<TestJob> probes;
    OfferUntilRefused(probes, [&](TestJob* job) { return subject.push(object, job); });
    std::atomic<int> startAnswer{-1};
    Caller secondCall(
        [&] {
            if (second.start)
                startAnswer = subject.start(object);
            else
                subject.stop(object);
        },
        true);
    EXPECT_EQ(0, FirstOf(g_holds.atHeldLock, secondCall.ReturnedEvent()))
        << "a second " << second.name << " returned while a job still ran";
    go.Open();

    const bool firstReturned = firstStop.Returned();
    const bool secondReturned = secondCall.Returned();
    EXPECT_TRUE(firstReturned) << "the first Stop did not return";
    EXPECT_TRUE(secondReturned) << "the second " << second.name << " did not return";
    EXPECT_TRUE(DeleteWatch::WaitDeleted()) << "the object was never deleted";
    EXPECT_FALSE(DeleteWatch::WrittenAfterDelete()) << "the object was written after its delete";
    if (second.start && secondReturned) {
        EXPECT_EQ(0, startAnswer.load()) << "a released object was started again";
    }
    CloseHandle(worker);
    ExpectCounts({&releasing}, 1, 1);
    ExpectTakenProbesReleasedOnce(probes);
}

// A job that starts its own object while another thread's Stop waits for that job: the Start is
// refused (0) and both calls return.
TEST_P(JobControlRace, AJobStartingItsObjectWhileAnotherThreadStopsIsRefused)
{
    const Subject& subject = GetParam();
    void* object = subject.make();
    ASSERT_NE(nullptr, object);
    ASSERT_EQ(1, subject.start(object));

    Gate started, go, startReturned;
    std::atomic<int> startAnswer{-1};
    TestJob starting([&] {
        started.Open();
        go.Wait();
        startAnswer = subject.start(object);
        startReturned.Open();
    });
    ASSERT_TRUE(subject.push(object, &starting));
    ASSERT_TRUE(started.Wait());
    Caller stopper([&] { subject.stop(object); });
    std::deque<TestJob> probes;
    OfferUntilRefused(probes, [&](TestJob* job) { return subject.push(object, job); });
    go.Open();

    const bool answered = startReturned.Wait(30000);
    const bool stopReturned = stopper.Returned();
    if (!answered || !stopReturned) {
        // Left as it is: releasing it would wait as well.
        FAIL() << "Start in the job returned: " << answered << ", Stop returned: " << stopReturned;
    }
    EXPECT_EQ(0, startAnswer.load());
    // Stopped, not started again: it takes no job.
    TestJob late;
    EXPECT_FALSE(subject.push(object, &late));
    subject.release(object);
    ExpectCounts({&starting}, 1, 1);
    ExpectCounts({&late}, 0, 0);
    ExpectTakenProbesReleasedOnce(probes);
}

// An object released twice from its jobs: the second release does nothing. Should it make a
// thread all the same, that thread is held until the first release has deleted the object and
// only then let go, so that whatever it does to the object is seen in the freed block.
TEST_P(JobDoubleRelease, TheSecondReleaseDoesNothing)
{
    const Subject& subject = std::get<0>(GetParam());
    const SecondRelease& how = std::get<1>(GetParam());
    void* object = subject.make();
    ASSERT_NE(nullptr, object);
    ASSERT_EQ(1, subject.start(object));
    Hooks hooks;
    ASSERT_TRUE(hooks.Installed());
    DeleteWatch::Watch(object);

    // The second release, with the next thread its caller makes held before it runs at all.
    std::atomic<bool> secondMadeAThread{false};
    auto releaseAgain = [&] {
        g_holds.holdNewThread = true;
        g_holds.creator = GetCurrentThreadId();
        subject.release(object);
        DWORD self = GetCurrentThreadId();
        secondMadeAThread = !g_holds.creator.compare_exchange_strong(self, 0);
    };
    Gate firstReleased;
    TestJob first([&] {
        subject.release(object);
        if (!how.byAnotherJob)
            releaseAgain();
        firstReleased.Open();
    });
    TestJob second([&] {
        firstReleased.Wait();
        releaseAgain();
    });
    if (how.byAnotherJob) {
        ASSERT_TRUE(subject.push(object, &second));
    }
    ASSERT_TRUE(subject.push(object, &first));

    EXPECT_TRUE(DeleteWatch::WaitDeleted()) << "the object was never deleted";
    EXPECT_FALSE(secondMadeAThread.load()) << "the second release made a thread";
    if (secondMadeAThread.load()) {
        // Let the late thread run on the freed object; it may hang in a freed lock.
        SetEvent(g_holds.newThreadGo);
        WaitForSingleObject(g_holds.newThreadEnded, 10000);
    }
    EXPECT_FALSE(DeleteWatch::WrittenAfterDelete()) << "the object was written after its delete";
    ExpectCounts({&first}, 1, 1);
    if (how.byAnotherJob)
        ExpectCounts({&second}, 1, 1);
}

// The queue runs one job at a time: a job behind the releasing one is released unrun, so only
// the releasing job itself can release the queue again.
INSTANTIATE_TEST_SUITE_P(QueueAndPool, JobDoubleRelease,
                         ::testing::Values(std::make_tuple(kSubjects[0], kSecondReleases[1]),
                                           std::make_tuple(kSubjects[1], kSecondReleases[0]),
                                           std::make_tuple(kSubjects[1], kSecondReleases[1])),
                         [](const ::testing::TestParamInfo<std::tuple<Subject, SecondRelease>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(QueueAndPool, JobReleaseRace,
                         ::testing::Combine(::testing::ValuesIn(kSubjects),
                                            ::testing::ValuesIn(kSecondCalls)),
                         [](const ::testing::TestParamInfo<std::tuple<Subject, SecondCall>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_Second" +
                                    std::get<1>(info.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(QueueAndPool, JobControlRace, ::testing::ValuesIn(kSubjects),
                         [](const ::testing::TestParamInfo<Subject>& info) {
                             return std::string(info.param.name);
                         });
