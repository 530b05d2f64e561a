#include "CThreadQueue.h"

#include "JobThreads.h"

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
    EnterCriticalSection(&m_lock);
    if (m_thread != nullptr) {
        LeaveCriticalSection(&m_lock);
        return false;
    }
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
    LeaveCriticalSection(&m_lock);
    return started;
}

void CThreadQueue::Stop()
{
    EnterCriticalSection(&m_lock);
    m_accepting = false;
    HANDLE thread = m_thread;
    HANDLE exitEvent = m_exitEvent;
    HANDLE semaphore = m_semaphore;
    m_thread = nullptr;
    m_exitEvent = nullptr;
    m_semaphore = nullptr;
    if (exitEvent != nullptr)
        SetEvent(exitEvent);
    LeaveCriticalSection(&m_lock);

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
    // The handles stay open until Stop has seen this thread end. A Stop that came before this
    // point has taken them already: the wait on null handles fails and the thread ends.
    EnterCriticalSection(&m_lock);
    HANDLE exitEvent = m_exitEvent;
    HANDLE semaphore = m_semaphore;
    LeaveCriticalSection(&m_lock);

    JobThreads::ServeUntilExit(exitEvent, semaphore, JobThreads::Winner::Exit, [this] {
        IThreadJob* job = nullptr;
        EnterCriticalSection(&m_lock);
        if (!m_jobs.empty()) {
            job = m_jobs.front();
            m_jobs.pop_front();
        }
        LeaveCriticalSection(&m_lock);
        if (job != nullptr) {
            job->Run();
            job->Release();
        }
    });
}
