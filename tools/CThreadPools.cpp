#include "tools/CThreadPools.h"

#include "tools/CPoolWorker.h"
#include "tools/JobThreads.h"
#include "tools/ToolAlloc.h"

#include <cstdio>
#include <utility>

using IGlobalTools::IThreadJob;

namespace {

void PrintDiagnostic(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

} // namespace

CThreadPools::CThreadPools()
    : m_started(0), m_accepting(false), m_releaseAsked(false), m_releaseThreadMade(false)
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
    // On a thread of this pool a wait for the control lock could wait for a Stop that waits for
    // this very thread: nothing to start while the pool runs, refused once it is being stopped.
    if (JobThreads::ServedOwner() == this) {
        CritSecLock queue(&m_queueLock);
        return m_accepting ? 1 : 0;
    }

    m_calls.Enter();
    bool refused = false;
    {
        CritSecLock control(&m_controlLock);
        {
            CritSecLock queue(&m_queueLock);
            refused = m_releaseAsked;
        }
        if (!refused)
            StartUnderControl();
    }
    if (m_calls.Leave())
        delete this;
    return refused ? 0 : 1;
}

void CThreadPools::StartUnderControl()
{
    if (m_started)
        return;

    SYSTEM_INFO info;
    GetSystemInfo(&info);
    DWORD count = 2 * info.dwNumberOfProcessors + 2;

    // Workers are made and started outside the pool lock; the lists change under it.
    std::deque<CPoolWorker*> started;
    for (DWORD i = 0; i < count; ++i) {
        CPoolWorker* worker = NewZeroFilled<CPoolWorker>(this);
        if (worker != nullptr && worker->Start())
            started.push_back(worker);
        else
            delete worker;
    }
    bool haveWorkers = !started.empty();
    {
        CritSecLock pool(&m_poolLock);
        for (CPoolWorker* worker : started) {
            m_allWorkers.push_back(worker);
            m_freeWorkers.push_back(worker);
        }
    }

    if (haveWorkers) {
        UniqueKernelHandle exitEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        UniqueKernelHandle semaphore(CreateSemaphoreA(nullptr, 0, 0x0FFFFFFF, nullptr));
        const bool haveHandles = exitEvent && semaphore;
        // AddJob reads both handles under the queue lock: they change only under it.
        {
            CritSecLock queue(&m_queueLock);
            m_exitEvent = std::move(exitEvent);
            m_semaphore = std::move(semaphore);
            m_accepting = haveHandles;
        }
        if (haveHandles) {
            m_dispatcher.reset(CreateThread(
                nullptr, 0, JobThreads::ThreadEntry<CThreadPools, &CThreadPools::DispatcherLoop>,
                this, 0, nullptr));
            if (m_dispatcher)
                m_started = 1;
        }
    }

    if (!m_started)
        StopUnderControl();
}

int CThreadPools::Stop()
{
    // On a thread of this pool (a job that stops its own pool) Stop would wait for the thread
    // itself: refuse, and the pool goes on.
    if (JobThreads::ServedOwner() == this)
        return 0;
    m_calls.Enter();
    {
        CritSecLock control(&m_controlLock);
        StopUnderControl();
    }
    if (m_calls.Leave())
        delete this;
    return 1;
}

void CThreadPools::StopAndDelete()
{
    m_calls.Enter();
    {
        CritSecLock control(&m_controlLock);
        StopUnderControl();
    }
    if (m_calls.Leave(true))
        delete this;
}

void CThreadPools::StopUnderControl()
{
    // No job is taken from now on; the dispatcher hands out every job already announced first.
    {
        CritSecLock queue(&m_queueLock);
        m_accepting = false;
        if (m_exitEvent)
            SetEvent(m_exitEvent.get());
    }
    if (m_dispatcher) {
        WaitForSingleObject(m_dispatcher.get(), INFINITE);
        m_dispatcher.reset();
    }

    // Workers return themselves under the pool lock when their job ends: wait for them outside
    // every lock.
    std::deque<CPoolWorker*> workers;
    {
        CritSecLock pool(&m_poolLock);
        workers.swap(m_allWorkers);
    }
    for (CPoolWorker* worker : workers) {
        worker->Stop();
        delete worker;
    }
    {
        CritSecLock pool(&m_poolLock);
        m_freeWorkers.clear();
    }
    JobThreads::ReleaseQueued(m_queueLock, m_jobs);

    UniqueKernelHandle exitEvent;
    UniqueKernelHandle semaphore;
    {
        CritSecLock queue(&m_queueLock);
        exitEvent = std::move(m_exitEvent);
        semaphore = std::move(m_semaphore);
    }
    exitEvent.reset();
    semaphore.reset();
    m_started = 0;
}

