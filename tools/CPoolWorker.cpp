/*
 * Runs pool jobs one at a time on its own thread. Assign puts a job in an atomic slot and signals
 * the work event; the loop takes the job, runs it and returns the worker to the pool's free list.
 * Stop signals exit, waits for the thread and releases any job left in the slot.
 */
#include "tools/CPoolWorker.h"

#include "tools/CThreadPools.h"
#include "tools/JobThreads.h"

using IGlobalTools::IThreadJob;

CPoolWorker::CPoolWorker(CThreadPools* pool)
    : m_job(nullptr), m_pool(pool)
{
}

CPoolWorker::~CPoolWorker()
{
    CloseHandles();
}

bool CPoolWorker::Start()
{
    m_exitEvent.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    m_workEvent.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (m_exitEvent && m_workEvent)
        m_thread.reset(CreateThread(nullptr, 0,
                                    JobThreads::ThreadEntry<CPoolWorker, &CPoolWorker::Loop>,
                                    this, 0, nullptr));
    if (!m_thread) {
        CloseHandles();
        return false;
    }
    return true;
}

void CPoolWorker::Assign(IThreadJob* job)
{
    // The job is stored before the event is set, so the woken loop finds it.
    m_job.store(job);
    SetEvent(m_workEvent.get());
}

void CPoolWorker::Stop()
{
    if (m_thread) {
        SetEvent(m_exitEvent.get());
        WaitForSingleObject(m_thread.get(), INFINITE);
    }
    // A job handed over while the thread was ending is still released once.
    UniqueToolObject<IThreadJob>(m_job.exchange(nullptr)).reset();
    CloseHandles();
}

void CPoolWorker::CloseHandles()
{
    m_thread.reset();
    m_exitEvent.reset();
    m_workEvent.reset();
}

void CPoolWorker::Loop()
{
    JobThreads::ServedOwner() = m_pool;
    // Exit wins when both events are signalled, which leaves an unstarted job for Stop to release.
    JobThreads::ServeUntilExit(m_exitEvent.get(), m_workEvent.get(), JobThreads::Winner::Exit, [this] {
        {
            // The job is released at the end of this block, before the worker rejoins the free
            // list.
            UniqueToolObject<IThreadJob> job(m_job.exchange(nullptr));
            if (job)
                job->Run();
        }
        m_pool->ReturnWorker(this);
    });
}
