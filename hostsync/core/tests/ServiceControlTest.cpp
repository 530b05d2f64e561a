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

bool StartDirect(const std::string& name)
{
    Handle service(OpenSvc(name));
    if (service.h == nullptr || !StartServiceA(service.h, 0, nullptr))
        return false;
    return WaitForState(name, SERVICE_RUNNING);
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
    std::string name = UniqueName("life");
    ServiceGuard guard(name);
    ServiceRecord record(name.c_str(), ServicePath().c_str(), "Hs Test Service");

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
    std::string name = UniqueName("missing");
    ASSERT_FALSE(Exists(name));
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

TEST(KillServiceProcessTest, TerminatesTheProcessOfTheProgramFileWhateverItsCase)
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

        // Another folder and another case: the file name alone counts.
        std::string upper = fileName;
        for (char& c : upper)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        ServiceRecord record("x", ("C:\\Tools\\" + upper).c_str());
        EXPECT_EQ(1, KillServiceProcess(record));
        ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(target.Process(), 10000));
        DWORD exitCode = 0;
        EXPECT_TRUE(GetExitCodeProcess(target.Process(), &exitCode));
        EXPECT_EQ(1u, exitCode);

        // Nothing left to kill.
        EXPECT_EQ(0, KillServiceProcess(record));
    }
}

} // namespace
