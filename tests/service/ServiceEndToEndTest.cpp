// Hostsync.exe installed and run as a service of the prefix, against the simulated modem: the
// start's log lines and first configuration pass, the recovery command it starts (the system
// folder's sc.exe, never one beside the program), a pass after a registration change, a package
// dropped into "Unpack", the stop and the removal of the service.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "hostsync/sarcfg/tests/ConfigPassFixture.h"
#include "sim/simctl/SimControl.h"
#include "tests/support/WholeFile.h"
#include "tests/support/HostPath.h"
#include "tests/support/ServiceStart.h"

using hssim::SimControl;

namespace {

const char* const kService = "Hostsync";
const char* const kRecoveryCommand =
    "sc failure Hostsync reset= 86400 actions= restart/30000/restart/30000/restart/30000";

// A path CTest hands over (a Unix path, reached through Wine's Z: drive).
std::string WindowsPath(const char* variable)
{
    const char* value = std::getenv(variable);
    return HostPathToWindows(value != nullptr ? value : "");
}

std::string ReadFile(const std::string& path)
{
    return hstest::ReadWholeFile(path);
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

size_t CountCommands(const std::vector<std::string>& commands, const std::string& prefix)
{
    size_t n = 0;
    for (const std::string& command : commands)
        n += command.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
}

// Polls `done` (bounded: about a minute) until it holds.
// Waits until done() holds, looking every 50 ms for at most about limitMs.
bool Eventually(const std::function<bool()>& done, DWORD limitMs = 60000)
{
    for (DWORD waited = 0; waited < limitMs; waited += 50) {
        if (done())
            return true;
        Sleep(50);
    }
    return done();
}

struct ServiceHandleCloser {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer<SC_HANDLE>::type, ServiceHandleCloser>;

// The service control API instead of sc.exe: while the test's stand-in sits in the system folder,
// "sc" would be the stand-in. Each returns 0 or the failing call's error code.
DWORD CreateHostsyncService(const std::string& program)
{
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager)
        return GetLastError();
    std::string binaryPath = "\"" + program + "\"";
    ServiceHandle service(CreateServiceA(manager.get(), kService, kService, SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                         binaryPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    return service ? 0 : GetLastError();
}

DWORD WithService(DWORD access, const std::function<BOOL(SC_HANDLE)>& action)
{
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return GetLastError();
    ServiceHandle service(OpenServiceA(manager.get(), kService, access));
    if (!service)
        return GetLastError();
    return action(service.get()) ? 0 : GetLastError();
}

DWORD StartHostsyncService()
{
    return WithService(SERVICE_START,
                       [](SC_HANDLE service) { return hstest::StartServiceProgram(service, kService); });
}

// `status` (when given) receives the state reported in answer to the stop.
DWORD StopHostsyncService(SERVICE_STATUS* status = nullptr)
{
    return WithService(SERVICE_STOP, [status](SC_HANDLE service) {
        SERVICE_STATUS answer = {};
        BOOL done = ControlService(service, SERVICE_CONTROL_STOP, &answer);
        if (status != nullptr)
            *status = answer;
        return done;
    });
}

DWORD DeleteHostsyncService()
{
    return WithService(DELETE, [](SC_HANDLE service) { return DeleteService(service); });
}

// The service's current state, 0 when it cannot be asked.
DWORD ServiceState()
{
    DWORD state = 0;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        return 0;
    SC_HANDLE service = OpenServiceA(manager, kService, SERVICE_QUERY_STATUS);
    if (service != nullptr) {
        SERVICE_STATUS status = {};
        if (QueryServiceStatus(service, &status))
            state = status.dwCurrentState;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return state;
}

bool ServiceExists()
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        return false;
    SC_HANDLE service = OpenServiceA(manager, kService, SERVICE_QUERY_STATUS);
    bool exists = service != nullptr;
    if (service != nullptr)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return exists;
}

// Stops and removes a service of that name left by an earlier run.
void RemoveService()
{
    if (!ServiceExists())
        return;
    if (ServiceState() != SERVICE_STOPPED) {
        StopHostsyncService();
        Eventually([] { return ServiceState() == SERVICE_STOPPED; });
    }
    DeleteHostsyncService();
}

std::string SystemFolder()
{
    char folder[MAX_PATH] = {0};
    UINT length = GetSystemDirectoryA(folder, sizeof(folder));
    return length > 0 && length < sizeof(folder) ? std::string(folder, length) + "\\" : std::string();
}

// Puts the stand-in in place of the system folder's sc.exe, with the loader told to run it (Wine
// otherwise runs its built-in sc for that name), and puts back the original file and the override
// value when it goes, however the test ends. A copy of the original kept from an interrupted run is
// put back first.
class SystemScStandIn {
public:
    explicit SystemScStandIn(const std::string& standIn)
        : m_program(SystemFolder() + "sc.exe"), m_saved(SystemFolder() + "sc.exe.e2e-saved"),
          m_record(SystemFolder() + "sc_calls.txt")
    {
        if (GetFileAttributesA(m_saved.c_str()) != INVALID_FILE_ATTRIBUTES)
            PutBackProgram();
        DeleteFileA(m_record.c_str());
        if (!CopyFileA(m_program.c_str(), m_saved.c_str(), FALSE))
            return;
        m_savedProgram = true;
        if (!SetOverride())
            return;
        m_ready = CopyFileA(standIn.c_str(), m_program.c_str(), FALSE) != FALSE;
    }
    SystemScStandIn(const SystemScStandIn&) = delete;
    SystemScStandIn& operator=(const SystemScStandIn&) = delete;

    ~SystemScStandIn()
    {
        if (m_savedProgram)
            PutBackProgram();
        PutBackOverride();
        DeleteFileA(m_record.c_str());
    }

    bool Ready() const { return m_ready; }
    std::string Record() const { return ReadFile(m_record); }

private:
    static constexpr const char* kOverrides = "Software\\Wine\\DllOverrides";

    // The stand-in may still be running just after it wrote its record: retry while it is.
    void PutBackProgram()
    {
        if (Eventually([this] { return CopyFileA(m_saved.c_str(), m_program.c_str(), FALSE) != FALSE; }))
            DeleteFileA(m_saved.c_str());
    }

    bool SetOverride()
    {
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, kOverrides, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                            &key, &disposition) != ERROR_SUCCESS)
            return false;
        m_createdKey = disposition == REG_CREATED_NEW_KEY;
        char value[256] = {0};
        DWORD size = sizeof(value) - 1;
        DWORD type = 0;
        if (RegQueryValueExA(key, "sc.exe", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ) {
            m_hadValue = true;
            m_oldValue.assign(value, strnlen(value, size));
        }
        static const char kNative[] = "native";
        m_setValue = RegSetValueExA(key, "sc.exe", 0, REG_SZ, reinterpret_cast<const BYTE*>(kNative),
                                    sizeof(kNative)) == ERROR_SUCCESS;
        RegCloseKey(key);
        return m_setValue;
    }

    void PutBackOverride()
    {
        if (!m_setValue)
            return;
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kOverrides, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
            return;
        if (m_hadValue)
            RegSetValueExA(key, "sc.exe", 0, REG_SZ, reinterpret_cast<const BYTE*>(m_oldValue.c_str()),
                           static_cast<DWORD>(m_oldValue.size() + 1));
        else
            RegDeleteValueA(key, "sc.exe");
        RegCloseKey(key);
        if (m_createdKey)
            RegDeleteKeyA(HKEY_CURRENT_USER, kOverrides);
    }

    std::string m_program;
    std::string m_saved;
    std::string m_record;
    bool m_savedProgram = false;
    bool m_ready = false;
    bool m_setValue = false;
    bool m_hadValue = false;
    bool m_createdKey = false;
    std::string m_oldValue;
};

class ServiceEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        RemoveService();
        char temp[MAX_PATH] = {0};
        GetTempPathA(sizeof(temp), temp);
        m_folder = std::string(temp) + "hs_service\\";
        CreateDirectoryA(m_folder.c_str(), nullptr);
        // Leftovers of an earlier run: the log, the recorded calls, packages.
        for (const char* name : {"Hostsync.log", "sc_calls.txt", "Unpack\\ConfigUpdate.flz", "ConfigUpdate.flz",
                                 "Unpack\\LargeUpdate.flz", "LargeUpdate.flz", "ConfigSrv.zip"})
            DeleteFileA((m_folder + name).c_str());

        ASSERT_TRUE(CopyFileA(WindowsPath("HS_HOSTSYNC_EXE").c_str(), (m_folder + "Hostsync.exe").c_str(), FALSE));
        // An sc.exe beside the program, as a package could leave one: it must never be the one run.
        ASSERT_TRUE(CopyFileA(WindowsPath("HS_SC_STANDIN").c_str(), (m_folder + "sc.exe").c_str(), FALSE));
        std::string samples = WindowsPath("HS_SERVICE_SAMPLES") + "\\";
        for (const char* name : {"nxconfig.ini", "SrvConfig.ini", "SB4700_SAR_DPR_PV.ini", "SB4700_SAR_TAS_PV.ini",
                                 "SB4700_AntConfigTable_PV.ini"}) {
            ASSERT_TRUE(CopyFileA((samples + name).c_str(), (m_folder + name).c_str(), FALSE)) << name;
            SetFileAttributesA((m_folder + name).c_str(), FILE_ATTRIBUTE_NORMAL);
        }

        // The service's own process reads the simulator's default state folder.
        ASSERT_TRUE(SimControl::UseStateDir(SimControl::StateDir()));
        ASSERT_TRUE(SimControl::Reset());
        ASSERT_TRUE(SimControl::SetProviderId(0, "310410"));
        configpass::SetBoardProduct(configpass::BoardValue::Text, "SB4700");
    }

    void TearDown() override
    {
        RemoveService();
        m_systemSc.reset();
    }

    std::string Log() const { return ReadFile(m_folder + "Hostsync.log"); }
    // Passes completed: the antenna class ends every pass.
    size_t Passes() const { return CountOf(Log(), "SetAntCfg done."); }

    std::string m_folder;
    std::unique_ptr<SystemScStandIn> m_systemSc;          // put back after the recovery check
    configpass::SavedBoardProduct m_savedBoardProduct;   // put back after the test
};

TEST_F(ServiceEndToEnd, RunsPassesAppliesAPackageAndStops)
{
    ASSERT_EQ(0u, CreateHostsyncService(m_folder + "Hostsync.exe"));
    m_systemSc.reset(new SystemScStandIn(WindowsPath("HS_SC_STANDIN")));
    ASSERT_TRUE(m_systemSc->Ready());
    ASSERT_EQ(0u, StartHostsyncService());
    ASSERT_TRUE(Eventually([] { return ServiceState() == SERVICE_RUNNING; })) << ServiceState();

    // The start: its log lines, then the first configuration pass.
    ASSERT_TRUE(Eventually([this] { return Passes() >= 1; })) << Log();
    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("[Information][CServiceStart::StartWork] ===============Hostsync="
                                          "================StartWork Enter==============="))
        << log;
    EXPECT_NE(std::string::npos,
              log.find("[Information][CServiceStart::StartWork]================StartWork(true)================Done"))
        << log;
    std::vector<std::string> commands = SimControl::JournalCommands();
    EXPECT_EQ(1u, CountCommands(commands, "AT+BODYSAR =1,18,"));
    EXPECT_EQ(1u, CountCommands(commands, "AT+GTANTTUNINGEN = 1"));
    EXPECT_EQ(0u, CountCommands(commands, "AT+BODYSAR =1,33,"));

