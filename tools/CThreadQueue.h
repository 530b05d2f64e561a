// A first-in first-out job queue served by one worker thread.
#pragma once

#include "tools/IGlobalTools.h"
#include "tools/UniqueHandle.h"

#include <deque>

class CThreadQueue : public IGlobalTools::IThreadQueue {
public:
    CThreadQueue();
    // Stops a queue that is still running.
    ~CThreadQueue() override;

    // Creates the events and the worker thread; false when the thread could not be created or
    // the queue already runs.
    bool Start() override;
    // Ends the worker (a running job finishes first) and releases the jobs still queued unrun.
    // Called by a job of this queue (on its worker) it does nothing: it would wait for itself.
    void Stop() override;
    // False, the job left with the caller, before Start, after Stop, and when the job cannot be
    // announced (65535 jobs already wait).
    bool PushJob(IGlobalTools::IThreadJob* job) override;
    // Stops the queue and deletes it. Called by a job of this queue (on its worker) the release
    // is deferred, since the stop would wait for the calling thread and the delete would free the
    // queue under it: the queue takes no job from the call on, and once that job has returned
    // its worker ends, releases the jobs still queued unrun and deletes the queue.
    void Release() override;

private:
    CThreadQueue(const CThreadQueue&) = delete;
    CThreadQueue& operator=(const CThreadQueue&) = delete;

    void WorkerLoop();

    UniqueKernelHandle m_thread;
    UniqueKernelHandle m_exitEvent;
    UniqueKernelHandle m_semaphore;
    CRITICAL_SECTION m_lock;
    std::deque<IGlobalTools::IThreadJob*> m_jobs;
    bool m_accepting;
    bool m_releaseAsked;  // by a job, on the worker: only the worker reads and writes it
};
