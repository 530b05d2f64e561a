// The service-control helpers on real services of the prefix's service manager: a small test
// service (test_service.exe beside this program) is created, changed, started, stopped (with a
// service that depends on it), killed and deleted through the helpers, and every step is checked
// through the service control API. Names carry a tick count and a random part (Wine reuses process
// IDs, and a name left from an earlier run in the same prefix must not come back); a guard stops and
// deletes every service a test made, also when the test fails.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "tests/support/ImportHook.h"
#include "hostsync/core/svcctl/ServiceControl.h"
#include "hostsync/core/tests/TestFiles.h"
#include "tests/support/ProcessStart.h"
#include "tests/support/ServiceStart.h"

namespace {

std::string ServicePath()
{
    return testfiles::ProgramFolder() + "test_service.exe";
}

// A service name no earlier run has used: the tick count, a random part and a counter.
std::string UniqueName(const char* suffix)
{
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    char name[96];
    snprintf(name, sizeof(name), "HsTestSvc_%lu_%08x%08x_%u_%s", GetTickCount(), random(), random(), ++counter,
             suffix);
    return name;
}

// Closes a service handle when it goes.
struct Handle {
    SC_HANDLE h = nullptr;
    explicit Handle(SC_HANDLE handle) : h(handle) {}
    ~Handle()
    {
        if (h != nullptr)
            CloseServiceHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

SC_HANDLE OpenSvc(const std::string& name, DWORD access = SERVICE_ALL_ACCESS)
{
    Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    return manager.h != nullptr ? OpenServiceA(manager.h, name.c_str(), access) : nullptr;
}

bool Exists(const std::string& name)
{
    Handle service(OpenSvc(name, SERVICE_QUERY_STATUS));
    return service.h != nullptr;
}

// Current state, or 0 when the service is missing.
DWORD State(const std::string& name)
{
    Handle service(OpenSvc(name, SERVICE_QUERY_STATUS));
    SERVICE_STATUS status = {};
    if (service.h == nullptr || !QueryServiceStatus(service.h, &status))
        return 0;
    return status.dwCurrentState;
}

// Waits (at most 20 s) for the service to reach the state.
bool WaitForState(const std::string& name, DWORD state)
{
    for (int i = 0; i < 400; ++i) {
        if (State(name) == state)
            return true;
        Sleep(50);
    }
    return State(name) == state;
}

struct Config {
    DWORD startType = 0;
    std::string path;
    std::string displayName;
};

Config QueryConfig(const std::string& name)
{
    Config result;
    Handle service(OpenSvc(name, SERVICE_QUERY_CONFIG));
    DWORD needed = 0;
    if (service.h == nullptr)
        return result;
    QueryServiceConfigA(service.h, nullptr, 0, &needed);
    std::vector<char> buffer(needed + 1);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (!QueryServiceConfigA(service.h, config, needed, &needed))
        return result;
    result.startType = config->dwStartType;
    result.path = config->lpBinaryPathName ? config->lpBinaryPathName : "";
    result.displayName = config->lpDisplayName ? config->lpDisplayName : "";
    return result;
}

// The program a service command line runs: the quoted part, else the shortest start that ends in
// ".exe" before a blank or the end, else the whole text.
std::string ProgramOf(const std::string& commandLine)
{
    if (!commandLine.empty() && commandLine.front() == '"') {
        size_t close = commandLine.find('"', 1);
        return commandLine.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    for (size_t at = 0; at + 4 <= commandLine.size(); ++at) {
        if (_strnicmp(commandLine.c_str() + at, ".exe", 4) == 0 &&
            (at + 4 == commandLine.size() || commandLine[at + 4] == ' '))
            return commandLine.substr(0, at + 4);
    }
    return commandLine;
}

// Terminates the process only when it runs that program file, a copy of the test service (Wine
// reuses process IDs: an ID the service manager still reports may name another process by now).
void TerminateIfTestService(DWORD processId, const std::string& program)
{
    const std::string serviceFile = "\\test_service.exe";
    if (processId == 0 || processId == GetCurrentProcessId() || program.size() < serviceFile.size() ||
        _stricmp(program.c_str() + program.size() - serviceFile.size(), serviceFile.c_str()) != 0)
        return;
    HANDLE running = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                 processId);
    if (running == nullptr)
        return;
    char image[MAX_PATH * 2] = {0};
    DWORD length = sizeof(image);
    if (QueryFullProcessImageNameA(running, 0, image, &length) && _stricmp(image, program.c_str()) == 0) {
        TerminateProcess(running, 9);
        WaitForSingleObject(running, 10000);
    }
    CloseHandle(running);
}

// Stops and deletes the named service, if there is one.
void RemoveService(const std::string& name)
{
    Handle service(OpenSvc(name));
    if (service.h == nullptr)
        return;
    SERVICE_STATUS status = {};
    if (ControlService(service.h, SERVICE_CONTROL_STOP, &status))
        WaitForState(name, SERVICE_STOPPED);
    // A service that does not stop (one that stays stop-pending) loses its process.
    // (Wine's service manager does not notice the end of a stop-pending process: the state stays.)
    SERVICE_STATUS_PROCESS process = {};
    DWORD needed = 0;
    if (State(name) != SERVICE_STOPPED &&
        QueryServiceStatusEx(service.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process), sizeof(process),
                             &needed))
        TerminateIfTestService(process.dwProcessId, ProgramOf(QueryConfig(name).path));
    DeleteService(service.h);
}

// Removes a service of the name left from an earlier run, and stops and deletes the named service
// when it goes.
class ServiceGuard {
public:
    explicit ServiceGuard(std::string name) : m_name(std::move(name)) { RemoveService(m_name); }
    ~ServiceGuard() { RemoveService(m_name); }
    ServiceGuard(const ServiceGuard&) = delete;
    ServiceGuard& operator=(const ServiceGuard&) = delete;

private:
    std::string m_name;
};

// Creates a demand-start service of the test program directly (not through the helpers); a service
// of that name left from an earlier run is removed first.
bool CreateDirect(const std::string& name, const char* dependencies)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        {
            Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
            if (manager.h == nullptr)
                return false;
            Handle service(CreateServiceA(manager.h, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                          SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                          ServicePath().c_str(), nullptr, nullptr, dependencies, nullptr, nullptr));
            if (service.h != nullptr)
                return true;
            DWORD error = GetLastError();
            if (error != ERROR_SERVICE_EXISTS && error != ERROR_SERVICE_MARKED_FOR_DELETE &&
                error != ERROR_DUPLICATE_SERVICE_NAME)
                return false;
        }
        RemoveService(name);
        Sleep(100);
    }
    return false;
}

// Starts the service with these start arguments and waits until it runs.
bool StartDirect(const std::string& name, std::vector<std::string> arguments = {})
{
    Handle service(OpenSvc(name));
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    if (service.h == nullptr ||
        !hstest::StartServiceProgram(service.h, name, static_cast<DWORD>(argv.size()),
                                     argv.empty() ? nullptr : argv.data()))
        return false;
    return WaitForState(name, SERVICE_RUNNING);
}

// Waits for the service to run after a call of ours that starts it; `asked` is
// hstest::ServiceStartsAsked() from before the call. A start that failed inside Wine is made again.
bool RunsAfterOurStart(const std::string& name, DWORD asked)
{
    Handle service(OpenSvc(name));
    hstest::StartAfterAFailedStart(service.h, name, asked);
    return WaitForState(name, SERVICE_RUNNING);
}

// The service log beside this program (the test program's folder is its own).
std::string ServiceLog()
{
    return testfiles::ProgramFolder() + "Hostsync.log";
}

// How often each line occurs in a log text.
void ExpectLines(const std::string& log, const std::vector<std::pair<std::string, size_t>>& lines)
{
    for (const auto& line : lines)
        EXPECT_EQ(line.second, testfiles::CountOf(log, line.first)) << line.first << " in\n" << log;
}

// Runs DoStopSvc on a thread of its own: a stop that never returns fails the case instead of
// hanging the program (the guard is far above the 30 s the stop may take).
int DoStopSvcGuarded(const std::string& name)
{
    struct Call {
        std::string name;
        int result = -1;
    };
    auto* call = new Call{name};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* parameter) -> DWORD {
            auto* c = static_cast<Call*>(parameter);
            c->result = DoStopSvc(c->name.c_str());
            return 0;
        },
        call, 0, nullptr);
    if (thread == nullptr) {
        delete call;
        return -1;
    }
    if (WaitForSingleObject(thread, 120000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "DoStopSvc did not return";
        CloseHandle(thread);
        return -2;   // the call keeps its record: the thread may still use it
    }
    CloseHandle(thread);
    int result = call->result;
    delete call;
    return result;
}

// How many active dependents the service manager lists for the service.
DWORD ActiveDependentCount(const std::string& name)
{
    Handle service(OpenSvc(name, SERVICE_ENUMERATE_DEPENDENTS));
    DWORD needed = 0;
    DWORD count = 0;
    if (service.h == nullptr)
        return 0;
    if (EnumDependentServicesA(service.h, SERVICE_ACTIVE, nullptr, 0, &needed, &count))
        return count;
    std::vector<char> buffer(needed);
    if (!EnumDependentServicesA(service.h, SERVICE_ACTIVE, reinterpret_cast<ENUM_SERVICE_STATUSA*>(buffer.data()),
                                needed, &needed, &count))
        return 0;
    return count;
}

