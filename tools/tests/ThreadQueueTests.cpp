#include "tools/IGlobalTools.h"
#include "tools/tests/TestJob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

IGlobalTools::IThreadQueue* NewQueue()
{
    void* object = nullptr;
    EXPECT_EQ(1, GetToolObject(IID_IThreadQueue, &object));
    return static_cast<IGlobalTools::IThreadQueue*>(object);
}

// A started queue, and a job that keeps the worker busy until the test lets it go.
class CThreadQueueStarted : public ::testing::Test {
protected:
    void SetUp() override
    {
        queue_ = NewQueue();
        ASSERT_NE(nullptr, queue_);
        ASSERT_TRUE(queue_->Start());
    }
    void TearDown() override
    {
        proceed_.Open();
        if (queue_ != nullptr)
            queue_->Release();
    }

    // Pushes the holding job and waits until the worker runs it.
    void HoldWorker()
    {
        ASSERT_TRUE(queue_->PushJob(&holding_));
        ASSERT_TRUE(started_.Wait());
    }
    void LetGo() { proceed_.Open(); }
    // Releases the queue now (its destructor stops it).
    void ReleaseQueue()
    {
        queue_->Release();
        queue_ = nullptr;
    }

    IGlobalTools::IThreadQueue* queue_ = nullptr;
    Gate started_, proceed_;
    TestJob holding_{[this] {
        started_.Open();
        proceed_.Wait();
    }};
};

} // namespace

TEST_F(CThreadQueueStarted, RunsJobsInPushOrderOnOneThread)
{
    std::mutex lock;
    std::vector<std::string> order;
    std::vector<DWORD> threads;
    Gate done;
    auto record = [&](const char* name) {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(name);
        threads.push_back(GetCurrentThreadId());
    };
    TestJob a([&] { Sleep(20); record("A"); });
    TestJob b([&] { record("B"); });
    TestJob c([&] { record("C"); done.Open(); });
    EXPECT_TRUE(queue_->PushJob(&a));
    EXPECT_TRUE(queue_->PushJob(&b));
    EXPECT_TRUE(queue_->PushJob(&c));
    ASSERT_TRUE(done.Wait());
    queue_->Stop();
    ReleaseQueue();

    EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), order);
    ASSERT_EQ(3u, threads.size());
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_EQ(threads[1], threads[2]);
    EXPECT_NE(GetCurrentThreadId(), threads[0]);
    ExpectCounts({&a, &b, &c}, 1, 1);
}

TEST_F(CThreadQueueStarted, StopLetsTheRunningJobFinishAndReleasesTheRestUnrun)
{
    HoldWorker();
    TestJob waiting1, waiting2;
    ASSERT_TRUE(queue_->PushJob(&waiting1));
    ASSERT_TRUE(queue_->PushJob(&waiting2));

    std::thread stopper([&] { queue_->Stop(); });
    // Once the stop is under way the queue refuses new jobs; only then let the job finish.
    std::deque<TestJob> probes;
    OfferUntilRefused(probes, [&](TestJob* job) { return queue_->PushJob(job); });
    LetGo();
    stopper.join();
    ReleaseQueue();

    ExpectCounts({&holding_}, 1, 1);
    ExpectCounts({&waiting1, &waiting2}, 0, 1);
    ExpectTakenProbesReleasedOnce(probes);
    for (const TestJob& probe : probes)
        EXPECT_EQ(0, probe.runs.load());
}

TEST_F(CThreadQueueStarted, ReleasingAStartedQueueStopsItFirst)
{
    HoldWorker();
    TestJob waiting;
    ASSERT_TRUE(queue_->PushJob(&waiting));
    LetGo();
    ReleaseQueue();
    ExpectCounts({&holding_}, 1, 1);
    EXPECT_EQ(1, waiting.releases.load());
    EXPECT_LE(waiting.runs.load(), 1);
}

TEST(CThreadQueue, RefusedJobsStayWithTheCaller)
{
    IGlobalTools::IThreadQueue* queue = NewQueue();
    TestJob early, late;
    EXPECT_FALSE(queue->PushJob(&early));
    ASSERT_TRUE(queue->Start());
    EXPECT_FALSE(queue->Start());
    queue->Stop();
    EXPECT_FALSE(queue->PushJob(&late));
    queue->Stop();
    queue->Release();
    ExpectCounts({&early, &late}, 0, 0);
}

// The job semaphore counts at most 65535 announced jobs. A push past that cannot be announced:
// it is refused, so that no accepted job waits in the queue without ever being run.
TEST_F(CThreadQueueStarted, PushThatCannotBeAnnouncedIsRefused)
{
    HoldWorker();
    const int offered = 70000;
    std::atomic<int> ran{0};
    std::deque<TestJob> jobs;
    std::vector<char> accepted(offered, 0);
    int acceptedCount = 0;
    for (int i = 0; i < offered; ++i) {
        jobs.emplace_back([&ran] { ran.fetch_add(1); });
        accepted[i] = queue_->PushJob(&jobs.back()) ? 1 : 0;
        acceptedCount += accepted[i];
    }
    EXPECT_EQ(65535, acceptedCount);
    LetGo();
    // Every accepted job runs while the queue runs (the limit only keeps a fault from hanging).
    for (int waited = 0; waited < 240000 && ran.load() < acceptedCount; waited += 10)
        Sleep(10);
    EXPECT_EQ(acceptedCount, ran.load());
    queue_->Stop();
    ReleaseQueue();

    int refusedRunOrReleased = 0;
    for (int i = 0; i < offered; ++i) {
        if (accepted[i]) {
            EXPECT_EQ(1, jobs[i].runs.load()) << i;
            EXPECT_EQ(1, jobs[i].releases.load()) << i;
        } else if (jobs[i].runs.load() != 0 || jobs[i].releases.load() != 0) {
            ++refusedRunOrReleased;
        }
    }
    EXPECT_EQ(0, refusedRunOrReleased);
}

// A job that stops its own queue would wait for the thread it runs on: the call does nothing, and
// the queue goes on with its jobs.
TEST_F(CThreadQueueStarted, StopFromInsideAJobDoesNothing)
{
    Gate stopReturned, laterRan;
    TestJob stopping([&] {
        queue_->Stop();
        stopReturned.Open();
    });
    TestJob later([&] { laterRan.Open(); });
    ASSERT_TRUE(queue_->PushJob(&stopping));
    const bool returned = stopReturned.Wait(20000);
    ASSERT_TRUE(returned) << "Stop inside a job did not return";
    EXPECT_TRUE(queue_->PushJob(&later));
    EXPECT_TRUE(laterRan.Wait());
    queue_->Stop();
    ReleaseQueue();
    ExpectCounts({&stopping, &later}, 1, 1);
}
