#include "tools/CPoolWorker.h"

#include "tools/CThreadPools.h"
#include "tools/JobThreads.h"

using IGlobalTools::IThreadJob;

CPoolWorker::CPoolWorker(CThreadPools* pool)
    : m_exitEvent(nullptr), m_workEvent(nullptr), m_thread(nullptr), m_job(nullptr), m_pool(pool)
{
}

CPoolWorker::~CPoolWorker()
{
    CloseHandles();
}

bool CPoolWorker::Start()
{
    m_exitEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_workEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (m_exitEvent != nullptr && m_workEvent != nullptr)
        m_thread = CreateThread(nullptr, 0,
                                JobThreads::ThreadEntry<CPoolWorker, &CPoolWorker::Loop>, this,
                                0, nullptr);
    if (m_thread == nullptr) {
        CloseHandles();
        return false;
    }
    return true;
}

void CPoolWorker::Assign(IThreadJob* job)
{
    m_job.store(job);
    SetEvent(m_workEvent);
}

void CPoolWorker::Stop()
{
    if (m_thread != nullptr) {
        SetEvent(m_exitEvent);
        WaitForSingleObject(m_thread, INFINITE);
    }
    // A job handed over while the thread was ending is still released once.
    if (IThreadJob* job = m_job.exchange(nullptr))
        job->Release();
    CloseHandles();
}

void CPoolWorker::CloseHandles()
{
    for (HANDLE* handle : {&m_thread, &m_exitEvent, &m_workEvent}) {
        if (*handle != nullptr) {
            CloseHandle(*handle);
            *handle = nullptr;
        }
    }
}

void CPoolWorker::Loop()
{
    JobThreads::ServedOwner() = m_pool;
    JobThreads::ServeUntilExit(m_exitEvent, m_workEvent, JobThreads::Winner::Exit, [this] {
        if (IThreadJob* job = m_job.exchange(nullptr)) {
            job->Run();
            job->Release();
        }
        m_pool->ReturnWorker(this);
    });
}
