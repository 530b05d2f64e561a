// A first-in first-out job queue served by one worker thread.
#pragma once

#include "tools/IGlobalTools.h"
#include "tools/JobThreads.h"
#include "tools/UniqueHandle.h"

#include <deque>

class CThreadQueue : public IGlobalTools::IThreadQueue {
public:
    CThreadQueue();
    // Stops a queue that is still running.
    ~CThreadQueue() override;

    // Creates the events and the worker thread; false when the thread could not be created or
    // the queue already runs. A Stop under way on another thread is waited for first. Called by a
    // job of this queue (on its worker) it is false at once: the queue runs, or is being stopped
    // by a Stop that waits for that very job.
    bool Start() override;
    // Ends the worker (a running job finishes first) and releases the jobs still queued unrun;
    // from any thread, it returns only once no job of the queue runs (a Stop under way on
    // another thread is waited for). Called by a job of this queue (on its worker) it does
    // nothing: it would wait for itself.
    void Stop() override;
    // False, the job left with the caller, before Start, after Stop, and when the job cannot be
    // announced (65535 jobs already wait).
    bool PushJob(IGlobalTools::IThreadJob* job) override;
    // Stops the queue and deletes it. Called by a job of this queue (on its worker) the release
    // is deferred, since the stop would wait for the calling thread and the delete would free the
    // queue under it: the queue takes no job and no Start from the call on, and once that job
    // has returned its worker ends, releases the jobs still queued unrun and deletes the queue.
    // A Start or Stop still under way on another thread then deletes it as it leaves instead.
    void Release() override;

private:
    CThreadQueue(const CThreadQueue&) = delete;
    CThreadQueue& operator=(const CThreadQueue&) = delete;

    // Start's and Stop's work; the caller holds the control lock.
    bool StartUnderControl();
    void StopUnderControl();
    void WorkerLoop();

    UniqueKernelHandle m_thread;
    UniqueKernelHandle m_exitEvent;
    UniqueKernelHandle m_semaphore;
    // One Start or Stop at a time, taken before the lock below and held across Stop's wait for
    // the worker; never taken on the worker.
    CRITICAL_SECTION m_controlLock;
    CRITICAL_SECTION m_lock;  // the job queue, the flags and the handles
    std::deque<IGlobalTools::IThreadJob*> m_jobs;
    JobThreads::ControlCalls m_calls;
    bool m_accepting;
    bool m_releaseAsked;  // by a job, on the worker; read by Start and the worker
};
