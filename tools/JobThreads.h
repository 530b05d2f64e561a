// What the job queue, the thread pool and the pool's workers share: the announced job list and
// the wait loop of their threads.
#pragma once

#include "tools/CritSecLock.h"
#include "tools/IGlobalTools.h"
#include "tools/UniqueHandle.h"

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