TEST(ServiceControl, CreateChangeStartStopAndDeleteAService)
{
    ASSERT_TRUE(testfiles::EnableServiceLog());
    std::string name = UniqueName("life");
    ServiceGuard guard(name);
    const std::string shown = "Hs Test Service " + name;   // display names are unique too
    ServiceRecord record(name.c_str(), ServicePath().c_str(), shown.c_str());
    testfiles::FileTail log(ServiceLog());

    // A missing service is created for demand start and started.
    DWORD asked = hstest::ServiceStartsAsked();
    ASSERT_EQ(0, CreateOrRepairService(record, false));
    Config config = QueryConfig(name);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_DEMAND_START), config.startType);
    EXPECT_EQ(ServicePath(), config.path);
    EXPECT_EQ(shown, config.displayName);
    EXPECT_TRUE(RunsAfterOurStart(name, asked));
    EXPECT_EQ(0, SetServiceRecovery(name.c_str()));

    // The start type changes; the path is read into the record; an empty display name keeps the
    // service's own.
    ServiceRecord byName(name.c_str());
    EXPECT_EQ(0, ModifyServerRun(byName, SERVICE_DISABLED));
    EXPECT_STREQ(ServicePath().c_str(), byName.programPath);
    config = QueryConfig(name);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_DISABLED), config.startType);
    EXPECT_EQ(shown, config.displayName);
    EXPECT_EQ(0, ModifyServerRun(byName, SERVICE_DEMAND_START));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_DEMAND_START), QueryConfig(name).startType);

    // Stop and start without waiting; a service already as asked counts as done.
    EXPECT_TRUE(StartServiceRun(name.c_str(), false));
    EXPECT_TRUE(WaitForState(name, SERVICE_STOPPED));
    EXPECT_TRUE(StartServiceRun(name.c_str(), false));
    asked = hstest::ServiceStartsAsked();
    const bool started = StartServiceRun(name.c_str(), true);
    // A start that failed inside Wine fails the helper too; the test then starts the service itself.
    const bool startedHere = !started && hstest::StartAfterAFailedStart(Handle(OpenSvc(name)).h, name, asked);
    EXPECT_TRUE(started || startedHere);
    EXPECT_TRUE(WaitForState(name, SERVICE_RUNNING));
    EXPECT_TRUE(StartServiceRun(name.c_str(), true));

    // The stop waits for the service; a stopped service is stopped at once.
    EXPECT_EQ(1, DoStopSvc(name.c_str()));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), State(name));
    EXPECT_EQ(1, DoStopSvc(name.c_str()));

    // An existing service is repaired for automatic start with the record's texts, and started.
    const std::string repairedShown = "Hs Test Service Repaired " + name;
    ServiceRecord repaired(name.c_str(), ServicePath().c_str(), repairedShown.c_str());
    asked = hstest::ServiceStartsAsked();
    EXPECT_EQ(0, CreateOrRepairService(repaired, false));
    config = QueryConfig(name);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_AUTO_START), config.startType);
    EXPECT_EQ(repairedShown, config.displayName);
    EXPECT_TRUE(RunsAfterOurStart(name, asked));
    EXPECT_EQ(1, RepairService(repaired, false));

    // Deletion stops the running service first.
    ServiceRecord toDelete(name.c_str());
    EXPECT_EQ(0, DeleteSrc(toDelete));
    EXPECT_STREQ(ServicePath().c_str(), toDelete.programPath);
    EXPECT_FALSE(Exists(name));

    ExpectLines(log.Text(), {
        {"ModifyServerRun startType=4\n", 1},
        {"ChangeServiceConfig servicePath=" + ServicePath() + ",serviceName=" + name + ",displayName=\n", 2},
        {"ModifyServerRun done(ok)\n", 2},
        {"StartServiceRun(false) enter\n", 2},
        {"StartServiceRun(true) enter\n", 2},
        {"StartServiceRun done(ok)\n", startedHere ? 3u : 4u},
        {"DoStopSvc enter\n", 3},
        {"Service stopped successfully.\n", 2},   // the first stop and the one before the deletion
        {"Repair service config success.\n", 2},
        {"DeleteSrc Enter . \n", 1},
        {"Service deleted successfully.\n", 1},
        {"delete service success. \n", 1},
        {"delete service progma success. \n", 1},
    });
}

TEST(ServiceControl, RepairServiceCreatesAMissingServiceForAutomaticStart)
{
    std::string name = UniqueName("repair");
    ServiceGuard guard(name);
    ServiceRecord record(name.c_str(), ServicePath().c_str(), ("Hs Repair Service " + name).c_str());
    const DWORD asked = hstest::ServiceStartsAsked();
    EXPECT_EQ(1, RepairService(record, true));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_AUTO_START), QueryConfig(name).startType);
    EXPECT_TRUE(RunsAfterOurStart(name, asked));

    // The program path is read and the service stopped.
    ServiceRecord info(name.c_str());
    EXPECT_EQ(1, GetServiceInfo(info));
    EXPECT_STREQ(ServicePath().c_str(), info.programPath);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), State(name));
}

TEST(ServiceControl, StopTakesTheRunningDependentsDownFirst)
{
    std::string base = UniqueName("base");
    std::string dependent = UniqueName("dependent");
    ServiceGuard baseGuard(base);
    ServiceGuard dependentGuard(dependent);
    std::string dependencies = base + std::string(1, '\0') + std::string(1, '\0');
    ASSERT_TRUE(CreateDirect(base, nullptr));
    ASSERT_TRUE(CreateDirect(dependent, dependencies.c_str()));

    // With no dependent running there is nothing to stop.
    ASSERT_TRUE(StartDirect(base));
    {
        Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        Handle service(OpenSvc(base));
        EXPECT_TRUE(StopDependents(manager.h, service.h));
    }
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), State(base));

    // Wine's service manager lists no dependents at all: what follows needs one that does.
    ASSERT_TRUE(StartDirect(dependent));
    if (ActiveDependentCount(base) == 0)
        GTEST_SKIP() << "the service manager lists no active dependents";

    // The dependent alone.
    {
        Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        Handle service(OpenSvc(base));
        EXPECT_TRUE(StopDependents(manager.h, service.h));
    }
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), State(dependent));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), State(base));

    // Both, through the stop of the service they depend on.
    ASSERT_TRUE(StartDirect(dependent));
    EXPECT_EQ(1, DoStopSvc(base.c_str()));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), State(dependent));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), State(base));
}

TEST(ServiceControl, MissingServiceFailsEveryOperation)
{
    ASSERT_TRUE(testfiles::EnableServiceLog());
    std::string name = UniqueName("missing");
    ASSERT_FALSE(Exists(name));
    testfiles::FileTail log(ServiceLog());
    ServiceRecord record(name.c_str(), ServicePath().c_str(), ("Missing " + name).c_str());
    EXPECT_EQ(0, QueryServiceBinPath(record));
    EXPECT_EQ(0, DoStopSvc(name.c_str()));
    EXPECT_FALSE(StartServiceRun(name.c_str(), true));
    EXPECT_FALSE(StartServiceRun(name.c_str(), false));
    EXPECT_EQ(2, ModifyServerRun(record, SERVICE_DEMAND_START));
    EXPECT_EQ(2, SetServiceRecovery(name.c_str()));
    EXPECT_FALSE(DeleteServiceEntry(name.c_str()));
    EXPECT_EQ(0, GetServiceInfo(record));
    // The path cannot be read: nothing is stopped or killed (a process of the test program's name
    // would otherwise be a target).
    EXPECT_EQ(-1, DeleteSrc(record));
    EXPECT_FALSE(Exists(name));
    ExpectLines(log.Text(), {
        {"OpenService '" + name + "' failed (1060).\n", 3},   // the path queries
        {"OpenService failed (1060)\n", 2},                   // the stop and the deletion
        {"Get Service state error.", 0},
        {"Get service progma path fail. \n", 1},
        {"StartServiceRun done(fail)\n", 2},
        {"ModifyServerRun done(fail)\n", 1},
    });
}

TEST(ServiceRecordTest, FieldsHoldAtMost519Characters)
{
    std::string longText(700, 'x');
    ServiceRecord record(longText.c_str(), nullptr, "shown");
    EXPECT_EQ(519u, strlen(record.name));
    EXPECT_STREQ("", record.programPath);
    EXPECT_STREQ("shown", record.displayName);
}

