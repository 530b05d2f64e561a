#include "CThreadQueue.h"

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
        m_thread = CreateThread(nullptr, 0, WorkerProc, this, 0, nullptr);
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

    EnterCriticalSection(&m_lock);
    std::deque<IThreadJob*> dropped;
    dropped.swap(m_jobs);
    LeaveCriticalSection(&m_lock);
    for (IThreadJob* job : dropped)
        job->Release();

    if (exitEvent != nullptr)
        CloseHandle(exitEvent);
    if (semaphore != nullptr)
        CloseHandle(semaphore);
}

bool CThreadQueue::PushJob(IThreadJob* job)
{
    if (job == nullptr)
        return false;
    EnterCriticalSection(&m_lock);
    bool accepted = m_accepting;
    if (accepted) {
        m_jobs.push_back(job);
        // Past the semaphore's maximum the job stays queued unannounced and is released at Stop.
        ReleaseSemaphore(m_semaphore, 1, nullptr);
    }
    LeaveCriticalSection(&m_lock);
    return accepted;
}

void CThreadQueue::Release()
{
    delete this;
}

DWORD WINAPI CThreadQueue::WorkerProc(LPVOID param)
{
    static_cast<CThreadQueue*>(param)->WorkerLoop();
    return 0;
}

void CThreadQueue::WorkerLoop()
{
    // The handles stay open until Stop has seen this thread end.
    EnterCriticalSection(&m_lock);
    HANDLE waits[2] = {m_exitEvent, m_semaphore};
    LeaveCriticalSection(&m_lock);

    for (;;) {
        DWORD signalled = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (signalled != WAIT_OBJECT_0 + 1)
            return;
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
    }
}
