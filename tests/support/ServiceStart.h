// Starting a service from a test. Wine's service manager starts a service's program with
// CreateProcess, so the platform's failed process starts (see ProcessStart.h) reach StartService
// too: it fails with ERROR_INTERNAL_ERROR (1359) and the program never ran. A test's own start
// makes such a start again, at most kStartAttempts times in all, with a line on standard output;
// any other failure is returned at once.
//
// A start made by the code under test is not the test's to repeat. Instead the test asks whether
// the service manager was asked for a start since a moment before the call (ServiceStartsAsked):
// a service left stopped although a start was asked had its program's start fail, and the test
// starts it itself (StartAfterAFailedStart). A service left stopped with no start asked fails the
// test. The count is the service manager's own and shared by the whole prefix, so a start another
// test asks for at the same moment counts as well: that can only hide a missing start, never make
// a test fail.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/support/ProcessStart.h"

namespace hstest {

// StartServiceA with the failed starts of Wine made again; `name` names the service in the line
// said before a new attempt. The seam of StartProcess (InjectedStartFailures) applies here too.
inline BOOL StartServiceProgram(SC_HANDLE service, const std::string& name, DWORD argc = 0,
                                const char** argv = nullptr)
{
    return StartMadeAgainAfterWineFailures("service " + name,
                                           [&] { return StartServiceA(service, argc, argv); });
}

// How many service starts the prefix's service manager has been asked for: Wine counts them in
// the volatile value below and raises it before it starts the program. 0 when it cannot be read.
inline DWORD ServiceStartsAsked()
{
    DWORD count = 0;
    DWORD size = sizeof(count);
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ServiceCurrent", nullptr,
                     RRF_RT_REG_DWORD, nullptr, &count, &size) != ERROR_SUCCESS)
        return 0;
    return count;
}

// After a call under test that should have started the service: when the service is stopped
// although a start was asked since `asked` (ServiceStartsAsked before the call), its program's
// start failed inside Wine, and the service is started here. True when it was started here.
// The caller then waits for the service to run as it would have.
inline bool StartAfterAFailedStart(SC_HANDLE service, const std::string& name, DWORD asked)
{
    SERVICE_STATUS status = {};
    if (service == nullptr || !QueryServiceStatus(service, &status) || status.dwCurrentState != SERVICE_STOPPED ||
        ServiceStartsAsked() == asked)
        return false;
    std::printf("service %s was asked to start and is stopped: its program's start failed, starting it "
                "again\n",
                name.c_str());
    std::fflush(stdout);
    return StartServiceProgram(service, name) != FALSE;
}

} // namespace hstest