// A plain process of the test program under a name of its own, ended when the guard goes.
class IdleProcess {
public:
    explicit IdleProcess(const std::string& exePath)
    {
        std::string command = "\"" + exePath + "\" idle";
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        if (hstest::StartProcess(exePath.c_str(), command, FALSE, 0, nullptr, nullptr, &startup,
                           &m_info))
            CloseHandle(m_info.hThread);
        else
            m_info.hProcess = nullptr;
    }
    ~IdleProcess()
    {
        if (m_info.hProcess == nullptr)
            return;
        if (WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(m_info.hProcess, 99);
        CloseHandle(m_info.hProcess);
    }
    IdleProcess(const IdleProcess&) = delete;
    IdleProcess& operator=(const IdleProcess&) = delete;
    HANDLE Process() const { return m_info.hProcess; }

private:
    PROCESS_INFORMATION m_info = {};
};

TEST(KillServiceProcessTest, TerminatesTheProcessOfTheProgramPathWhateverItsCase)
{
    testfiles::TempFolder folder;
    std::string fileName = "HsKill_" + std::to_string(GetCurrentProcessId()) + ".exe";
    ASSERT_TRUE(CopyFileA(ServicePath().c_str(), (folder / fileName).c_str(), FALSE));
    {
        IdleProcess target(folder / fileName);
        ASSERT_NE(nullptr, target.Process());

        // No backslash in the path: no target.
        ServiceRecord noFolder("x", fileName.c_str());
        EXPECT_EQ(0, KillServiceProcess(noFolder));
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(target.Process(), 0));

        // The same file name in another folder: not this program.
        ServiceRecord elsewhere("x", ("C:\\Tools\\" + fileName).c_str());
        EXPECT_EQ(0, KillServiceProcess(elsewhere));
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(target.Process(), 0));

        // The program's path in another case.
        std::string upper = folder / fileName;
        for (char& c : upper)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        ServiceRecord record("x", upper.c_str());
        EXPECT_EQ(1, KillServiceProcess(record));
        ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(target.Process(), 10000));
        DWORD exitCode = 0;
        EXPECT_TRUE(GetExitCodeProcess(target.Process(), &exitCode));
        EXPECT_EQ(1u, exitCode);

        // Nothing left to kill.
        EXPECT_EQ(0, KillServiceProcess(record));
    }
}


// Records every pause (Sleep) the program's own code takes while it lives, and then takes it.
class PauseRecorder {
public:
    PauseRecorder() : m_hook("KERNEL32.dll", "Sleep", reinterpret_cast<void*>(&Pause))
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Pauses().clear();
        Hook() = &m_hook;
    }
    ~PauseRecorder() { Hook() = nullptr; }
    PauseRecorder(const PauseRecorder&) = delete;
    PauseRecorder& operator=(const PauseRecorder&) = delete;

    bool Installed() const { return m_hook.Installed(); }
    std::vector<DWORD> Recorded() const
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return Pauses();
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<DWORD>& Pauses()
    {
        static std::vector<DWORD> pauses;
        return pauses;
    }
    static ImportHook*& Hook()
    {
        static ImportHook* hook = nullptr;
        return hook;
    }
    static void WINAPI Pause(DWORD milliseconds)
    {
        {
            std::lock_guard<std::mutex> lock(Mutex());
            Pauses().push_back(milliseconds);
        }
        Hook()->Original<decltype(&Sleep)>()(milliseconds);
    }

    ImportHook m_hook;
};

// The pauses of a stop follow the service's wait hint, but a hint of 0 still pauses (at least
// 100 ms each time, no polling without a pause) and a hint of 0xFFFFFFFF ends at the 30 s deadline:
// the test service reports the hints chosen here.
TEST(ServiceControl, StopPausesStayWithinTheDeadlineWhateverTheWaitHint)
{
    ASSERT_TRUE(testfiles::EnableServiceLog());
    struct Case {
        const char* title;
        std::vector<std::string> arguments;
        int result;
        const char* line;
    };
    const Case cases[] = {
        {"hint 0xFFFFFFFF, stopped after 1.5 s", {"stophint=4294967295", "stopafter=1500"}, 1,
         "Service stopped successfully."},
        {"hint 0, stopped after 1.5 s", {"stophint=0", "stopafter=1500"}, 1, "Service stopped successfully."},
        {"hint 0xFFFFFFFF, stop-pending past the deadline", {"stophint=4294967295", "stopafter=60000"}, 0,
         "Wait timed out."},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::string name = UniqueName(("hint" + std::to_string(index++)).c_str());
        ServiceGuard guard(name);
        ASSERT_TRUE(CreateDirect(name, nullptr)) << name << ": " << GetLastError();
        ASSERT_TRUE(StartDirect(name, c.arguments));
        testfiles::FileTail log(ServiceLog());
        int result = -1;
        std::vector<DWORD> pauses;
        {
            PauseRecorder recorder;
            ASSERT_TRUE(recorder.Installed());
            result = DoStopSvcGuarded(name);
            pauses = recorder.Recorded();
        }
        EXPECT_EQ(c.result, result);
        ExpectLines(log.Text(), {{"DoStopSvc enter\n", 1}, {c.line, 1}});
        // Every pause lies between 100 ms and just past the 30 s deadline.
        ASSERT_FALSE(pauses.empty());
        size_t tooShort = 0;
        size_t tooLong = 0;
        for (DWORD pause : pauses) {
            tooShort += pause < 100 ? 1 : 0;
            tooLong += pause > 30001 ? 1 : 0;
        }
        EXPECT_EQ(0u, tooShort) << pauses.size() << " pauses, the first " << pauses.front() << " ms";
        EXPECT_EQ(0u, tooLong) << pauses.size() << " pauses, the first " << pauses.front() << " ms";
    }
}

// Wine's service manager lists no dependents: a lister that names one runs the dependent walk.
std::vector<std::string> g_listedDependents;
bool g_listingFails = false;

bool ListNamedDependents(SC_HANDLE, std::vector<std::string>& names)
{
    if (g_listingFails)
        return false;
    names = g_listedDependents;
    return true;
}

// Puts the test lister in place and the service manager's listing back when it goes.
struct ListerGuard {
    ListerGuard(std::vector<std::string> names)
    {
        g_listedDependents = std::move(names);
        g_listingFails = false;
        SetDependentLister(&ListNamedDependents);
    }
    ~ListerGuard() { SetDependentLister(nullptr); }
};

bool StopDependentsOf(const std::string& name)
{
    Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    Handle service(OpenSvc(name));
    return StopDependents(manager.h, service.h);
}

TEST(ServiceControl, StopWalksTheDependentsTheListingNames)
{
    std::string base = UniqueName("walkbase");
    std::string dependent = UniqueName("walkdep");
    ServiceGuard baseGuard(base);
    ServiceGuard dependentGuard(dependent);
    ASSERT_TRUE(CreateDirect(base, nullptr));
    ASSERT_TRUE(CreateDirect(dependent, nullptr));
    ASSERT_TRUE(StartDirect(base));
    // The dependent reports a wait hint of 0xFFFFFFFF while it stops: the pause ends at the 30 s
    // deadline instead of never, and the stop is seen then.
    ASSERT_TRUE(StartDirect(dependent, {"stophint=4294967295", "stopafter=500"}));
    ListerGuard lister({dependent});

    // The dependent alone.
    EXPECT_TRUE(StopDependentsOf(base));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), State(dependent));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), State(base));

    // Both, through the stop of the service they depend on.
    ASSERT_TRUE(StartDirect(dependent, {"stophint=300", "stopafter=500"}));
    EXPECT_EQ(1, DoStopSvcGuarded(base));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), State(dependent));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), State(base));

    // A dependent that is not there, one that does not take the stop, a listing that fails.
    ASSERT_TRUE(StartDirect(base));
    g_listedDependents = {UniqueName("nosuchdep")};
    EXPECT_FALSE(StopDependentsOf(base));
    g_listedDependents = {dependent};   // stopped: the stop control is refused
    EXPECT_FALSE(StopDependentsOf(base));
    g_listingFails = true;
    EXPECT_FALSE(StopDependentsOf(base));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), State(base));
}

// Service programs in a folder whose name has blanks: the service manager gets the path quoted.
TEST(ServiceControl, ProgramPathsWithBlanksAreQuoted)
{
    ASSERT_TRUE(testfiles::EnableServiceLog());
    testfiles::TempFolder folder;
    const std::string programFolder = folder / "Hs Service Folder";
    ASSERT_TRUE(CreateDirectoryA(programFolder.c_str(), nullptr));
    const std::string program = programFolder + "\\test_service.exe";
    ASSERT_TRUE(CopyFileA(ServicePath().c_str(), program.c_str(), FALSE));
    const std::string quoted = "\"" + program + "\"";

    std::string name = UniqueName("blanks");
    ServiceGuard guard(name);
    struct Case {
        const char* title;
        std::string path;
    };
    // Created, then repaired with the path unquoted and quoted: always stored quoted, once.
    const Case cases[] = {{"created", program}, {"repaired", program}, {"repaired, already quoted", quoted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ServiceRecord record(name.c_str(), c.path.c_str(), ("Hs Blank Service " + name).c_str());
        const DWORD asked = hstest::ServiceStartsAsked();
        EXPECT_EQ(0, CreateOrRepairService(record, false));
        EXPECT_EQ(quoted, QueryConfig(name).path);
        EXPECT_TRUE(RunsAfterOurStart(name, asked));
    }

    // A start type change keeps the quotes; the record gets the stored path.
    ServiceRecord byName(name.c_str());
    EXPECT_EQ(0, ModifyServerRun(byName, SERVICE_DEMAND_START));
    EXPECT_EQ(quoted, byName.programPath);
    EXPECT_EQ(quoted, QueryConfig(name).path);

    ServiceRecord toDelete(name.c_str());
    EXPECT_EQ(0, DeleteSrc(toDelete));
    EXPECT_EQ(quoted, toDelete.programPath);
    EXPECT_FALSE(Exists(name));

    // The quoted path names the program whose process is killed.
    IdleProcess idle(program);
    ASSERT_NE(nullptr, idle.Process());
    EXPECT_EQ(1, KillServiceProcess(toDelete));
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(idle.Process(), 10000));
}

