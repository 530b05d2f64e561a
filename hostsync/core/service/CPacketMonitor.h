// Watches the package folder and queues the path of every package that arrives or changes there
// on the work thread's queue.
#pragma once

#include <windows.h>

#include <string>

#include "tools/UniqueHandle.h"

class CPacketMonitor {
public:
    CPacketMonitor() = default;
    ~CPacketMonitor();
    CPacketMonitor(const CPacketMonitor&) = delete;
    CPacketMonitor& operator=(const CPacketMonitor&) = delete;

    // The process-wide monitor, made on the first call and never freed.
    static CPacketMonitor* GetInstance();

    // Opens `folder` (with its trailing backslash) and starts the monitor thread; true when both
    // succeeded. Returns once the thread's first read is issued (or has failed), or after a bound.
    bool StartFolderListener(std::string folder);
    // Ends the monitor thread (its pending read is cancelled and the thread returns by itself)
    // and closes the folder; both owners are empty afterwards.
    void StopFolderListener();
    // The monitor thread: reads the folder's changes until the stop. A failed read or wait is
    // tried again after a pause; the thread never ends by itself.
    static DWORD ThreadMonitor(CPacketMonitor* monitor);

    // Queues what the change records of one read ask for. A read of no bytes (the system lost
    // changes that did not fit) makes a scan of the package folder instead.
    static void HandleRecords(const BYTE* buffer, DWORD bytes);

    // The pause after a failed read or wait: waits for `stop` up to `milliseconds`. Replaceable.
    using PauseFunc = void (*)(HANDLE stop, DWORD milliseconds);
    void SetPauseFunction(PauseFunc pause) { m_pfnPause = pause ? pause : &CPacketMonitor::DefaultPause; }

private:
    static DWORD WINAPI ThreadEntry(LPVOID monitor);
    static void DefaultPause(HANDLE stop, DWORD milliseconds);
    // Queues every package of the package folder not queued yet (after lost changes); `why` starts
    // the log line.
    static void ScanPackageFolder(const char* why);

    UniqueFileHandle m_hDir;        // the package folder, opened for change notification
    UniqueKernelHandle m_hThread;   // the monitor thread
    UniqueKernelHandle m_hStop;     // manual-reset: set while the monitor thread is to end
    UniqueKernelHandle m_hReading;  // manual-reset: set once the thread's first read is issued or failed
    PauseFunc m_pfnPause = &CPacketMonitor::DefaultPause;

    static CPacketMonitor* s_pInstance;
};