    // The recovery command, started hidden from the system folder with exactly its own command line;
    // the sc.exe beside the program (where packages put files) is not run.
    EXPECT_TRUE(Eventually([this] { return m_systemSc->Record().find('\n') != std::string::npos; }));
    EXPECT_EQ(std::string(kRecoveryCommand) + "\n", m_systemSc->Record());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((m_folder + "sc_calls.txt").c_str()))
        << ReadFile(m_folder + "sc_calls.txt");
    m_systemSc.reset();

    // A registration change that reports a provider: one more pass.
    // Told: the service, once (no other process of the prefix listens on the default folder).
    EXPECT_EQ(1, SimControl::TriggerRegistrationChange());
    ASSERT_TRUE(Eventually([this] { return Passes() >= 2; })) << Log();
    commands = SimControl::JournalCommands();
    EXPECT_EQ(2u, CountCommands(commands, "AT+GTANTTUNINGEN = 1"));

    // A package dropped into "Unpack": its table replaces the old one, a pass sends it, the package goes.
    std::string package = m_folder + "Unpack\\ConfigUpdate.flz";
    ASSERT_TRUE(CopyFileA(WindowsPath("HS_SERVICE_PACKAGE").c_str(), package.c_str(), FALSE));
    EXPECT_TRUE(Eventually([] { return CountCommands(SimControl::JournalCommands(), "AT+BODYSAR =1,33,") >= 1; }))
        << Log();
    EXPECT_TRUE(Eventually([&package] { return GetFileAttributesA(package.c_str()) == INVALID_FILE_ATTRIBUTES; }));
    EXPECT_NE(std::string::npos, ReadFile(m_folder + "SB4700_SAR_DPR_PV.ini").find("T0_WCDMA_B1=33"));

    // The stop, then the removal. While pending, the stop says how long to wait for its next report.
    SERVICE_STATUS stopping = {};
    ASSERT_EQ(0u, StopHostsyncService(&stopping));
    if (stopping.dwCurrentState == SERVICE_STOP_PENDING) {
        EXPECT_GT(stopping.dwWaitHint, 0u);
    }
    ASSERT_TRUE(Eventually([] { return ServiceState() == SERVICE_STOPPED; })) << ServiceState();
    EXPECT_NE(std::string::npos, Log().find("[Infomation][CServiceStart::StopWork] Stop work success.")) << Log();
    ASSERT_EQ(0u, DeleteHostsyncService());
    EXPECT_TRUE(Eventually([] { return !ServiceExists(); }));
}

