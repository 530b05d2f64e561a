#include "hostsync/core/service/CPacketMonitor.h"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <vector>

#include "hostsync/core/archive/CArchiveReader.h"
#include "hostsync/core/env/CGlobalEnv.h"
#include "hostsync/core/service/CStateWork.h"
#include "tools/IGlobalTools.h"

CPacketMonitor* CPacketMonitor::s_pInstance = nullptr;

namespace {

// Size of the change-record buffer of one read: the largest that a read of a folder on a network
// share accepts.
const DWORD kNotifyBufferSize = 64 * 1024;
// Size of the 8-bit name buffer of one record, terminator included.
const int kNameBufferSize = 1024;
// Pause before a failed read or wait is tried again.
const DWORD kRetryPauseMs = 1000;
// How long the start waits for the monitor thread's first read to be issued.
const DWORD kFirstReadWaitMs = 5000;

} // namespace

CPacketMonitor::~CPacketMonitor()
{
    StopFolderListener();
    m_hStop.reset();
    m_hReading.reset();
}

CPacketMonitor* CPacketMonitor::GetInstance()
{
    if (s_pInstance == nullptr)
        s_pInstance = new CPacketMonitor();
    return s_pInstance;
}

bool CPacketMonitor::StartFolderListener(std::string folder)
{
    IGlobalTools::ILogEx* log = GetLogInstance();

    // A start over a running one ends that one first: its thread and folder handle are not lost.
    StopFolderListener();

    // Sharing read and write but not delete: the folder cannot be removed or moved while watched.
    // The reads are overlapped so that the stop can cancel the one pending.
    m_hDir.reset(CreateFileA(folder.c_str(), GENERIC_READ | GENERIC_WRITE | FILE_LIST_DIRECTORY,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!m_hDir) {
        log->WriteLog(0, "[Error][CPacketMonitor::StartFolderListener] CreateFileA to open download-Dir(%s) Fail. Code=%d",
                      folder.c_str(), (int)GetLastError());
        return false;
    }

    if (!m_hStop)
        m_hStop.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!m_hStop) {
        log->WriteLog(0, "[Error][CPacketMonitor::StartFolderListener] CreateEventA to create the stop event Fail. Code=%d",
                      (int)GetLastError());
        return false;
    }
    if (!m_hReading)
        m_hReading.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ResetEvent(m_hStop.get());
    if (m_hReading)
        ResetEvent(m_hReading.get());
    m_hThread.reset(CreateThread(nullptr, 0, &CPacketMonitor::ThreadEntry, this, 0, nullptr));
    if (!m_hThread) {
        log->WriteLog(0, "[Error][CPacketMonitor::StartFolderListener] CreateThread to create ThreadMonitor thread Fail. Code=%d",
                      (int)GetLastError());
        return false;
    }

    // The folder is watched from the first read on: wait for it, so that a look at the folder after
    // the start misses nothing. A first read that fails ends the wait too (the thread then retries).
    if (m_hReading) {
        const HANDLE waits[2] = {m_hReading.get(), m_hThread.get()};
        if (WaitForMultipleObjects(2, waits, FALSE, kFirstReadWaitMs) == WAIT_TIMEOUT)
            log->WriteLog(0, "[Error][CPacketMonitor::StartFolderListener] ThreadMonitor did not start reading within %u ms, go on.",
                          (unsigned)kFirstReadWaitMs);
    }

    log->WriteLog(2, "[Infomation][CPacketMonitor::StartFolderListener] Monitor download dir Success.");
    return true;
}

void CPacketMonitor::StopFolderListener()
{
    if (m_hThread) {
        // The thread leaves its loop at its next wait (a pending read is cancelled on the way);
        // it is never killed, so it cannot die holding the queue lock or the log's lock.
        SetEvent(m_hStop.get());
        WaitForSingleObject(m_hThread.get(), INFINITE);
        m_hThread.reset();
    }
    m_hDir.reset();
}

DWORD WINAPI CPacketMonitor::ThreadEntry(LPVOID monitor)
{
    return ThreadMonitor(static_cast<CPacketMonitor*>(monitor));
}

void CPacketMonitor::DefaultPause(HANDLE stop, DWORD milliseconds)
{
    // Ends early at the stop; a stop event that cannot be waited for still gives a pause.
    if (stop == nullptr || WaitForSingleObject(stop, milliseconds) == WAIT_FAILED)
        Sleep(milliseconds);
}

