#include "tools/CThreadQueue.h"

#include <utility>

using IGlobalTools::IThreadJob;

CThreadQueue::CThreadQueue()
    : m_accepting(false), m_releaseAsked(false)
{
    InitializeCriticalSection(&m_controlLock);
    InitializeCriticalSection(&m_lock);
}

CThreadQueue::~CThreadQueue()
{
    Stop();
    DeleteCriticalSection(&m_lock);
    DeleteCriticalSection(&m_controlLock);
}

bool CThreadQueue::Start()
{
    // On the worker a wait for the control lock could wait for a Stop that waits for this thread.
    if (JobThreads::ServedOwner() == this)
        return false;

    m_calls.Enter();
    bool started = false;
    {
        CritSecLock control(&m_controlLock);
        started = StartUnderControl();
    }
    if (m_calls.Leave())
        delete this;
    return started;
}

bool CThreadQueue::StartUnderControl()
{
    CritSecLock hold(&m_lock);
    if (m_thread || m_releaseAsked)
        return false;
    m_exitEvent.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    m_semaphore.reset(CreateSemaphoreA(nullptr, 0, 0xFFFF, nullptr));
    if (m_exitEvent && m_semaphore)
        m_thread.reset(CreateThread(
            nullptr, 0, JobThreads::ThreadEntry<CThreadQueue, &CThreadQueue::WorkerLoop>, this,
            0, nullptr));
    bool started = static_cast<bool>(m_thread);
    if (!started) {
        m_exitEvent.reset();
        m_semaphore.reset();
    }
    m_accepting = started;
    return started;
}

void CThreadQueue::Stop()
{
    // On the worker (a job that stops its own queue) the wait below would wait for this very
    // thread: refuse, and the queue goes on.
    if (JobThreads::ServedOwner() == this)
        return;

    m_calls.Enter();
    {
        CritSecLock control(&m_controlLock);
        StopUnderControl();
    }
    if (m_calls.Leave())
        delete this;
}

void CThreadQueue::StopUnderControl()
{
    UniqueKernelHandle thread;
    UniqueKernelHandle exitEvent;
    UniqueKernelHandle semaphore;
    {
        CritSecLock hold(&m_lock);
        m_accepting = false;
        thread = std::move(m_thread);
        exitEvent = std::move(m_exitEvent);
        semaphore = std::move(m_semaphore);
        if (exitEvent)
            SetEvent(exitEvent.get());
    }

    // The worker takes the lock to fetch a job: wait for it outside the lock.
    if (thread) {
        WaitForSingleObject(thread.get(), INFINITE);
        thread.reset();
    }

    JobThreads::ReleaseQueued(m_lock, m_jobs);

    exitEvent.reset();
    semaphore.reset();
}

bool CThreadQueue::PushJob(IThreadJob* job)
{
    return JobThreads::Enqueue(m_lock, m_accepting, m_jobs, m_semaphore, job);
}

void CThreadQueue::Release()
{
    if (JobThreads::ServedOwner() == this) {
        // A job of this queue: no job is taken from now on, and the worker leaves its loop once
        // this job has returned (the exit event wins over queued work) to end the queue itself.
        // A Stop under way has taken the exit event and set it already.
        CritSecLock hold(&m_lock);
        m_accepting = false;
        m_releaseAsked = true;
        if (m_exitEvent)
            SetEvent(m_exitEvent.get());
        return;
    }
    delete this;
}

void CThreadQueue::WorkerLoop()
{
    JobThreads::ServedOwner() = this;
    // The handles stay open until Stop has seen this thread end, and no Start makes new ones
    // before then. A Stop that came before this point has taken them already: the wait on null
    // handles fails and the thread ends.
    HANDLE exitEvent = nullptr;
    HANDLE semaphore = nullptr;
    bool releaseAsked = false;
    {
        CritSecLock hold(&m_lock);
        exitEvent = m_exitEvent.get();
        semaphore = m_semaphore.get();
    }

    JobThreads::ServeUntilExit(exitEvent, semaphore, JobThreads::Winner::Exit, [this] {
        UniqueToolObject<IThreadJob> job;
        {
            CritSecLock hold(&m_lock);
            if (!m_jobs.empty()) {
                job.reset(m_jobs.front());
                m_jobs.pop_front();
            }
        }
        if (job)
            job->Run();
    });

    {
        CritSecLock hold(&m_lock);
        releaseAsked = m_releaseAsked;
    }
    if (!releaseAsked)
        return;

    // A job released the queue. With a Start or Stop still under way on another thread, the
    // last of them deletes the queue (a Stop among them waits for this thread, a Start is
    // refused); nothing of the queue is touched from here on. Otherwise nobody waits for this
    // thread: it gives up its own handle and serves the queue no more, so the destructor's Stop
    // has no thread to wait for and releases the jobs still queued.
    if (!m_calls.DeleteNowOrByTheLast())
        return;
    JobThreads::ServedOwner() = nullptr;
    {
        CritSecLock hold(&m_lock);
        m_thread.reset();
    }
    delete this;
}
