#include "tools/CThreadQueue.h"

#include "tools/JobThreads.h"

using IGlobalTools::IThreadJob;

CThreadQueue::CThreadQueue()
    : m_thread(nullptr), m_exitEvent(nullptr), m_semaphore(nullptr), m_accepting(false)
{
    InitializeCriticalSection(&m_lock);
}

CThreadQueue::~CThreadQueue()
{
    Stop();
    DeleteCriticalSection(&m_lock);
}

bool CThreadQueue::Start()
{
    CritSecLock hold(&m_lock);
    if (m_thread != nullptr)
        return false;
    m_exitEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_semaphore = CreateSemaphoreA(nullptr, 0, 0xFFFF, nullptr);
    if (m_exitEvent != nullptr && m_semaphore != nullptr)
        m_thread = CreateThread(
            nullptr, 0, JobThreads::ThreadEntry<CThreadQueue, &CThreadQueue::WorkerLoop>, this,
            0, nullptr);
    bool started = m_thread != nullptr;
    if (!started) {
        if (m_exitEvent != nullptr)
            CloseHandle(m_exitEvent);
        if (m_semaphore != nullptr)
            CloseHandle(m_semaphore);
        m_exitEvent = nullptr;
        m_semaphore = nullptr;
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

    HANDLE thread = nullptr;
    HANDLE exitEvent = nullptr;
    HANDLE semaphore = nullptr;
    {
        CritSecLock hold(&m_lock);
        m_accepting = false;
        thread = m_thread;
        exitEvent = m_exitEvent;
        semaphore = m_semaphore;
        m_thread = nullptr;
        m_exitEvent = nullptr;
        m_semaphore = nullptr;
        if (exitEvent != nullptr)
            SetEvent(exitEvent);
    }

    // The worker takes the lock to fetch a job: wait for it outside the lock.
    if (thread != nullptr) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }

    JobThreads::ReleaseQueued(m_lock, m_jobs);

    if (exitEvent != nullptr)
        CloseHandle(exitEvent);
    if (semaphore != nullptr)
        CloseHandle(semaphore);
}

bool CThreadQueue::PushJob(IThreadJob* job)
{
    return JobThreads::Enqueue(m_lock, m_accepting, m_jobs, m_semaphore, job);
}

void CThreadQueue::Release()
{
    delete this;
}

void CThreadQueue::WorkerLoop()
{
    JobThreads::ServedOwner() = this;
    // The handles stay open until Stop has seen this thread end. A Stop that came before this
    // point has taken them already: the wait on null handles fails and the thread ends.
    HANDLE exitEvent = nullptr;
    HANDLE semaphore = nullptr;
    {
        CritSecLock hold(&m_lock);
        exitEvent = m_exitEvent;
        semaphore = m_semaphore;
    }

    JobThreads::ServeUntilExit(exitEvent, semaphore, JobThreads::Winner::Exit, [this] {
        IThreadJob* job = nullptr;
        {
            CritSecLock hold(&m_lock);
            if (!m_jobs.empty()) {
                job = m_jobs.front();
                m_jobs.pop_front();
            }
        }
        if (job != nullptr) {
            job->Run();
            job->Release();
        }
    });
}