// Sets LOG_LV of the service log's "nxconfig.ini" for the object's life, then 2 again.
class ServiceLogLevel {
public:
    explicit ServiceLogLevel(const char* level) { Set(level); }
    ~ServiceLogLevel() { Set("2"); }
    ServiceLogLevel(const ServiceLogLevel&) = delete;
    ServiceLogLevel& operator=(const ServiceLogLevel&) = delete;

private:
    static void Set(const char* level)
    {
        WritePrivateProfileStringA("BASE_CONFIG", "LOG_LV", level, (testfiles::ProgramFolder() + "nxconfig.ini").c_str());
    }
};

// Sets the stored command line of a service directly, through the service control API.
bool StoreCommandLine(const std::string& name, const std::string& commandLine)
{
    Handle service(OpenSvc(name));
    return service.h != nullptr &&
           ChangeServiceConfigA(service.h, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Command lines of programs that are not there (or one whose path holds ".exe " before its end),
// each with the line a create or a repair stores for it: only the program in double quotes, and only
// when the program's path has a blank or a tab; a line without ".exe" before a blank as it stands.
struct CommandLineCase {
    const char* title;
    std::string given;
    std::string stored;
};

std::vector<CommandLineCase> CommandLinesOfMissingPrograms(const std::string& existingProgram)
{
    const std::string missing = "C:\\Program Files\\Hs Missing\\svc.exe";
    return {
        {"existing file, '.exe ' in its folder", existingProgram, "\"" + existingProgram + "\""},
        {"missing file", missing, "\"" + missing + "\""},
        {"arguments", missing + " -k x", "\"" + missing + "\" -k x"},
        {"tab before the arguments, upper-case extension", "C:\\Program Files\\Hs\\SVC.EXE\t-k\tx",
         "\"C:\\Program Files\\Hs\\SVC.EXE\"\t-k\tx"},
        {"tab in the program's path", "C:\\Hs\tTools\\svc.exe", "\"C:\\Hs\tTools\\svc.exe\""},
        {"the shortest start that ends in .exe", "C:\\Hs Tools\\a.exe b\\c.exe -k",
         "\"C:\\Hs Tools\\a.exe\" b\\c.exe -k"},
        {".exe not before a blank", "C:\\Hs Tools\\x.exec\\svc.exe", "\"C:\\Hs Tools\\x.exec\\svc.exe\""},
        {"no .exe: stored as given", "C:\\Hs Tools\\svc -k x", "C:\\Hs Tools\\svc -k x"},
        {"already quoted", "\"" + missing + "\" -k x", "\"" + missing + "\" -k x"},
        {"no blank", "C:\\Hs\\svc.exe", "C:\\Hs\\svc.exe"},
        {"blanks in the arguments only", "C:\\Hs\\svc.exe -k x", "C:\\Hs\\svc.exe -k x"},
    };
}

// A start type change leaves the stored command line as it is; the record gets it as stored.
TEST(ServiceControl, StartTypeChangeLeavesTheStoredCommandLineAsItIs)
{
    testfiles::TempFolder folder;
    const std::string programFolder = folder / "Hs a.exe b";
    ASSERT_TRUE(CreateDirectoryA(programFolder.c_str(), nullptr));
    const std::string program = programFolder + "\\test_service.exe";
    ASSERT_TRUE(CopyFileA(ServicePath().c_str(), program.c_str(), FALSE));

    std::string name = UniqueName("cmdline");
    ServiceGuard guard(name);
    ASSERT_TRUE(CreateDirect(name, nullptr));
    DWORD startType = SERVICE_DISABLED;
    for (const CommandLineCase& c : CommandLinesOfMissingPrograms(program)) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(StoreCommandLine(name, c.given));
        ASSERT_EQ(c.given, QueryConfig(name).path);
        ServiceRecord record(name.c_str());
        startType = startType == SERVICE_DISABLED ? SERVICE_DEMAND_START : SERVICE_DISABLED;
        EXPECT_EQ(0, ModifyServerRun(record, startType));
        EXPECT_EQ(c.given, record.programPath);
        const Config config = QueryConfig(name);
        EXPECT_EQ(c.given, config.path);
        EXPECT_EQ(startType, config.startType);
    }
}

// A stored command line longer than the record holds is not cut: the start type change is refused
// with a level-0 line and the service stays as it is; reading the path is refused likewise, and so
// is what needs it (a deletion).
TEST(ServiceControl, AStoredCommandLineLongerThanTheRecordIsRefusedNotCut)
{
    ASSERT_TRUE(testfiles::EnableServiceLog());
    std::string name = UniqueName("long");
    ServiceGuard guard(name);
    ASSERT_TRUE(CreateDirect(name, nullptr));
    std::string longLine = ServicePath() + " -k ";
    longLine += std::string(600 - longLine.size(), 'x');
    ASSERT_EQ(600u, longLine.size());
    ASSERT_TRUE(StoreCommandLine(name, longLine));
    ASSERT_EQ(longLine, QueryConfig(name).path) << "the service manager keeps a 600-character line";

    ServiceLogLevel levelZero("0");
    testfiles::FileTail log(ServiceLog());
    ServiceRecord record(name.c_str());
    EXPECT_EQ(2, ModifyServerRun(record, SERVICE_DISABLED));
    EXPECT_STREQ("", record.programPath);
    Config config = QueryConfig(name);
    EXPECT_EQ(longLine, config.path);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_DEMAND_START), config.startType);

    ServiceRecord read(name.c_str());
    EXPECT_EQ(0, QueryServiceBinPath(read));
    EXPECT_STREQ("", read.programPath);
    ServiceRecord toDelete(name.c_str());
    EXPECT_EQ(-1, DeleteSrc(toDelete));
    EXPECT_TRUE(Exists(name));
    EXPECT_EQ(longLine, QueryConfig(name).path);

    const std::string refused = "The program path of service '" + name + "' is longer than 519 characters.\n";
    ExpectLines(log.Text(), {{refused, 3}, {"Get service progma path fail. \n", 1}});
}

// Create and repair store a command line with only its program in double quotes, and only when the
// program's path has a blank or a tab; the program is found the way the system finds it when it runs
// the line (the first start of the line, up to a blank, that names a file). The service then starts.
// A repair takes the line as read from the service (the way a caller repairs a service in place).
TEST(ServiceControl, CreateAndRepairQuoteOnlyTheProgramAndTheServiceStarts)
{
    testfiles::TempFolder folder;
    ASSERT_EQ(std::string::npos, folder.Path().find_first_of(" \t")) << folder.Path();
    auto copyInto = [&](const std::string& subfolder) {
        const std::string programFolder = folder / subfolder;
        EXPECT_TRUE(CreateDirectoryA(programFolder.c_str(), nullptr));
        const std::string program = programFolder + "\\test_service.exe";
        EXPECT_TRUE(CopyFileA(ServicePath().c_str(), program.c_str(), FALSE));
        return program;
    };
    const std::string plain = copyInto("HsPlain");
    const std::string blank = copyInto("Hs Dir");
    const std::string dotExe = copyInto("Hs a.exe b");
    const std::string blankNoExtension = blank.substr(0, blank.size() - 4);
    const std::string q = "\"";

    const CommandLineCase cases[] = {
        {"no blank", plain, plain},
        {"a blank in the folder", blank, q + blank + q},
        {"already quoted", q + blank + q + " -k x", q + blank + q + " -k x"},
        {"arguments", plain + " /audit", plain + " /audit"},
        {"arguments and a blank in the folder", blank + " /audit -k x", q + blank + q + " /audit -k x"},
        {"a tab before the arguments", blank + "\t/audit", q + blank + q + "\t/audit"},
        {"'.exe ' in a folder's name, arguments", dotExe + " /audit", q + dotExe + q + " /audit"},
        {"no extension, arguments", blankNoExtension + " /audit", q + blankNoExtension + q + " /audit"},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.title);
        std::string name = UniqueName("quote");
        ServiceGuard guard(name);
        ServiceRecord record(name.c_str(), c.given.c_str(), ("Hs Quote " + name).c_str());
        DWORD asked = hstest::ServiceStartsAsked();
        ASSERT_EQ(0, CreateOrRepairService(record, false));
        EXPECT_EQ(c.stored, QueryConfig(name).path);
        EXPECT_TRUE(RunsAfterOurStart(name, asked));

        // Stored unquoted again, read back and repaired in place.
        ASSERT_EQ(1, DoStopSvc(name.c_str()));
        ASSERT_TRUE(StoreCommandLine(name, c.given));
        ServiceRecord read(name.c_str());
        ASSERT_EQ(1, QueryServiceBinPath(read));
        ASSERT_EQ(c.given, read.programPath);
        asked = hstest::ServiceStartsAsked();
        EXPECT_EQ(0, CreateOrRepairService(read, false));
        EXPECT_EQ(c.stored, QueryConfig(name).path);
        EXPECT_TRUE(RunsAfterOurStart(name, asked));
    }

    // Programs that are not there: the same rule, with the program ending at ".exe" before a blank.
    std::string name = UniqueName("quotemissing");
    ServiceGuard guard(name);
    ASSERT_TRUE(CreateDirect(name, nullptr));
    for (const CommandLineCase& c : CommandLinesOfMissingPrograms(dotExe)) {
        SCOPED_TRACE(c.title);
        ServiceRecord record(name.c_str(), c.given.c_str());
        EXPECT_EQ(0, CreateOrRepairService(record, false));
        EXPECT_EQ(c.stored, QueryConfig(name).path);
    }
}