// A package already waiting in "Unpack" when the service starts: found by the start, applied, and
// sent by a pass; the package goes.
TEST_F(ServiceEndToEnd, AppliesAPackageWaitingAtTheStart)
{
    ASSERT_EQ(0u, CreateHostsyncService(m_folder + "Hostsync.exe"));
    CreateDirectoryA((m_folder + "Unpack").c_str(), nullptr);
    std::string package = m_folder + "Unpack\\ConfigUpdate.flz";
    ASSERT_TRUE(CopyFileA(WindowsPath("HS_SERVICE_PACKAGE").c_str(), package.c_str(), FALSE));
    ASSERT_EQ(0u, StartHostsyncService());
    ASSERT_TRUE(Eventually([] { return ServiceState() == SERVICE_RUNNING; })) << ServiceState();

    EXPECT_TRUE(Eventually([] { return CountCommands(SimControl::JournalCommands(), "AT+BODYSAR =1,33,") >= 1; }))
        << Log();
    EXPECT_TRUE(Eventually([&package] { return GetFileAttributesA(package.c_str()) == INVALID_FILE_ATTRIBUTES; }));
    EXPECT_NE(std::string::npos, ReadFile(m_folder + "SB4700_SAR_DPR_PV.ini").find("T0_WCDMA_B1=33"));
    EXPECT_NE(std::string::npos, Log().find("[Information][CServiceStart::ManualQueryDownloadPath] Find " + m_folder +
                                            "Unpack\\configupdate.flz in UmdfPath."))
        << Log();

    ASSERT_EQ(0u, StopHostsyncService());
    ASSERT_TRUE(Eventually([] { return ServiceState() == SERVICE_STOPPED; })) << ServiceState();
    ASSERT_EQ(0u, DeleteHostsyncService());
}