DWORD CPacketMonitor::ThreadMonitor(CPacketMonitor* monitor)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    std::vector<DWORD> buffer(kNotifyBufferSize / sizeof(DWORD));   // DWORD-aligned for the system
    UniqueKernelHandle readDone;   // the event of the overlapped read, made on first need
    OVERLAPPED overlapped = {};
    // A failure is logged when it differs from the one before, then tried again after a pause.
    // Changes made meanwhile may be lost: the folder is looked at once a read is issued again.
    DWORD lastFailure = ERROR_SUCCESS;
    bool rescan = false;
    auto failed = [&](const char* what, DWORD error) {
        if (error != lastFailure)
            log->WriteLog(0, "[Error][CPacketMonitor::ThreadMonitor] %s Fail. Code=%d", what, (int)error);
        lastFailure = error;
        rescan = true;
        if (monitor->m_hReading)
            SetEvent(monitor->m_hReading.get());   // the start waits no longer: the thread is retrying
        monitor->m_pfnPause(monitor->m_hStop.get(), kRetryPauseMs);
    };

    for (;;) {
        if (WaitForSingleObject(monitor->m_hStop.get(), 0) == WAIT_OBJECT_0)
            break;
        if (!readDone) {
            readDone.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
            if (!readDone) {
                failed("CreateEventA", GetLastError());
                continue;
            }
            overlapped.hEvent = readDone.get();
        }

        ResetEvent(overlapped.hEvent);
        if (!ReadDirectoryChangesW(monitor->m_hDir.get(), buffer.data(), kNotifyBufferSize, TRUE,
                                   FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE, nullptr,
                                   &overlapped, nullptr)) {
            failed("ReadDirectoryChangesW", GetLastError());
            continue;
        }
        if (monitor->m_hReading)
            SetEvent(monitor->m_hReading.get());
        if (rescan) {
            // Every change from now on is reported by this read; what came before is found here.
            rescan = false;
            ScanPackageFolder("Reading again after a failure");
        }

        const HANDLE waits[2] = {monitor->m_hStop.get(), overlapped.hEvent};
        DWORD waited = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        DWORD bytes = 0;
        if (waited != WAIT_OBJECT_0 + 1) {
            DWORD error = GetLastError();
            // Stop or a failed wait: cancel the read and wait until the system no longer writes into
            // the buffer.
            CancelIoEx(monitor->m_hDir.get(), &overlapped);
            GetOverlappedResult(monitor->m_hDir.get(), &overlapped, &bytes, TRUE);
            if (waited == WAIT_OBJECT_0)
                break;
            failed("WaitForMultipleObjects", error);
            continue;
        }
        if (!GetOverlappedResult(monitor->m_hDir.get(), &overlapped, &bytes, FALSE)) {
            DWORD error = GetLastError();
            if (error != ERROR_NOTIFY_ENUM_DIR) {
                failed("ReadDirectoryChangesW", error);
                continue;
            }
            bytes = 0;   // the changes did not fit: reported as a read of no bytes
        }
        lastFailure = ERROR_SUCCESS;
        HandleRecords(reinterpret_cast<const BYTE*>(buffer.data()), bytes);
    }

    readDone.reset();
    return 0;
}

void CPacketMonitor::ScanPackageFolder(const char* why)
{
    GetLogInstance()->WriteLog(0, "[Information][CPacketMonitor::ThreadMonitor] %s, scan %s.", why,
                               CGlobalEnv::GetInstance()->GetUmdfPath().c_str());
    CStateWork::GetInstance()->QueueUmdfPackages();
}

void CPacketMonitor::HandleRecords(const BYTE* buffer, DWORD bytes)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    const DWORD header = offsetof(FILE_NOTIFY_INFORMATION, FileName);

    // No bytes: the system dropped changes that did not fit, and there is no record; what they
    // were is found by looking at the folder.
    if (bytes == 0) {
        ScanPackageFolder("Folder changes lost");
        return;
    }

    DWORD offset = 0;
    while (offset + header <= bytes) {
        const FILE_NOTIFY_INFORMATION* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + offset);
        // A record whose name runs past the data read is not trusted, nor anything after it.
        if (record->FileNameLength > bytes - offset - header)
            break;

        char name[kNameBufferSize] = {0};
        WideCharToMultiByte(CP_ACP, 0, record->FileName, (int)(record->FileNameLength / sizeof(WCHAR)), name,
                            kNameBufferSize - 1, nullptr, nullptr);

        if (record->Action == FILE_ACTION_ADDED || record->Action == FILE_ACTION_MODIFIED) {
            for (char* c = name; *c != '\0'; ++c)
                *c = (char)tolower((unsigned char)*c);
            if (strstr(name, ".flz") != nullptr) {
                std::string path = CGlobalEnv::GetInstance()->GetUmdfPath() + name;
                log->WriteLog(2, "[Infomation][CPacketMonitor::ThreadMonitor]  Monitored umdf Flz file : %s.",
                              path.c_str());
                CStateWork::GetInstance()->AddUpdatePacket(path);
            }
        } else if (record->Action == FILE_ACTION_REMOVED) {
            // The download's temporary file is gone: the fixed package is due (case-sensitive test).
            // The temporary files of the service's own extractions are not the download's.
            if (strstr(name, ".tmp") != nullptr && !CArchiveReader::IsExtractionTempName(name)) {
                std::string path = CGlobalEnv::GetInstance()->GetUmdfPath() + "M2_7560_NAND.flz";
                log->WriteLog(2, "[Infomation][CPacketMonitor::ThreadMonitor]  Monitored umdf Flz file : %s.",
                              path.c_str());
                CStateWork::GetInstance()->AddUpdatePacket(path);
            }
        }

        // The next record lies further on inside the data read; an offset that leads elsewhere is
        // not followed. (Windows aligns records on DWORDs, Wine does not: alignment is not required.)
        DWORD next = record->NextEntryOffset;
        if (next == 0 || next > bytes - offset)
            break;
        offset += next;
    }
}