namespace {

// How a create or a repair stores a line of the table below.
enum class Stored { AsGiven, ProgramQuoted, Refused };

// Why a line is refused.
enum class Refusal { TooLong, Empty, OpenQuote, NotFullPath };

// Where the program's folder of a case lies, and how the line names it: under the round's own
// folder by its full path; the same, named from %SystemDrive%; or in a folder of its own under the
// program files' folder, named from %ProgramFiles% (whose value holds a blank).
enum class Base { Round, SystemDrive, ProgramFiles };

struct LineCase {
    const char* title;
    bool present;          // the program is there before the call, else copied after it
    const char* folder;    // the program's folder, under the round's own folder
    const char* program;   // the program as the line names it ("test_service.exe" is the file's name)
    const char* file;      // the program's file name
    std::string arguments; // after the program (padded with 'x' to reach length); "<round>" stands for
                           // the round's folder
    size_t length;         // the given line's length, 0 for no padding
    Stored stored;
    Refusal refusal = Refusal::TooLong;   // for a refused line
    std::string before = std::string();   // before the program's path (blanks, a quote)
    std::string after = std::string();    // after the arguments (blanks)
    const char* decoy = nullptr;          // a copy of the test service put there under the round's folder
    Base base = Base::Round;
    const char* literal = nullptr;        // the whole line, when it names no program of the round

