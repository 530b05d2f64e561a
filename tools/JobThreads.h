// What the job queue, the thread pool and the pool's workers share: the announced job list and
// the wait loop of their threads.
#pragma once

#include "IGlobalTools.h"

#include <deque>

namespace JobThreads {

using JobList = std::deque<IGlobalTools::IThreadJob*>;

// Under `lock`, and only while `accepting` holds: appends the job at the back and announces it on
// `semaphore`. Past the semaphore's maximum the job stays queued unannounced (it is released at
// Stop). False leaves the job with the caller. The flag and the semaphore handle are read under
// the lock, which their owner also holds whenever it changes them.
inline bool Enqueue(CRITICAL_SECTION& lock, const bool& accepting, JobList& jobs,
                    const HANDLE& semaphore, IGlobalTools::IThreadJob* job)
{
    if (job == nullptr)
        return false;
    EnterCriticalSection(&lock);
    bool accepted = accepting;
    if (accepted) {
        jobs.push_back(job);
        ReleaseSemaphore(semaphore, 1, nullptr);
    }
    LeaveCriticalSection(&lock);
    return accepted;
}

// Takes every job still queued under `lock` and releases each without running it, outside the
// lock.
inline void ReleaseQueued(CRITICAL_SECTION& lock, JobList& jobs)
{
    JobList dropped;
    EnterCriticalSection(&lock);
    dropped.swap(jobs);
    LeaveCriticalSection(&lock);
    for (IGlobalTools::IThreadJob* job : dropped) {
        if (job != nullptr)
            job->Release();
    }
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
