#include "IGlobalTools.h"
#include "TestJob.h"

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