bool CThreadPools::AddJob(IThreadJob* job)
{
    return JobThreads::Enqueue(m_queueLock, m_accepting, m_jobs, m_semaphore, job);
}

void CThreadPools::Release()
{
    if (JobThreads::ServedOwner() == this) {
        // A job of this pool: the stop and the delete go to a thread that is none of the pool's
        // own, so that its Stop can wait for every one of them, the caller's worker included,
        // and the pool is freed only once they have all ended (and no Start or Stop of another
        // thread is still under way). Its handle is closed at once: nobody waits for it. Should
        // no thread be made, the pool stays, taking no job.
        // A second release (by another job, or the same one again) does nothing: one thread
        // carries out the delete, and a second one would find the pool freed under it.
        {
            CritSecLock queue(&m_queueLock);
            m_accepting = false;
            m_releaseAsked = true;
            if (m_releaseThreadMade)
                return;
            m_releaseThreadMade = true;
        }
        UniqueKernelHandle deleter(CreateThread(
            nullptr, 0, JobThreads::ThreadEntry<CThreadPools, &CThreadPools::StopAndDelete>, this,
            0, nullptr));
        if (!deleter) {
            // No thread: the pool stays, and a later release from a job may try again.
            CritSecLock queue(&m_queueLock);
            m_releaseThreadMade = false;
        }
        // Once the thread runs, the pool may be freed as soon as the calling job has returned:
        // nothing of it is touched from here on.
        return;
    }
    delete this;
}

void CThreadPools::ReturnWorker(CPoolWorker* worker)
{
    CritSecLock pool(&m_poolLock);
    m_freeWorkers.push_back(worker);
}

void CThreadPools::DispatcherLoop()
{
    JobThreads::ServedOwner() = this;
    // The semaphore wins when both are signalled: every announced job is handed out first.
    JobThreads::ServeUntilExit(m_exitEvent.get(), m_semaphore.get(), JobThreads::Winner::Work, [this] {
        if (Dispatch(false) == 2) {
            Sleep(300);
            Dispatch(true);
        }
    });
}

int CThreadPools::Dispatch(bool allowNew)
{
    // The dispatcher is the only thread that takes jobs out while the pool runs (Stop drains the
    // queue only after the dispatcher has ended), so the front job stays the front job between
    // the locks below. Each lock is held alone and only for its lists: printing and making a new
    // worker happen outside both.
    IThreadJob* job = nullptr;
    {
        CritSecLock queue(&m_queueLock);
        if (m_jobs.empty())
            return 1;
        job = m_jobs.front();
        if (job == nullptr) {
            m_jobs.pop_front();
            return 1;
        }
    }

    CPoolWorker* worker = nullptr;
    {
        CritSecLock pool(&m_poolLock);
        if (!m_freeWorkers.empty()) {
            worker = m_freeWorkers.front();
            m_freeWorkers.pop_front();
        }
    }

    if (worker == nullptr) {
        if (!allowNew) {
            PrintDiagnostic("get free thread fail \r\n");
            return 2;
        }
        PrintDiagnostic("get free thread fail, new a thread to execute job \r\n");
        worker = NewZeroFilled<CPoolWorker>(this);
        if (worker == nullptr || !worker->Start()) {
            delete worker;
            // The job stays at the front; announce it again so it is tried once more (or
            // released by Stop once no job is taken any more).
            CritSecLock queue(&m_queueLock);
            if (m_accepting)
                ReleaseSemaphore(m_semaphore.get(), 1, nullptr);
            return 2;
        }
        // It joins the free list when its first job is done.
        CritSecLock pool(&m_poolLock);
        m_allWorkers.push_back(worker);
    }

    {
        CritSecLock queue(&m_queueLock);
        m_jobs.pop_front();
    }
    worker->Assign(job);
    return 0;
}
