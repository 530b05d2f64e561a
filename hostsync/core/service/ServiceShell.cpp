#include "hostsync/core/service/ServiceShell.h"

#include <atomic>
#include <string>

#include "hostsync/core/service/CServiceStart.h"
#include "tools/CritSecLock.h"
#include "tools/IGlobalTools.h"
#include "tools/UniqueHandle.h"

namespace {

// The one status record, its handle and the check-point counter. The control handler (dispatcher
// thread) and the service main thread both report: one lock keeps each report whole.
class StatusReporter {
public:
    StatusReporter()
    {
        InitializeCriticalSection(&m_lock);
        m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    }
    StatusReporter(const StatusReporter&) = delete;
    StatusReporter& operator=(const StatusReporter&) = delete;

    void SetHandle(SERVICE_STATUS_HANDLE handle)
    {
        CritSecLock hold(&m_lock);
        m_handle = handle;
        m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        m_status.dwServiceSpecificExitCode = 0;
    }

    BOOL Report(DWORD state, DWORD exitCode, DWORD waitHint)
    {
        CritSecLock hold(&m_lock);
        return ReportLocked(state, exitCode, waitHint);
    }

    // The record's current state reported once more; read and report are one step, so a STOPPED
    // report made meanwhile by the other thread is never followed by an older state.
    BOOL ReportCurrent(DWORD exitCode, DWORD waitHint)
    {
        CritSecLock hold(&m_lock);
        DWORD state = m_status.dwCurrentState;
        return ReportLocked(state, exitCode, state == SERVICE_STOP_PENDING ? waitHint : 0);
    }

private:
    BOOL ReportLocked(DWORD state, DWORD exitCode, DWORD waitHint)
    {
        m_status.dwCurrentState = state;
        m_status.dwWin32ExitCode = exitCode;
        m_status.dwWaitHint = waitHint;
        m_status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
        if (state == SERVICE_RUNNING || state == SERVICE_STOPPED)
            m_status.dwCheckPoint = 0;
        else
            m_status.dwCheckPoint = m_checkPoint++;
        return SetServiceStatus(m_handle, &m_status);
    }

    CRITICAL_SECTION m_lock;
    SERVICE_STATUS m_status = {};
    SERVICE_STATUS_HANDLE m_handle = nullptr;
    DWORD m_checkPoint = 1;
};

StatusReporter g_reporter;
std::atomic<HANDLE> g_stopEvent{nullptr};

// The wait hint of each stop-pending report: the longest pause expected before the next report.
const DWORD kStopWaitHintMs = 5000;

// Reported while the stop waits for the work thread, once a second.
void ReportStopProgress()
{
    ReportServiceStatus(SERVICE_STOP_PENDING, 0, kStopWaitHintMs);
}

const char* const kRecoveryCommand =
    "sc failure Hostsync reset= 86400 actions= restart/30000/restart/30000/restart/30000";

// Sets the service's recovery actions: started hidden, not waited for, its result not read. The
// program is named by its full path in the system folder, so no "sc.exe" in the service's own
// folder (which receives files from configuration packages) or on the search path is ever run.
void StartRecoveryCommand()
{
    char systemFolder[MAX_PATH] = {0};
    UINT length = GetSystemDirectoryA(systemFolder, sizeof(systemFolder));
    if (length == 0 || length >= sizeof(systemFolder)) {
        int error = static_cast<int>(GetLastError());
        GetLogInstance()->WriteLog(0, "[Error][StartRecoveryCommand] GetSystemDirectoryA fail code=%d", error);
        return;
    }
    std::string program = std::string(systemFolder, length) + "\\sc.exe";
    std::string commandLine = kRecoveryCommand;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &startup, &process)) {
        // Not waited for: both handles are given back at once (the thread's first).
        UniqueKernelHandle child(process.hProcess);
        UniqueKernelHandle thread(process.hThread);
    }
}

} // namespace

BOOL ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint)
{
    return g_reporter.Report(state, exitCode, waitHint);
}

VOID WINAPI ServiceCtrlHandler(DWORD control)
{
    if (control != SERVICE_CONTROL_STOP)
        return;
    ReportServiceStatus(SERVICE_STOP_PENDING, 0, kStopWaitHintMs);
    HANDLE stopEvent = g_stopEvent.load();
    if (stopEvent != nullptr)
        SetEvent(stopEvent);
    g_reporter.ReportCurrent(0, kStopWaitHintMs);
}

void RunService()
{
    StartRecoveryCommand();

    HANDLE stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent == nullptr) {
        ReportServiceStatus(SERVICE_STOPPED, 0, 0);
        return;
    }
    g_stopEvent.store(stopEvent);
    ReportServiceStatus(SERVICE_RUNNING, 0, 0);
    CServiceStart::StartWork();
    WaitForSingleObject(stopEvent, INFINITE);
    CServiceStart::StopWork(&ReportStopProgress);
    ReportServiceStatus(SERVICE_STOPPED, 0, 0);
}

VOID WINAPI ServiceMain(DWORD, LPSTR*)
{
    SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerA(kServiceTableName, ServiceCtrlHandler);
    if (handle == nullptr)
        return;
    g_reporter.SetHandle(handle);
    ReportServiceStatus(SERVICE_START_PENDING, 0, 3000);
    RunService();
}
