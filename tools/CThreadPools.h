// A pool of worker threads fed by a dispatcher thread. The pool starts with 2 x processors + 2
// workers and grows by one whenever a job has waited 300 ms without a free worker.
#pragma once

#include "tools/IGlobalTools.h"
#include "tools/JobThreads.h"
#include "tools/UniqueHandle.h"

#include <deque>

class CPoolWorker;

class CThreadPools : public IGlobalTools::IThreadPools {
public:
    CThreadPools();
    // Stops a pool that is still running.
    ~CThreadPools() override;

    // True when the pool took the job (it then runs it or releases it at Stop); false before
    // Start, after Stop or once a stop is under way, and the job stays with the caller.
    bool AddJob(IGlobalTools::IThreadJob* job) override;
    // Starts the workers and the dispatcher; 1. A Start or Stop under way on another thread is
    // waited for first. Called by a job of this pool (on one of its threads) it does nothing,
    // since a Stop under way may wait for that very thread: 1 while the pool runs and takes jobs,
    // 0 (refused) once a stop or a release is under way. After a release asked by a job it is
    // refused (0) as well.
    int Start() override;
    // Hands out every announced job, ends the dispatcher and every worker (running jobs finish
    // first) and releases the jobs still queued unrun; 1. From any thread it returns only once
    // no job of the pool runs (a Stop under way on another thread is waited for). Called by a job
    // of this pool (on one of its threads) it does nothing and answers 0: it would wait for its
    // own thread.
    int Stop() override;
    // Stops the pool and deletes it. Called by a job of this pool (on one of its workers) the
    // stop would wait for that very worker and the delete would free the pool under it: the pool
    // takes no job and no Start from the call on and a thread made for the purpose stops and
    // deletes it, its Stop waiting for the calling job to return like any other; a Start or Stop
    // still under way on another thread then deletes it as it leaves instead. Should no thread be
    // made, the pool is left as it is, taking no job (kept rather than freed under its own
    // threads), and a later release from a job tries again. Once that thread is made, a further
    // release from a job (another job's, or the same job's again) does nothing.
    void Release() override;

    // A worker that finished its job joins the free list again.
    void ReturnWorker(CPoolWorker* worker);

private:
    CThreadPools(const CThreadPools&) = delete;
    CThreadPools& operator=(const CThreadPools&) = delete;

    // Start's and Stop's work; the caller holds the control lock.
    void StartUnderControl();
    void StopUnderControl();
    // The thread made by a release from a job: stops the pool and deletes it (or leaves the
    // delete to the last Start or Stop still under way).
    void StopAndDelete();
    void DispatcherLoop();
    // 0 when the front job was handed to a worker, 1 when there was nothing to hand out,
    // 2 when no worker was free.
    int Dispatch(bool allowNew);

    // Each field has one owner lock; no lock is taken while another is held (the control lock
    // aside, which is taken first and only by Start and Stop).
    CRITICAL_SECTION m_controlLock;  // one Start or Stop at a time; m_started, m_dispatcher
    CRITICAL_SECTION m_poolLock;     // both worker lists
    std::deque<CPoolWorker*> m_freeWorkers;
    std::deque<CPoolWorker*> m_allWorkers;
    CRITICAL_SECTION m_queueLock;    // the job queue, both flags, exit event and semaphore
    std::deque<IGlobalTools::IThreadJob*> m_jobs;
    UniqueKernelHandle m_exitEvent;
    UniqueKernelHandle m_dispatcher;
    UniqueKernelHandle m_semaphore;
    JobThreads::ControlCalls m_calls;
    int m_started;
    bool m_accepting;
    bool m_releaseAsked;  // by a job: no Start any more
    bool m_releaseThreadMade;  // the thread that stops and deletes the pool is made (or being made)
};