// A stop while a large package is still being scanned ends the update as stopped, never as
// failed: the package stays in "Unpack" and the next start applies it.
TEST_F(ServiceEndToEnd, AStopDuringAPackageScanKeepsItForTheNextStart)
{
    ASSERT_EQ(0u, CreateHostsyncService(m_folder + "Hostsync.exe"));
    CreateDirectoryA((m_folder + "Unpack").c_str(), nullptr);
    std::string package = m_folder + "Unpack\\LargeUpdate.flz";
    ASSERT_TRUE(CopyFileA(WindowsPath("HS_SERVICE_LARGE_PACKAGE").c_str(), package.c_str(), FALSE));
    ASSERT_EQ(0u, StartHostsyncService());
    ASSERT_TRUE(Eventually([this] { return Log().find("[Info]unzipFlzPackage enter") != std::string::npos; }))
        << Log();
    ASSERT_EQ(0u, StopHostsyncService());
    ASSERT_TRUE(Eventually([] { return ServiceState() == SERVICE_STOPPED; })) << ServiceState();
    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("largeupdate.flz not applied whole, the service stops, kept.")) << log;
    EXPECT_EQ(std::string::npos, log.find("largeupdate.flz failed, ")) << log;
    EXPECT_EQ(std::string::npos, log.find("[Info] unzip file:" + m_folder + "ConfigSrv.zip")) << log;
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(package.c_str()));
    EXPECT_EQ(std::string::npos, ReadFile(m_folder + "SB4700_SAR_DPR_PV.ini").find("T0_WCDMA_B1=33"));

    // Scanning the package's 20,000 items again takes minutes on a busy machine.
    ASSERT_EQ(0u, StartHostsyncService());
    EXPECT_TRUE(Eventually([&package] { return GetFileAttributesA(package.c_str()) == INVALID_FILE_ATTRIBUTES; },
                           480000))
        << Log();
    EXPECT_TRUE(Eventually([] { return CountCommands(SimControl::JournalCommands(), "AT+BODYSAR =1,33,") >= 1; }))
        << Log();
    EXPECT_NE(std::string::npos, ReadFile(m_folder + "SB4700_SAR_DPR_PV.ini").find("T0_WCDMA_B1=33"));
    ASSERT_EQ(0u, StopHostsyncService());
    ASSERT_TRUE(Eventually([] { return ServiceState() == SERVICE_STOPPED; })) << ServiceState();
    ASSERT_EQ(0u, DeleteHostsyncService());
}

} // namespace
