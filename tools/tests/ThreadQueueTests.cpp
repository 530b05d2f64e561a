#include "IGlobalTools.h"
#include "TestJob.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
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

} // namespace

TEST(CThreadQueue, RunsJobsInPushOrderOnOneThread)
{
    IGlobalTools::IThreadQueue* queue = NewQueue();
    ASSERT_TRUE(queue->Start());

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
    EXPECT_TRUE(queue->PushJob(&a));
    EXPECT_TRUE(queue->PushJob(&b));
    EXPECT_TRUE(queue->PushJob(&c));
    ASSERT_TRUE(done.Wait());
    queue->Stop();
    queue->Release();

    EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), order);
    ASSERT_EQ(3u, threads.size());
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_EQ(threads[1], threads[2]);
    EXPECT_NE(GetCurrentThreadId(), threads[0]);
    for (TestJob* job : {&a, &b, &c}) {
        EXPECT_EQ(1, job->runs.load());
        EXPECT_EQ(1, job->releases.load());
    }
}

TEST(CThreadQueue, StopLetsTheRunningJobFinishAndReleasesTheRestUnrun)
{
    IGlobalTools::IThreadQueue* queue = NewQueue();
    ASSERT_TRUE(queue->Start());

    Gate started, proceed;
    TestJob running([&] { started.Open(); proceed.Wait(); });
    TestJob waiting1, waiting2;
    ASSERT_TRUE(queue->PushJob(&running));
    ASSERT_TRUE(queue->PushJob(&waiting1));
    ASSERT_TRUE(queue->PushJob(&waiting2));
    ASSERT_TRUE(started.Wait());

    std::thread stopper([&] { queue->Stop(); });
    // Once the stop is under way the queue refuses new jobs; only then let the job finish.
    std::deque<TestJob> probes;
    for (;;) {
        probes.emplace_back();
        if (!queue->PushJob(&probes.back()))
            break;
        Sleep(1);
    }
    proceed.Open();
    stopper.join();
    queue->Release();

    EXPECT_EQ(1, running.runs.load());
    EXPECT_EQ(1, running.releases.load());
    for (TestJob* job : {&waiting1, &waiting2}) {
        EXPECT_EQ(0, job->runs.load());
        EXPECT_EQ(1, job->releases.load());
    }
    // Probes taken before the stop are dropped with the queue; the refused one is left alone.
    for (size_t i = 0; i < probes.size(); ++i) {
        EXPECT_EQ(0, probes[i].runs.load());
        EXPECT_EQ(i + 1 < probes.size() ? 1 : 0, probes[i].releases.load()) << i;
    }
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
    for (TestJob* job : {&early, &late}) {
        EXPECT_EQ(0, job->runs.load());
        EXPECT_EQ(0, job->releases.load());
    }
}

TEST(CThreadQueue, ReleasingAStartedQueueStopsItFirst)
{
    IGlobalTools::IThreadQueue* queue = NewQueue();
    ASSERT_TRUE(queue->Start());
    Gate started, proceed;
    TestJob running([&] { started.Open(); proceed.Wait(); });
    TestJob waiting;
    ASSERT_TRUE(queue->PushJob(&running));
    ASSERT_TRUE(queue->PushJob(&waiting));
    ASSERT_TRUE(started.Wait());
    proceed.Open();
    queue->Release();
    EXPECT_EQ(1, running.runs.load());
    EXPECT_EQ(1, running.releases.load());
    EXPECT_EQ(1, waiting.releases.load());
    EXPECT_LE(waiting.runs.load(), 1);
}