    LineCase& Refused(Refusal why)
    {
        stored = Stored::Refused;
        refusal = why;
        return *this;
    }
    LineCase& Around(std::string blanksBefore, std::string blanksAfter)
    {
        before = std::move(blanksBefore);
        after = std::move(blanksAfter);
        return *this;
    }
    LineCase& WithDecoy(const char* path)
    {
        decoy = path;
        return *this;
    }
    LineCase& From(Base where)
    {
        base = where;
        return *this;
    }
};

// A line that names no program under the round's folder, refused for that reason.
LineCase Literal(const char* title, const char* line, Refusal why)
{
    LineCase c{title, false, "", "", "", "", 0, Stored::Refused};
    c.literal = line;
    c.refusal = why;
    return c;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string WithoutOuterBlanks(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The folder of a case's round and how its lines name that folder.
struct Round {
    std::string folder;   // with a trailing backslash
    std::string named;    // as the lines write it
};

// The program's path as a case's line writes it.
std::string ProgramAsWritten(const LineCase& c, const Round& round)
{
    return round.named + c.folder + "\\" + c.program;
}

// The given line of a case: the program's path, then its arguments padded, between its blanks.
std::string GivenLine(const LineCase& c, const Round& round)
{
    if (c.literal != nullptr)
        return c.literal;
    std::string line = c.before + ProgramAsWritten(c, round) + Replaced(c.arguments, "<round>", round.folder);
    if (c.length > line.size() + c.after.size())
        line += std::string(c.length - line.size() - c.after.size(), 'x');
    return line + c.after;
}

// The line a create or a repair stores: without the blanks around it, the program quoted or not.
std::string StoredLine(const LineCase& c, const Round& round, const std::string& given)
{
    const std::string line = WithoutOuterBlanks(given);
    if (c.stored != Stored::ProgramQuoted)
        return line;
    const std::string program = ProgramAsWritten(c, round);
    return "\"" + program + "\"" + line.substr(program.size());
}

// The level-0 line of a refusal of the line (as the helpers judge it: without the blanks around
// it for a create or a repair, without those after it for a start type change).
std::string RefusalLine(Refusal refusal, const std::string& name, const std::string& line)
{
    const std::string start = "The program path of service '" + name + "' ";
    switch (refusal) {
    case Refusal::TooLong:
        return start + "is longer than 519 characters.\n";
    case Refusal::Empty:
        return start + "is empty.\n";
    case Refusal::OpenQuote:
        return start + "has a quote that is not closed: " + line + " .\n";
    case Refusal::NotFullPath:
        return start + "is not a full path: " + line + " .\n";
    }
    return std::string();
}

// Every refusal line a case could give.
std::vector<std::pair<std::string, size_t>> NoRefusalLines(const std::string& name)
{
    const std::string start = "The program path of service '" + name + "' ";
    return {{start + "is longer than", 0},
            {start + "is empty.", 0},
            {start + "has a quote that is not closed", 0},
            {start + "is not a full path", 0},
            {"does not name the program", 0}};
}

// The program file a running service's process runs, or empty.
std::string RunningProgram(const std::string& name)
{
    Handle service(OpenSvc(name, SERVICE_QUERY_STATUS));
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (service.h == nullptr ||
        !QueryServiceStatusEx(service.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                              &needed) ||
        status.dwProcessId == 0)
        return std::string();
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, status.dwProcessId);
    if (process == nullptr)
        return std::string();
    char image[MAX_PATH * 2] = {0};
    DWORD length = sizeof(image);
    const bool read = QueryFullProcessImageNameA(process, 0, image, &length) != FALSE;
    CloseHandle(process);
    return read ? std::string(image) : std::string();
}

// Creates the folders of a path under a folder, one level after the other.
bool CreateFolders(const std::string& under, const std::string& path)
{
    for (size_t end = path.find('\\'); ; end = path.find('\\', end + 1)) {
        const std::string folder = under + path.substr(0, end);
        if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        if (end == std::string::npos)
            return true;
    }
}

// A folder of its own under the program files' folder for a round whose lines name it from
// %ProgramFiles% (made only when wanted), removed with everything in it when it goes.
class ProgramFilesRound {
public:
    explicit ProgramFilesRound(bool wanted)
    {
        if (!wanted)
            return;
        char programFiles[MAX_PATH] = {0};
        const DWORD length = ExpandEnvironmentStringsA("%ProgramFiles%", programFiles, sizeof(programFiles));
        const std::string own = UniqueName("lines");
        if (length > 0 && length <= sizeof(programFiles) && programFiles[0] != '%') {
            m_round.folder = std::string(programFiles) + "\\" + own + "\\";
            m_round.named = "%ProgramFiles%\\" + own + "\\";
            m_made = CreateDirectoryA(m_round.folder.c_str(), nullptr) != FALSE;
        }
    }
    ~ProgramFilesRound()
    {
        if (m_made)
            testfiles::RemoveTree(m_round.folder);
    }
    ProgramFilesRound(const ProgramFilesRound&) = delete;
    ProgramFilesRound& operator=(const ProgramFilesRound&) = delete;

    bool Made() const { return m_made; }
    const Round& Get() const { return m_round; }

private:
    Round m_round;
    bool m_made = false;
};

// Command lines through create, repair and the start type change: each is stored so that the
// installed service starts the program the caller named (once it is there, for a program copied
// after the call), or refused with a failure and a level-0 line, the service unchanged.
// - Blanks and tabs around a line are not stored; an empty line, one of blanks only, one with a
//   quote that is not closed and one whose program is not named by a full path (a drive's root, a
//   share or a variable first; a relative one would be looked for from the service manager's own
//   working folder) could never start: refused.
// - The program is the first start of the line that ends in ".exe" and names an existing file, not
//   a shorter start that happens to name another file ("a34\Hs.exe" beside "a34\Hs Dir"): quoted.
// - A line whose program is not there and has no ".exe" before a blank cannot be read by anyone but
//   the system at its start: it is stored as given, and the system finds the program in it once the
//   file is there; so is one whose first ".exe" before a blank ends an argument (a start that holds
//   a drive's colon after its own cannot be a path), never quoted with its arguments.
// - A line that starts with a variable gets its program quoted when it ends in ".exe" (the service
//   manager expands the variable, whose value may hold a blank).
// - A line whose stored form (quotes included) would not fit the record's 519 characters is
//   refused, and so is one the record had to cut.
std::vector<LineCase> LineCases()
{
    const char* const svc = "test_service.exe";
    const char* const bare = "test_service";
    return {
        {"present, no blank", true, "HsPlain", svc, svc, "", 0, Stored::AsGiven},
        {"present, blank in the folder", true, "Hs Dir", svc, svc, "", 0, Stored::ProgramQuoted},
        {"present, blank in the name, arguments", true, "HsName", "test service.exe", "test service.exe", " /audit",
         0, Stored::ProgramQuoted},
        {"present, no extension, arguments", true, "Hs Dir", bare, svc, " /audit", 0, Stored::ProgramQuoted},
        {"absent, blank in the folder, arguments", false, "Hs Dir", svc, svc, " /audit -k", 0, Stored::ProgramQuoted},
        {"absent, blank in the name", false, "HsName", "test service.exe", "test service.exe", "", 0,
         Stored::ProgramQuoted},
        {"absent, no extension, blank in the folder, arguments", false, "Hs Dir", bare, svc, " -x", 0,
         Stored::AsGiven},
        {"absent, no extension, blank in the name, arguments", false, "HsName", "test service", "test service.exe",
         " -x", 0, Stored::AsGiven},
        {"absent, no extension, blank in the folder", false, "Hs Dir", bare, svc, "", 0, Stored::AsGiven},
        {"absent, no extension, 519 characters", false, "Hs Dir", bare, svc, " -k ", 519, Stored::AsGiven},
        {"515 characters, quoted 517", true, "Hs Dir", svc, svc, " -k ", 515, Stored::ProgramQuoted},
        {"516 characters, quoted 518", true, "Hs Dir", svc, svc, " -k ", 516, Stored::ProgramQuoted},
        {"517 characters, quoted 519", true, "Hs Dir", svc, svc, " -k ", 517, Stored::ProgramQuoted},
        {"518 characters, quoted 520", true, "Hs Dir", svc, svc, " -k ", 518, Stored::Refused},
        {"519 characters, quoted 521", true, "Hs Dir", svc, svc, " -k ", 519, Stored::Refused},
        {"absent, 518 characters, quoted 520", false, "Hs Dir", svc, svc, " -k ", 518, Stored::Refused},
        {"519 characters, no blank in the program", true, "HsPlain", svc, svc, " -k ", 519, Stored::AsGiven},
        {"520 characters, cut by the record", true, "HsPlain", svc, svc, " -k ", 520, Stored::Refused},
        {"521 characters, cut by the record", true, "HsPlain", svc, svc, " -k ", 521, Stored::Refused},
        // Lines no service could start.
        Literal("empty", "", Refusal::Empty),
        Literal("blanks and a tab only", "  \t ", Refusal::Empty),
        Literal("relative", "rel34\\test_service.exe -k", Refusal::NotFullPath),
        Literal("relative, blank in the folder", "rel 34\\test_service.exe -k", Refusal::NotFullPath),
        Literal("from the root of the working drive", "\\rel34\\test_service.exe -k", Refusal::NotFullPath),
        Literal("from the working folder of a drive", "C:rel34\\test_service.exe -k", Refusal::NotFullPath),
        LineCase{"a quote that is not closed", true, "Hs Dir", svc, svc, " -k", 0, Stored::AsGiven}
            .Around("\"", "")
            .Refused(Refusal::OpenQuote),
        LineCase{"a quoted program that starts with a blank", true, "Hs Dir", svc, svc, "\" -k", 0, Stored::AsGiven}
            .Around("\" ", "")
            .Refused(Refusal::NotFullPath),
        // Blanks around a line.
        LineCase{"a blank before, blank in the folder", true, "Hs Dir", svc, svc, " -k", 0, Stored::ProgramQuoted}
            .Around(" ", ""),
        LineCase{"blanks and a tab after", true, "HsPlain", svc, svc, " -k", 0, Stored::AsGiven}.Around("", "  \t"),
        LineCase{"absent, blanks around", false, "Hs Dir", svc, svc, " -k", 0, Stored::ProgramQuoted}.Around("\t ",
                                                                                                          " "),
        // The program the caller named, not a shorter start that names another file.
        LineCase{"present, a program file where the folder's name has a blank", true, "a34\\Hs Dir", svc, svc, " -k",
                 0, Stored::ProgramQuoted}
            .WithDecoy("a34\\Hs.exe"),
        LineCase{"absent, no extension, an argument names a .exe file", false, "Hs Dir", bare, svc,
                 " -target <round>agent.exe", 0, Stored::AsGiven}
            .WithDecoy("agent.exe"),
        LineCase{"absent, no extension, no blank in the folder, an argument names a .exe file", false, "HsDir", bare,
                 svc, " -target <round>agent.exe", 0, Stored::AsGiven}
            .WithDecoy("agent.exe"),
        LineCase{"present, no extension, an argument names a .exe file", true, "Hs Dir", bare, svc,
                 " -target <round>agent.exe", 0, Stored::ProgramQuoted}
            .WithDecoy("agent.exe"),
        // Lines that start with a variable.
        LineCase{"%ProgramFiles% first", true, "HsPlain", svc, svc, " -k", 0, Stored::ProgramQuoted}.From(
            Base::ProgramFiles),
        LineCase{"%ProgramFiles% first, absent", false, "HsPlain", svc, svc, " -k", 0, Stored::ProgramQuoted}.From(
            Base::ProgramFiles),
        LineCase{"%ProgramFiles% first, absent, no extension", false, "HsPlain", bare, svc, " -k", 0,
                 Stored::AsGiven}
            .From(Base::ProgramFiles),
        LineCase{"%SystemDrive% first, no blank", true, "HsPlain", svc, svc, " -k", 0, Stored::ProgramQuoted}.From(
            Base::SystemDrive),
    };
}

// The folder of a round for a case and how its line names it; false when it cannot be made.
bool MakeRound(const LineCase& c, const testfiles::TempFolder& temp, const ProgramFilesRound& programFiles,
               Round& round)
{
    switch (c.base) {
    case Base::Round:
        round = {temp.Path(), temp.Path()};
        return true;
    case Base::SystemDrive:
        round = {temp.Path(), "%SystemDrive%" + temp.Path().substr(2)};
        return _strnicmp(temp.Path().c_str(), "C:\\", 3) == 0;
    case Base::ProgramFiles:
        round = programFiles.Get();
        return programFiles.Made();
    }
    return false;
}

// Puts a case's files in place: its folder, its decoy, and its program when it is there first.
void PrepareRound(const LineCase& c, const Round& round)
{
    if (c.literal != nullptr)
        return;
    ASSERT_TRUE(CreateFolders(round.folder, c.folder)) << round.folder << c.folder;
    if (c.decoy != nullptr) {
        ASSERT_TRUE(CopyFileA(ServicePath().c_str(), (round.folder + c.decoy).c_str(), FALSE)) << c.decoy;
    }
    if (c.present) {
        ASSERT_TRUE(CopyFileA(ServicePath().c_str(), (round.folder + c.folder + "\\" + c.file).c_str(), FALSE));
    }
}

} // namespace

// The table of lines through create and repair: a refused line changes nothing (so a repair keeps
// the working service rather than deleting it); any other is stored as the table says, and the
// service then runs the program file the caller named, as the process the service manager started
// shows.
TEST(ServiceControl, LinesAreStoredSoThatTheServiceStartsOrRefused)
{
    ASSERT_TRUE(testfiles::EnableServiceLog());
    for (const bool repair : {false, true}) {
        for (const LineCase& c : LineCases()) {
            SCOPED_TRACE(std::string(repair ? "repair: " : "create: ") + c.title);
            testfiles::TempFolder temp;
            ASSERT_EQ(std::string::npos, temp.Path().find_first_of(" \t")) << temp.Path();
            ProgramFilesRound programFiles(c.base == Base::ProgramFiles);
            Round round;
            ASSERT_TRUE(MakeRound(c, temp, programFiles, round)) << temp.Path();
            PrepareRound(c, round);
            if (HasFatalFailure())
                return;
            const std::string programFile = round.folder + c.folder + "\\" + c.file;
            const std::string given = GivenLine(c, round);
            if (c.length != 0) {
                ASSERT_EQ(c.length, given.size());
            }

            const std::string name = UniqueName(repair ? "linerepair" : "linecreate");
            ServiceGuard guard(name);
            if (repair) {
                ASSERT_TRUE(CreateDirect(name, nullptr));
            }
            ServiceLogLevel levelZero("0");
            testfiles::FileTail log(ServiceLog());
            ServiceRecord record(name.c_str(), given.c_str(), ("Hs Line " + name).c_str());
            const DWORD asked = hstest::ServiceStartsAsked();
            const int result = CreateOrRepairService(record, false);
            if (c.stored == Stored::Refused) {
                EXPECT_EQ(2, result);
                if (repair) {
                    EXPECT_EQ(ServicePath(), QueryConfig(name).path);
                    // Nothing changed, so the repair keeps the service rather than deleting it.
                    EXPECT_EQ(0, RepairService(record, false));
                    EXPECT_EQ(ServicePath(), QueryConfig(name).path);
                } else {
                    EXPECT_FALSE(Exists(name));
                }
                ExpectLines(log.Text(), {{RefusalLine(c.refusal, name, WithoutOuterBlanks(given)), repair ? 2u : 1u},
                                         {"Repair service config success.", 0},
                                         {"the service infos in reg are miss.", 0},
                                         {"Service deleted successfully.", 0}});
                continue;
            }
            ASSERT_EQ(0, result) << log.Text();
            EXPECT_EQ(StoredLine(c, round, given), QueryConfig(name).path);
            ExpectLines(log.Text(), NoRefusalLines(name));
            if (c.present) {
                EXPECT_TRUE(RunsAfterOurStart(name, asked));
            } else {
                ASSERT_TRUE(CopyFileA(ServicePath().c_str(), programFile.c_str(), FALSE));
                Handle service(OpenSvc(name));
                ASSERT_NE(nullptr, service.h);
                EXPECT_TRUE(hstest::StartServiceProgram(service.h, name)) << GetLastError();
                EXPECT_TRUE(WaitForState(name, SERVICE_RUNNING));
            }
            EXPECT_EQ(0, _stricmp(programFile.c_str(), RunningProgram(name).c_str()))
                << programFile << " is not " << RunningProgram(name);
        }
    }
}

// The tests' own service starts: a start that failed inside Wine (made to happen through the
// launcher's seam) is made again, three attempts in all; any other failure is not. After a call
// that should have started a service, a stopped service is started by the test only when a start
// was asked of the service manager since before the call.
TEST(ServiceControl, StartsThatFailedInsideWineAreMadeAgain)
{
    const std::string name = UniqueName("again");
    ServiceGuard guard(name);
    ASSERT_TRUE(CreateDirect(name, nullptr));
    struct Case {
        int failures;
        bool started;
        int attempts;
    };
    for (const Case& c : {Case{0, true, 1}, Case{2, true, 3}, Case{3, false, 3}}) {
        SCOPED_TRACE(c.failures);
        hstest::InjectedStartFailures() = c.failures;
        Handle service(OpenSvc(name));
        EXPECT_EQ(c.started, hstest::StartServiceProgram(service.h, name) != FALSE);
        const DWORD error = GetLastError();
        EXPECT_EQ(c.attempts, hstest::LastStartAttempts().load());
        if (c.started) {
            EXPECT_TRUE(WaitForState(name, SERVICE_RUNNING));
            EXPECT_EQ(1, DoStopSvc(name.c_str()));
        } else {
            EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNAL_ERROR), error);
            EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), State(name));
        }
    }

    // A program that is not there fails the start at once.
    testfiles::TempFolder temp;
    const std::string program = temp / "test_service.exe";
    ASSERT_TRUE(StoreCommandLine(name, "\"" + program + "\""));
    Handle service(OpenSvc(name));
    EXPECT_FALSE(hstest::StartServiceProgram(service.h, name));
    EXPECT_EQ(1, hstest::LastStartAttempts().load());

    // That start was asked: once the program is there, the test starts the service.
    DWORD asked = hstest::ServiceStartsAsked();
    EXPECT_FALSE(StartServiceA(service.h, 0, nullptr));
    ASSERT_TRUE(CopyFileA(ServicePath().c_str(), program.c_str(), FALSE));
    EXPECT_TRUE(hstest::StartAfterAFailedStart(service.h, name, asked));
    EXPECT_TRUE(WaitForState(name, SERVICE_RUNNING));

    // Running, or stopped with no start asked: nothing is started.
    asked = hstest::ServiceStartsAsked();
    EXPECT_FALSE(hstest::StartAfterAFailedStart(service.h, name, asked));
    EXPECT_EQ(1, DoStopSvc(name.c_str()));
    asked = hstest::ServiceStartsAsked();
    EXPECT_FALSE(hstest::StartAfterAFailedStart(service.h, name, asked));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), State(name));
}

