// The service shell: the service main function, the control handler (STOP only) and the status
// reports to the service control manager.
#pragma once

#include <windows.h>

// The name of the service table entry and of the control-handler registration.
constexpr const char* kServiceTableName = "HostsyncService";

VOID WINAPI ServiceMain(DWORD argc, LPSTR* argv);
VOID WINAPI ServiceCtrlHandler(DWORD control);
// Reports the state to the control manager; returns the report's result.
BOOL ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint);
// Runs the service from the running report to the stopped report.
void RunService();
