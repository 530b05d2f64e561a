// A minimal own-process service for the service-control tests: it reports RUNNING and stays until
// the STOP control. Service start arguments choose how it stops: "stophint=N" is the wait hint it
// reports while stop-pending (500 unless given), "stopafter=MS" how long it stays stop-pending.
// Started as a program with the argument "idle" it is a plain process that waits forever (the
// target of the process lookup).
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
HANDLE g_stopEvent = nullptr;
DWORD g_stopHint = 500;
DWORD g_stopAfter = 0;

// The number after "name=" when the argument starts with it.
bool NumberArgument(const char* argument, const char* name, DWORD* value)
{
    size_t length = strlen(name);
    if (strncmp(argument, name, length) != 0)
        return false;
    *value = strtoul(argument + length, nullptr, 0);
    return true;
}

void Report(DWORD state, DWORD waitHint)
{
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWaitHint = waitHint;
    SetServiceStatus(g_statusHandle, &status);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*)
{
    if (control != SERVICE_CONTROL_STOP)
        return ERROR_CALL_NOT_IMPLEMENTED;
    Report(SERVICE_STOP_PENDING, g_stopHint);
    SetEvent(g_stopEvent);
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD argc, char** argv)
{
    for (DWORD i = 1; i < argc; ++i) {
        if (!NumberArgument(argv[i], "stophint=", &g_stopHint))
            NumberArgument(argv[i], "stopafter=", &g_stopAfter);
    }
    g_statusHandle = RegisterServiceCtrlHandlerExA(argc > 0 ? argv[0] : "", Handler, nullptr);
    if (g_statusHandle == nullptr)
        return;
    g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Report(SERVICE_RUNNING, 0);
    WaitForSingleObject(g_stopEvent, INFINITE);
    Sleep(g_stopAfter);
    Report(SERVICE_STOPPED, 0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "idle") == 0) {
        Sleep(INFINITE);
        return 0;
    }
    char name[] = "";
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
