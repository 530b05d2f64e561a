// The service-control helpers on real services of the prefix's service manager: a small test
// service (test_service.exe beside this program) is created, changed, started, stopped (with a
// service that depends on it), killed and deleted through the helpers, and every step is checked
// through the service control API. Names carry this process's ID; a guard stops and deletes every
// service a test made, also when the test fails.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "ServiceControl.h"
#include "TestFiles.h"

namespace {

std::string ServicePath()
{
    return testfiles::ProgramFolder() + "test_service.exe";
}

std::string UniqueName(const char* suffix)
{
    return "HsTestSvc_" + std::to_string(GetCurrentProcessId()) + "_" + suffix;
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

// Stops and deletes the named service when it goes.
class ServiceGuard {
public:
    explicit ServiceGuard(std::string name) : m_name(std::move(name)) {}
    ~ServiceGuard()
    {
        Handle service(OpenSvc(m_name));
        if (service.h == nullptr)
            return;
        SERVICE_STATUS status = {};
        if (ControlService(service.h, SERVICE_CONTROL_STOP, &status))
            WaitForState(m_name, SERVICE_STOPPED);
        // A service that does not stop (one that stays stop-pending) loses its process.
        SERVICE_STATUS_PROCESS process = {};
        DWORD needed = 0;
        if (State(m_name) != SERVICE_STOPPED &&
            QueryServiceStatusEx(service.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process), sizeof(process),
                                 &needed) &&
            process.dwProcessId != 0) {
            // (Wine's service manager does not notice the end of the process: the state stays.)
            HANDLE running = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process.dwProcessId);
            if (running != nullptr) {
                TerminateProcess(running, 9);
                WaitForSingleObject(running, 10000);
                CloseHandle(running);
            }
        }
        DeleteService(service.h);
    }
    ServiceGuard(const ServiceGuard&) = delete;
    ServiceGuard& operator=(const ServiceGuard&) = delete;

private:
    std::string m_name;
};

// Creates a demand-start service of the test program directly (not through the helpers).
bool CreateDirect(const std::string& name, const char* dependencies)
{
    Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (manager.h == nullptr)
        return false;
    Handle service(CreateServiceA(manager.h, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                  ServicePath().c_str(), nullptr, nullptr, dependencies, nullptr, nullptr));
    return service.h != nullptr;
}