// The same lines stored by another tool, then given a new start type: a line no service could
// start (and one longer than the record holds) is refused with a level-0 line, the start type and
// the line as they were, and the service manager indeed cannot start it; any other keeps its line
// as stored and gets the start type. Blanks after a stored line do not matter to the service
// manager, but it cannot start one with blanks before it (the blanks are part of its program).
TEST(ServiceControl, AStartTypeChangeIsRefusedForAStoredLineNoServiceCanStart)
{
    ASSERT_TRUE(testfiles::EnableServiceLog());
    for (const LineCase& c : LineCases()) {
        SCOPED_TRACE(c.title);
        testfiles::TempFolder temp;
        ProgramFilesRound programFiles(c.base == Base::ProgramFiles);
        Round round;
        ASSERT_TRUE(MakeRound(c, temp, programFiles, round)) << temp.Path();
        PrepareRound(c, round);
        if (HasFatalFailure())
            return;
        const std::string given = GivenLine(c, round);

        const std::string name = UniqueName("linestart");
        ServiceGuard guard(name);
        ASSERT_TRUE(CreateDirect(name, nullptr));
        if (!StoreCommandLine(name, given)) {
            // The service manager itself takes no empty line.
            EXPECT_EQ("", given);
            continue;
        }
        ASSERT_EQ(given, QueryConfig(name).path);
        const size_t last = given.find_last_not_of(" \t");
        const std::string judged = last == std::string::npos ? std::string() : given.substr(0, last + 1);
        Refusal refusal = c.refusal;
        bool refused = c.stored == Stored::Refused && c.refusal != Refusal::TooLong;
        if (given.size() > 519) {
            refused = true;
            refusal = Refusal::TooLong;
        } else if (!refused && !judged.empty() && (judged[0] == ' ' || judged[0] == '\t')) {
            refused = true;
            refusal = Refusal::NotFullPath;
        }
        ServiceLogLevel levelZero("0");
        testfiles::FileTail log(ServiceLog());
        ServiceRecord record(name.c_str());
        EXPECT_EQ(refused ? 2 : 0, ModifyServerRun(record, SERVICE_DISABLED));
        const Config config = QueryConfig(name);
        EXPECT_EQ(given, config.path);
        EXPECT_EQ(static_cast<DWORD>(refused ? SERVICE_DEMAND_START : SERVICE_DISABLED), config.startType);
        if (!refused) {
            ExpectLines(log.Text(), NoRefusalLines(name));
            continue;
        }
        ExpectLines(log.Text(), {{RefusalLine(refusal, name, judged), 1}});
        if (refusal != Refusal::TooLong) {
            Handle service(OpenSvc(name));
            ASSERT_NE(nullptr, service.h);
            EXPECT_FALSE(StartServiceA(service.h, 0, nullptr));
            EXPECT_NE(static_cast<DWORD>(SERVICE_RUNNING), State(name));
        }
    }
}

namespace {

ImportHook*& ChangeConfigHook()
{
    static ImportHook* hook = nullptr;
    return hook;
}

// Hands the service manager the whole command line in double quotes, arguments and all.
BOOL WINAPI ChangeConfigQuotingTheWholeLine(SC_HANDLE service, DWORD type, DWORD start, DWORD errorControl,
                                            LPCSTR path, LPCSTR group, LPDWORD tag, LPCSTR dependencies,
                                            LPCSTR account, LPCSTR password, LPCSTR displayName)
{
    if (path == nullptr)
        return ChangeConfigHook()->Original<decltype(&ChangeServiceConfigA)>()(
            service, type, start, errorControl, path, group, tag, dependencies, account, password, displayName);
    std::string whole = path;
    if (!whole.empty() && whole.front() == '"')
        whole.erase(std::remove(whole.begin(), whole.end(), '"'), whole.end());
    whole = "\"" + whole + "\"";
    return ChangeConfigHook()->Original<decltype(&ChangeServiceConfigA)>()(
        service, type, start, errorControl, whole.c_str(), group, tag, dependencies, account, password, displayName);
}

} // namespace

// A repair whose stored command line does not start what the caller's line names, as the system
// reads both lines, is a failure with a level-0 line, not a success: also for a program that is not
// there yet, whose line quoted whole reads the same to a helper that takes the whole text as the
// program when it cannot tell where the program ends.
TEST(ServiceControl, ARepairThatStoresAnotherProgramIsAFailure)
{
    ASSERT_TRUE(testfiles::EnableServiceLog());
    testfiles::TempFolder folder;
    const std::string absentFolder = folder / "Hs Dir";
    ASSERT_TRUE(CreateDirectoryA(absentFolder.c_str(), nullptr));
    const struct {
        const char* title;
        std::string given;
        std::string program;   // as the failure line names it
    } cases[] = {
        {"program there, arguments", ServicePath() + " /audit", ServicePath()},
        {"program not there, no .exe, arguments", absentFolder + "\\test_service -x",
         absentFolder + "\\test_service -x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::string name = UniqueName("misquoted");
        ServiceGuard guard(name);
        ASSERT_TRUE(CreateDirect(name, nullptr));
        ServiceLogLevel levelZero("0");
        testfiles::FileTail log(ServiceLog());
        ServiceRecord record(name.c_str(), c.given.c_str());
        int result = -1;
        {
            ImportHook misquote("ADVAPI32.dll", "ChangeServiceConfigA",
                                reinterpret_cast<void*>(&ChangeConfigQuotingTheWholeLine));
            ASSERT_TRUE(misquote.Installed());
            ChangeConfigHook() = &misquote;
            result = CreateOrRepairService(record, false);
            ChangeConfigHook() = nullptr;
        }
        EXPECT_EQ(1, result);
        EXPECT_EQ("\"" + c.given + "\"", QueryConfig(name).path);
        ExpectLines(log.Text(), {
            {"Repair service config fail, the stored path does not name the program " + c.program + " .\n", 1},
            {"Repair service config success.", 0},
        });
        EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), State(name));
    }
}

