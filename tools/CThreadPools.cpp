#include "CThreadPools.h"

#include "CPoolWorker.h"
#include "JobThreads.h"
#include "ToolAlloc.h"

#include <cstdio>

using IGlobalTools::IThreadJob;

namespace {

void PrintDiagnostic(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

} // namespace

CThreadPools::CThreadPools()
    : m_exitEvent(nullptr), m_dispatcher(nullptr), m_semaphore(nullptr), m_started(0),
      m_accepting(false)
{
    InitializeCriticalSection(&m_controlLock);
    InitializeCriticalSection(&m_poolLock);
    InitializeCriticalSection(&m_queueLock);
}

CThreadPools::~CThreadPools()
{
    Stop();
    DeleteCriticalSection(&m_queueLock);
    DeleteCriticalSection(&m_poolLock);
    DeleteCriticalSection(&m_controlLock);
}

int CThreadPools::Start()
{
    EnterCriticalSection(&m_controlLock);
    if (m_started) {
        LeaveCriticalSection(&m_controlLock);
        return 1;
    }

    SYSTEM_INFO info;
    GetSystemInfo(&info);
    DWORD count = 2 * info.dwNumberOfProcessors + 2;

    EnterCriticalSection(&m_poolLock);
    for (DWORD i = 0; i < count; ++i) {
        CPoolWorker* worker = NewZeroFilled<CPoolWorker>(this);
        if (worker != nullptr && worker->Start()) {
            m_allWorkers.push_back(worker);
            m_freeWorkers.push_back(worker);
        } else {
            delete worker;
        }
    }
    bool haveWorkers = !m_freeWorkers.empty();
    LeaveCriticalSection(&m_poolLock);

    if (haveWorkers) {
        HANDLE exitEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 0x0FFFFFFF, nullptr);
        // AddJob reads both handles under the queue lock: they change only under it.
        EnterCriticalSection(&m_queueLock);
        m_exitEvent = exitEvent;
        m_semaphore = semaphore;
        m_accepting = exitEvent != nullptr && semaphore != nullptr;
        LeaveCriticalSection(&m_queueLock);
        if (exitEvent != nullptr && semaphore != nullptr) {
            m_dispatcher = CreateThread(
                nullptr, 0, JobThreads::ThreadEntry<CThreadPools, &CThreadPools::DispatcherLoop>,
                this, 0, nullptr);
            if (m_dispatcher != nullptr)
                m_started = 1;
        }
    }
    LeaveCriticalSection(&m_controlLock);

    if (!m_started)
        Stop();
    return 1;
}

int CThreadPools::Stop()
{
    EnterCriticalSection(&m_controlLock);

    // No job is taken from now on; the dispatcher hands out every job already announced first.
    EnterCriticalSection(&m_queueLock);
    m_accepting = false;
    if (m_exitEvent != nullptr)
        SetEvent(m_exitEvent);
    LeaveCriticalSection(&m_queueLock);
    if (m_dispatcher != nullptr) {
        WaitForSingleObject(m_dispatcher, INFINITE);
        CloseHandle(m_dispatcher);
        m_dispatcher = nullptr;
    }

    // Workers return themselves under the queue lock when their job ends: wait for them outside
    // every lock.
    EnterCriticalSection(&m_poolLock);
    EnterCriticalSection(&m_queueLock);
    std::deque<CPoolWorker*> workers;
    workers.swap(m_allWorkers);
    LeaveCriticalSection(&m_queueLock);
    LeaveCriticalSection(&m_poolLock);
    for (CPoolWorker* worker : workers) {
        worker->Stop();
        delete worker;
    }

    EnterCriticalSection(&m_poolLock);
    EnterCriticalSection(&m_queueLock);
    m_freeWorkers.clear();
    LeaveCriticalSection(&m_queueLock);
    LeaveCriticalSection(&m_poolLock);
    JobThreads::ReleaseQueued(m_queueLock, m_jobs);

    EnterCriticalSection(&m_queueLock);
    HANDLE exitEvent = m_exitEvent;
    HANDLE semaphore = m_semaphore;
    m_exitEvent = nullptr;
    m_semaphore = nullptr;
    LeaveCriticalSection(&m_queueLock);
    if (exitEvent != nullptr)
        CloseHandle(exitEvent);
    if (semaphore != nullptr)
        CloseHandle(semaphore);
    m_started = 0;
    LeaveCriticalSection(&m_controlLock);
    return 1;
}

bool CThreadPools::AddJob(IThreadJob* job)
{
    return JobThreads::Enqueue(m_queueLock, m_accepting, m_jobs, m_semaphore, job);
}

void CThreadPools::Release()
{
    delete this;
}

void CThreadPools::ReturnWorker(CPoolWorker* worker)
{
    EnterCriticalSection(&m_queueLock);
    m_freeWorkers.push_back(worker);
    LeaveCriticalSection(&m_queueLock);
}

void CThreadPools::DispatcherLoop()
{
    // The semaphore wins when both are signalled: every announced job is handed out first.
    JobThreads::ServeUntilExit(m_exitEvent, m_semaphore, JobThreads::Winner::Work, [this] {
        if (Dispatch(false) == 2) {
            Sleep(300);
            Dispatch(true);
        }
    });
}

int CThreadPools::Dispatch(bool allowNew)
{
    int result = 1;
    EnterCriticalSection(&m_queueLock);
    EnterCriticalSection(&m_poolLock);
    if (!m_jobs.empty()) {
        IThreadJob* job = m_jobs.front();
        if (job == nullptr) {
            m_jobs.pop_front();
        } else if (!m_freeWorkers.empty()) {
            CPoolWorker* worker = m_freeWorkers.front();
            m_freeWorkers.pop_front();
            worker->Assign(job);
            result = 0;
        } else if (allowNew) {
            PrintDiagnostic("get free thread fail, new a thread to execute job \r\n");
            CPoolWorker* worker = NewZeroFilled<CPoolWorker>(this);
            if (worker != nullptr && worker->Start()) {
                worker->Assign(job);
                m_allWorkers.push_back(worker);
                result = 0;
            } else {
                delete worker;
                // The job stays at the front; announce it again so it is tried once more
                // (or released by Stop once no job is taken any more).
                if (m_accepting)
                    ReleaseSemaphore(m_semaphore, 1, nullptr);
                result = 2;
            }
        } else {
            PrintDiagnostic("get free thread fail \r\n");
            result = 2;
        }
        if (result == 0)
            m_jobs.pop_front();
    }
    LeaveCriticalSection(&m_poolLock);
    LeaveCriticalSection(&m_queueLock);
    return result;
}