// Starts the service with these start arguments and waits until it runs.
bool StartDirect(const std::string& name, std::vector<std::string> arguments = {})
{
    Handle service(OpenSvc(name));
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    if (service.h == nullptr ||
        !StartServiceA(service.h, static_cast<DWORD>(argv.size()), argv.empty() ? nullptr : argv.data()))
        return false;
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
    ServiceRecord record(name.c_str(), ServicePath().c_str(), "Hs Test Service");
    testfiles::FileTail log(ServiceLog());

    // A missing service is created for demand start and started.
    ASSERT_EQ(0, CreateOrRepairService(record, false));
    Config config = QueryConfig(name);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_DEMAND_START), config.startType);
    EXPECT_EQ(ServicePath(), config.path);
    EXPECT_EQ("Hs Test Service", config.displayName);
    EXPECT_TRUE(WaitForState(name, SERVICE_RUNNING));
    EXPECT_EQ(0, SetServiceRecovery(name.c_str()));

    // The start type changes; the path is read into the record; an empty display name keeps the
    // service's own.
    ServiceRecord byName(name.c_str());
    EXPECT_EQ(0, ModifyServerRun(byName, SERVICE_DISABLED));
    EXPECT_STREQ(ServicePath().c_str(), byName.programPath);
    config = QueryConfig(name);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_DISABLED), config.startType);
    EXPECT_EQ("Hs Test Service", config.displayName);
    EXPECT_EQ(0, ModifyServerRun(byName, SERVICE_DEMAND_START));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_DEMAND_START), QueryConfig(name).startType);

    // Stop and start without waiting; a service already as asked counts as done.
    EXPECT_TRUE(StartServiceRun(name.c_str(), false));
    EXPECT_TRUE(WaitForState(name, SERVICE_STOPPED));
    EXPECT_TRUE(StartServiceRun(name.c_str(), false));
    EXPECT_TRUE(StartServiceRun(name.c_str(), true));
    EXPECT_TRUE(WaitForState(name, SERVICE_RUNNING));
    EXPECT_TRUE(StartServiceRun(name.c_str(), true));

    // The stop waits for the service; a stopped service is stopped at once.
    EXPECT_EQ(1, DoStopSvc(name.c_str()));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), State(name));
    EXPECT_EQ(1, DoStopSvc(name.c_str()));

    // An existing service is repaired for automatic start with the record's texts, and started.
    ServiceRecord repaired(name.c_str(), ServicePath().c_str(), "Hs Test Service Repaired");
    EXPECT_EQ(0, CreateOrRepairService(repaired, false));
    config = QueryConfig(name);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_AUTO_START), config.startType);
    EXPECT_EQ("Hs Test Service Repaired", config.displayName);
    EXPECT_TRUE(WaitForState(name, SERVICE_RUNNING));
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
        {"StartServiceRun done(ok)\n", 4},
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
    ServiceRecord record(name.c_str(), ServicePath().c_str(), "Hs Repair Service");
    EXPECT_EQ(1, RepairService(record, true));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_AUTO_START), QueryConfig(name).startType);
    EXPECT_TRUE(WaitForState(name, SERVICE_RUNNING));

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
    ServiceRecord record(name.c_str(), ServicePath().c_str(), "Missing");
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
        if (CreateProcessA(exePath.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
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


// The pauses of a stop follow the service's wait hint, but a hint of 0 still pauses and a hint of
// 0xFFFFFFFF ends at the 30 s deadline: the test service reports the hints chosen here.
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
        ASSERT_TRUE(CreateDirect(name, nullptr));
        ASSERT_TRUE(StartDirect(name, c.arguments));
        testfiles::FileTail log(ServiceLog());
        EXPECT_EQ(c.result, DoStopSvcGuarded(name));
        ExpectLines(log.Text(), {{"DoStopSvc enter\n", 1}, {c.line, 1}});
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
        ServiceRecord record(name.c_str(), c.path.c_str(), "Hs Blank Service");
        EXPECT_EQ(0, CreateOrRepairService(record, false));
        EXPECT_EQ(quoted, QueryConfig(name).path);
        EXPECT_TRUE(WaitForState(name, SERVICE_RUNNING));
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

// A start type change hands the stored command line back as it is when it carries arguments after
// its program: quoted whole, it would name no file.
TEST(ServiceControl, StartTypeChangeKeepsACommandLineWithArguments)
{
    std::string name = UniqueName("arguments");
    ServiceGuard guard(name);
    const std::string commandLine = ServicePath() + " stophint=100";
    ASSERT_EQ(std::string::npos, ServicePath().find(' ')) << ServicePath();
    {
        Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        ASSERT_NE(nullptr, manager.h);
        Handle service(CreateServiceA(manager.h, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                      SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                      commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_NE(nullptr, service.h);
    }
    ServiceRecord record(name.c_str());
    EXPECT_EQ(0, ModifyServerRun(record, SERVICE_AUTO_START));
    EXPECT_EQ(commandLine, record.programPath);
    EXPECT_EQ(commandLine, QueryConfig(name).path);
}

// The repair of a service whose configuration cannot be changed: it is stopped, deleted and
// created again, which fails here too (its display name belongs to another service).
TEST(ServiceControl, RepairThatCannotChangeTheConfigurationDeletesAndCreatesAgain)
{
    ASSERT_TRUE(testfiles::EnableServiceLog());
    std::string owner = UniqueName("nameowner");
    std::string name = UniqueName("unrepairable");
    ServiceGuard ownerGuard(owner);
    ServiceGuard guard(name);
    ASSERT_TRUE(CreateDirect(owner, nullptr));
    ASSERT_TRUE(CreateDirect(name, nullptr));
    ASSERT_TRUE(StartDirect(name));

    testfiles::FileTail log(ServiceLog());
    ServiceRecord record(name.c_str(), ServicePath().c_str(), owner.c_str());
    EXPECT_EQ(0, RepairService(record, true));
    EXPECT_FALSE(Exists(name));
    EXPECT_TRUE(Exists(owner));
    ExpectLines(log.Text(), {{"Repair service config fail, error number: ", 1},
                             {"the service infos in reg are miss. so repair the reginfo.", 1},
                             {"Service stopped successfully.", 1},
                             {"Service deleted successfully.", 1},
                             {"CreateService failed (", 1}});
}

// The process of the record's very program file is killed, not one of the same file name in
// another folder, whichever of them the process list shows first.
TEST(KillServiceProcessTest, OnlyTheProcessOfTheProgramPathIsKilled)
{
    ASSERT_TRUE(testfiles::EnableServiceLog());
    testfiles::TempFolder folder;
    const std::string fileName = "HsTwin_" + std::to_string(GetCurrentProcessId()) + ".exe";
    const std::string paths[] = {folder / ("one\\" + fileName), folder / ("two\\" + fileName)};
    for (const std::string& path : paths) {
        ASSERT_TRUE(CreateDirectoryA(path.substr(0, path.rfind('\\')).c_str(), nullptr));
        ASSERT_TRUE(CopyFileA(ServicePath().c_str(), path.c_str(), FALSE));
    }
    for (int target = 0; target < 2; ++target) {
        SCOPED_TRACE(paths[target]);
        IdleProcess one(paths[0]);
        IdleProcess two(paths[1]);
        ASSERT_NE(nullptr, one.Process());
        ASSERT_NE(nullptr, two.Process());
        const IdleProcess* processes[] = {&one, &two};

        testfiles::FileTail log(ServiceLog());
        ServiceRecord record("x", paths[target].c_str());
        EXPECT_EQ(1, KillServiceProcess(record));
        EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(processes[target]->Process(), 10000));
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(processes[1 - target]->Process(), 0));
        ExpectLines(log.Text(), {{"close service process success. ", 1}});
    }
}

} // namespace
