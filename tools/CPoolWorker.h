// One worker thread of CThreadPools: runs the jobs the pool assigns to it, one at a time.
#pragma once

#include "tools/IGlobalTools.h"
#include "tools/UniqueHandle.h"

#include <atomic>

class CThreadPools;

class CPoolWorker {
public:
    explicit CPoolWorker(CThreadPools* pool);
    ~CPoolWorker();

    // Creates the two events and the thread; false when the thread could not be created.
    bool Start();
    // Hands the worker its next job and wakes it.
    void Assign(IGlobalTools::IThreadJob* job);
    // Ends the thread (a running job finishes first) and closes the handles. A job assigned but
    // not yet started is released unrun.
    void Stop();

private:
    CPoolWorker(const CPoolWorker&) = delete;
    CPoolWorker& operator=(const CPoolWorker&) = delete;

    void Loop();
    void CloseHandles();

    UniqueKernelHandle m_exitEvent;
    UniqueKernelHandle m_workEvent;
    UniqueKernelHandle m_thread;
    std::atomic<IGlobalTools::IThreadJob*> m_job;
    CThreadPools* m_pool;
};