BOOL WINAPI RefusedTerminate(HANDLE, UINT)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// A process that cannot be terminated: 0 and a level-0 line, the process stays.
TEST(KillServiceProcessTest, AFailedTerminationGivesZero)
{
    ASSERT_TRUE(testfiles::EnableServiceLog());
    testfiles::TempFolder folder;
    const std::string program = folder / "HsRefused.exe";
    ASSERT_TRUE(CopyFileA(ServicePath().c_str(), program.c_str(), FALSE));
    IdleProcess target(program);
    ASSERT_NE(nullptr, target.Process());

    ServiceLogLevel levelZero("0");
    testfiles::FileTail log(ServiceLog());
    ServiceRecord record("x", program.c_str());
    int result = -1;
    {
        ImportHook refuse("KERNEL32.dll", "TerminateProcess", reinterpret_cast<void*>(&RefusedTerminate));
        ASSERT_TRUE(refuse.Installed());
        result = KillServiceProcess(record);
    }
    EXPECT_EQ(0, result);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(target.Process(), 0));
    ExpectLines(log.Text(), {{"Terminate Process Fail: 5. \n", 1}, {"close service process success. ", 0}});
}

// A stored program path with arguments or %variables% names its program as the service manager
// runs it: the program part of the command line (its quoted part, else up to ".exe" before a blank
// or a tab), with the variables expanded.
TEST(KillServiceProcessTest, ProgramsOfCommandLinesWithArgumentsOrVariablesAreFound)
{
    ASSERT_TRUE(testfiles::EnableServiceLog());
    testfiles::TempFolder folder;
    const std::string programFolder = folder / "Hs Dir";
    ASSERT_TRUE(CreateDirectoryA(programFolder.c_str(), nullptr));
    const std::string fileName = "HsArgs_" + std::to_string(GetCurrentProcessId()) + ".exe";
    const std::string program = programFolder + "\\" + fileName;
    ASSERT_TRUE(CopyFileA(ServicePath().c_str(), program.c_str(), FALSE));
    std::string folderPath = folder.Path();
    folderPath.pop_back();
    ASSERT_TRUE(SetEnvironmentVariableA("HS_KILL_FOLDER", folderPath.c_str()));
    const std::string variable = "%HS_KILL_FOLDER%\\Hs Dir\\" + fileName;

    const struct {
        const char* title;
        std::string stored;
    } cases[] = {
        {"arguments", program + " -k run"},
        {"tab before the arguments", program + "\t-k"},
        {"quoted, with arguments", "\"" + program + "\" -k run"},
        {"variable", variable},
        {"variable and arguments", variable + " -k run"},
        {"quoted variable and arguments", "\"" + variable + "\" -k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        IdleProcess target(program);
        ASSERT_NE(nullptr, target.Process());
        testfiles::FileTail log(ServiceLog());
        ServiceRecord record("x", c.stored.c_str());
        EXPECT_EQ(1, KillServiceProcess(record));
        EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(target.Process(), 10000));
        ExpectLines(log.Text(), {{"close service process success. ", 1}});
    }
    SetEnvironmentVariableA("HS_KILL_FOLDER", nullptr);
}

namespace {

DWORD g_unaskableProcess = 0;

ImportHook*& OpenProcessHook()
{
    static ImportHook* hook = nullptr;
    return hook;
}

// Refuses the query open of one process, as for a process of another account.
HANDLE WINAPI OpenProcessExceptToAsk(DWORD access, BOOL inherit, DWORD processId)
{
    if (processId == g_unaskableProcess && access == PROCESS_QUERY_LIMITED_INFORMATION) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return OpenProcessHook()->Original<decltype(&OpenProcess)>()(access, inherit, processId);
}

} // namespace

// A candidate process that cannot be opened to ask for its program file is left alone, with the
// "Open Process Fail" line.
TEST(KillServiceProcessTest, AProcessThatCannotBeOpenedToAskGetsTheOpenFailLine)
{
    ASSERT_TRUE(testfiles::EnableServiceLog());
    testfiles::TempFolder folder;
    const std::string program = folder / "HsUnaskable.exe";
    ASSERT_TRUE(CopyFileA(ServicePath().c_str(), program.c_str(), FALSE));
    IdleProcess target(program);
    ASSERT_NE(nullptr, target.Process());
    g_unaskableProcess = GetProcessId(target.Process());

    testfiles::FileTail log(ServiceLog());
    ServiceRecord record("x", program.c_str());
    int result = -1;
    {
        ImportHook refuse("KERNEL32.dll", "OpenProcess", reinterpret_cast<void*>(&OpenProcessExceptToAsk));
        ASSERT_TRUE(refuse.Installed());
        OpenProcessHook() = &refuse;
        result = KillServiceProcess(record);
        OpenProcessHook() = nullptr;
    }
    g_unaskableProcess = 0;
    EXPECT_EQ(0, result);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(target.Process(), 0));
    ExpectLines(log.Text(), {{"Open Process Fail: 5. \n", 1}, {"close service process success. ", 0}});
}

// A program path longer than 259 characters is compared whole: its first 259 characters, which name
// a running program here, do not make that program a target.
TEST(KillServiceProcessTest, ALongProgramPathIsComparedWhole)
{
    ASSERT_TRUE(testfiles::EnableServiceLog());
    testfiles::TempFolder folder;
    const std::string fileName = "HsCut.exe";
    const size_t padding = 259 - folder.Path().size() - 1 - fileName.size();
    ASSERT_LT(padding, 250u) << folder.Path();   // one name of a folder holds at most 255 characters
    const std::string programFolder = folder / std::string(padding, 'p');
    ASSERT_TRUE(CreateDirectoryA(programFolder.c_str(), nullptr));
    const std::string program = programFolder + "\\" + fileName;
    ASSERT_EQ(259u, program.size());
    ASSERT_TRUE(CopyFileA(ServicePath().c_str(), program.c_str(), FALSE));
    IdleProcess target(program);
    ASSERT_NE(nullptr, target.Process());

    testfiles::FileTail log(ServiceLog());
    const std::string longer = program + ".old.exe";
    ServiceRecord record("x", longer.c_str());
    ASSERT_EQ(longer, record.programPath);
    EXPECT_EQ(0, KillServiceProcess(record));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(target.Process(), 0));
    ExpectLines(log.Text(), {{"close service process success. ", 0}});

    // The 259 characters themselves name it.
    ServiceRecord exact("x", program.c_str());
    EXPECT_EQ(1, KillServiceProcess(exact));
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(target.Process(), 10000));
}

// The tests' own service guard: names are never the same twice, a service left under a name is
// removed before the name is used, and only a process of the test service's program is killed.
TEST(ServiceTestGuard, NamesAreNeverTheSameTwice)
{
    EXPECT_NE(UniqueName("same"), UniqueName("same"));
}

TEST(ServiceTestGuard, AServiceLeftUnderTheNameIsRemovedBeforeCreation)
{
    std::string name = UniqueName("leftover");
    ServiceGuard guard(name);
    ASSERT_TRUE(CreateDirect(name, nullptr));
    ASSERT_TRUE(StartDirect(name));
    // Created again over the running one.
    EXPECT_TRUE(CreateDirect(name, nullptr));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), State(name));
    // A guard made for the name removes what is there.
    ASSERT_TRUE(StartDirect(name));
    ServiceGuard second(name);
    EXPECT_FALSE(Exists(name));
}

TEST(ServiceTestGuard, OnlyAProcessOfTheTestServiceProgramIsTerminated)
{
    testfiles::TempFolder folder;
    const std::string other = folder / "HsOther.exe";
    const std::string copy = folder / "test_service.exe";
    ASSERT_TRUE(CopyFileA(ServicePath().c_str(), other.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(ServicePath().c_str(), copy.c_str(), FALSE));
    IdleProcess otherProcess(other);
    IdleProcess copyProcess(copy);
    ASSERT_NE(nullptr, otherProcess.Process());
    ASSERT_NE(nullptr, copyProcess.Process());
    const DWORD otherId = GetProcessId(otherProcess.Process());
    const DWORD copyId = GetProcessId(copyProcess.Process());

    TerminateIfTestService(otherId, other);          // its program, but not the test service's
    TerminateIfTestService(otherId, ServicePath());  // the test service's program, not this process's
    TerminateIfTestService(copyId, ServicePath());   // a copy elsewhere is another program file
    TerminateIfTestService(GetCurrentProcessId(), ServicePath());
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(otherProcess.Process(), 0));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(copyProcess.Process(), 0));

    TerminateIfTestService(copyId, copy);
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(copyProcess.Process(), 10000));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(otherProcess.Process(), 0));
}

} // namespace
