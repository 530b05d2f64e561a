// Watches the package folder and queues the path of every package that arrives or changes there
// on the work thread's queue.
#pragma once

#include <windows.h>

#include <string>

class CPacketMonitor {
public:
    CPacketMonitor() = default;
    ~CPacketMonitor();
    CPacketMonitor(const CPacketMonitor&) = delete;
    CPacketMonitor& operator=(const CPacketMonitor&) = delete;

    // The process-wide monitor, made on the first call and never freed.
    static CPacketMonitor* GetInstance();

    // Opens `folder` (with its trailing backslash) and starts the monitor thread; true when both
    // succeeded.
    bool StartFolderListener(std::string folder);
    // Ends the monitor thread (its pending read is cancelled and the thread returns by itself)
    // and closes the folder; both handles are null afterwards.
    void StopFolderListener();
    // The monitor thread: reads the folder's changes until the stop.
    static DWORD ThreadMonitor(CPacketMonitor* monitor);

private:
    static DWORD WINAPI ThreadEntry(LPVOID monitor);
    // Queues what one buffer of change records asks for.
    static void HandleRecords(const BYTE* buffer, DWORD bytes);

    HANDLE m_hDir = nullptr;      // the package folder, opened for change notification
    HANDLE m_hThread = nullptr;   // the monitor thread
    HANDLE m_hStop = nullptr;     // manual-reset: set while the monitor thread is to end

    static CPacketMonitor* s_pInstance;
};
