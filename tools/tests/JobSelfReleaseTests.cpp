// A job that releases the queue or pool it runs on. The release cannot wait for the job's own
// thread, nor free the object while its threads still run it: the object takes no job from the
// call on and is stopped and deleted once that job has returned, every accepted job released once.
#include "tools/IGlobalTools.h"
#include "tools/tests/DeleteWatch.h"
#include "tools/tests/TestJob.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

// One kind of job-running object as the tests see it.
struct Subject {
    const char* name;
    // A new, started object; null when the factory or the start failed.
    void* (*make)();
    bool (*push)(void* object, IGlobalTools::IThreadJob* job);
    void (*release)(void* object);
    // The queue drops the jobs waiting behind at its stop; the pool hands out every announced
    // job first, so each of them may run.
    bool behindDropped;
};

// Names the case in GoogleTest's messages.
void PrintTo(const Subject& subject, std::ostream* out)
{
    *out << subject.name;
}

void* MakeQueue()
{
    void* object = nullptr;
    if (GetToolObject(IID_IThreadQueue, &object) != 1)
        return nullptr;
    auto* queue = static_cast<IGlobalTools::IThreadQueue*>(object);
    if (!queue->Start()) {
        queue->Release();
        return nullptr;
    }
    return queue;
}

void* MakePool()
{
    void* object = nullptr;
    if (GetToolObject(IID_IThreadPools, &object) != 1)
        return nullptr;
    auto* pool = static_cast<IGlobalTools::IThreadPools*>(object);
    if (pool->Start() != 1) {
        pool->Release();
        return nullptr;
    }
    return pool;
}

const Subject kSubjects[] = {
    {"Queue", MakeQueue,
     [](void* queue, IGlobalTools::IThreadJob* job) {
         return static_cast<IGlobalTools::IThreadQueue*>(queue)->PushJob(job);
     },
     [](void* queue) { static_cast<IGlobalTools::IThreadQueue*>(queue)->Release(); }, true},
    {"Pool", MakePool,
     [](void* pool, IGlobalTools::IThreadJob* job) {
         return static_cast<IGlobalTools::IThreadPools*>(pool)->AddJob(job);
     },
     [](void* pool) { static_cast<IGlobalTools::IThreadPools*>(pool)->Release(); }, false},
};

// The IDs of this process's threads.
std::set<DWORD> ThreadsOfThisProcess()
{
    std::set<DWORD> threads;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return threads;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            threads.insert(entry.th32ThreadID);
    }
    CloseHandle(snapshot);
    return threads;
}

// Handles of the threads in `after` that were not in `before`.
std::vector<HANDLE> OpenNewThreads(const std::set<DWORD>& before, const std::set<DWORD>& after)
{
    std::vector<HANDLE> opened;
    for (DWORD id : after) {
        if (before.count(id) == 0) {
            if (HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id))
                opened.push_back(thread);
        }
    }
    return opened;
}

// How many of `threads` are still running after a shared wait of at most `limit` ms; closes them.
int StillRunningAfter(std::vector<HANDLE>& threads, DWORD limit)
{
    const DWORD begin = GetTickCount();
    int running = 0;
    for (HANDLE thread : threads) {
        const DWORD spent = GetTickCount() - begin;
        if (WaitForSingleObject(thread, spent < limit ? limit - spent : 0) != WAIT_OBJECT_0)
            ++running;
        CloseHandle(thread);
    }
    threads.clear();
    return running;
}

class JobSelfRelease : public ::testing::TestWithParam<Subject> {};

} // namespace

TEST_P(JobSelfRelease, IsCarriedOutOnceTheReleasingJobHasReturned)
{
    const Subject& subject = GetParam();
    const std::set<DWORD> before = ThreadsOfThisProcess();
    void* object = subject.make();
    ASSERT_NE(nullptr, object);
    std::vector<HANDLE> ownThreads = OpenNewThreads(before, ThreadsOfThisProcess());
    ASSERT_FALSE(ownThreads.empty());
    DeleteWatch::Watch(object);

    // The releasing job waits until the jobs behind it are in, releases its object, then offers
    // one more job: the object lives until this job has returned, but takes no job any more.
    Gate behindIn, releaseReturned;
    TestJob late;
    bool lateAccepted = true;
    TestJob releasing([&] {
        behindIn.Wait();
        subject.release(object);
        lateAccepted = subject.push(object, &late);
        releaseReturned.Open();
    });
    TestJob behind1, behind2;
    ASSERT_TRUE(subject.push(object, &releasing));
    ASSERT_TRUE(subject.push(object, &behind1));
    ASSERT_TRUE(subject.push(object, &behind2));
    behindIn.Open();

    ASSERT_TRUE(releaseReturned.Wait()) << "Release inside a job did not return";
    EXPECT_TRUE(DeleteWatch::WaitDeleted()) << "the object was never deleted";
    EXPECT_EQ(0, StillRunningAfter(ownThreads, 60000)) << "threads of the object still run";
    EXPECT_FALSE(DeleteWatch::WrittenAfterDelete()) << "the object was written after its delete";

    EXPECT_FALSE(lateAccepted);
    ExpectCounts({&late}, 0, 0);
    ExpectCounts({&releasing}, 1, 1);
    for (const TestJob* job : {&behind1, &behind2}) {
        EXPECT_EQ(1, job->releases.load());
        if (subject.behindDropped)
            EXPECT_EQ(0, job->runs.load());
        else
            EXPECT_LE(job->runs.load(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(QueueAndPool, JobSelfRelease, ::testing::ValuesIn(kSubjects),
                         [](const ::testing::TestParamInfo<Subject>& info) {
                             return std::string(info.param.name);
                         });
