// What the job queue, the thread pool and the pool's workers share: the announced job list and
// the wait loop of their threads.
#pragma once

#include "tools/CritSecLock.h"
#include "tools/IGlobalTools.h"
#include "tools/UniqueHandle.h"

#include <atomic>
#include <deque>

namespace JobThreads {

using JobList = std::deque<IGlobalTools::IThreadJob*>;

// Under `lock`, and only while `accepting` holds: appends the job at the back and announces it on
// `semaphore`. A job that cannot be announced (the semaphore is at its maximum count) is taken
// out again and refused: every queued job is an announced one, so none waits unrun. False leaves
// the job with the caller. The flag and the semaphore handle are read under the lock, which their
// owner also holds whenever it changes them.
inline bool Enqueue(CRITICAL_SECTION& lock, const bool& accepting, JobList& jobs,
                    const UniqueKernelHandle& semaphore, IGlobalTools::IThreadJob* job)
{
    if (job == nullptr)
        return false;
    CritSecLock hold(&lock);
    if (!accepting)
        return false;
    jobs.push_back(job);
    if (!ReleaseSemaphore(semaphore.get(), 1, nullptr)) {
        jobs.pop_back();
        return false;
    }
    return true;
}

// Takes every job still queued under `lock` and releases each without running it, outside the
// lock.
inline void ReleaseQueued(CRITICAL_SECTION& lock, JobList& jobs)
{
    JobList dropped;
    {
        CritSecLock hold(&lock);
        dropped.swap(jobs);
    }
    for (IGlobalTools::IThreadJob* job : dropped)
        UniqueToolObject<IGlobalTools::IThreadJob> released(job);
}

// The queue or pool that the calling thread serves (its worker or dispatcher), null on any other
// thread. A Stop called on such a thread would wait for the thread itself.
inline const void*& ServedOwner()
{
    static thread_local const void* owner = nullptr;
    return owner;
}

// The Start and Stop calls under way on one queue or pool, counted from their first step, and a
// delete of that object asked while they run (a job released it). The delete is carried out by
// whoever leaves last, so that no call still under way touches the object once it is freed.
class ControlCalls {
public:
    void Enter() { m_word.fetch_add(1); }
    // Ends a call (with `askDelete`: one that asks for the delete). True when the caller is the
    // last to leave once a delete was asked: it deletes the object now, and nothing else may.
    bool Leave(bool askDelete = false)
    {
        if (askDelete)
            m_word.fetch_or(kDeleteAsked);
        if (m_word.fetch_sub(1) - 1 != kDeleteAsked)
            return false;
        // The deleter's own Stop (in the destructor) starts from a clear count.
        m_word.store(0);
        return true;
    }
    // Asks for the delete from outside any call: true when no call is under way, and the caller
    // deletes the object now; otherwise the last call to leave does.
    bool DeleteNowOrByTheLast()
    {
        Enter();
        return Leave(true);
    }

private:
    static constexpr unsigned kDeleteAsked = 0x80000000u;
    std::atomic<unsigned> m_word{0};
};

// Thread entry that runs `Loop` of the object handed over as the thread's parameter.
template <typename T, void (T::*Loop)()>
DWORD WINAPI ThreadEntry(LPVOID param)
{
    (static_cast<T*>(param)->*Loop)();
    return 0;
}

// Which handle a wait takes when both are signalled.
enum class Winner { Exit, Work };

// Waits without time limit for `exitEvent` or `work` and calls `step` each time the wait takes
// `work`; returns when it takes the exit event (or the wait fails).
template <typename Step>
void ServeUntilExit(HANDLE exitEvent, HANDLE work, Winner winner, Step step)
{
    const bool workFirst = winner == Winner::Work;
    const HANDLE waits[2] = {workFirst ? work : exitEvent, workFirst ? exitEvent : work};
    const DWORD workSignalled = WAIT_OBJECT_0 + (workFirst ? 0 : 1);
    for (;;) {
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != workSignalled)
            return;
        step();
    }
}

} // namespace JobThreads
