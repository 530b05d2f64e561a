// Reburn's job in process, against the simulated flash service (a child process), fake modem
// ports and the stand-in flash library beside this program. The hand-over's waits are shortened;
// its poll counts are the real ones.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "reburn/CDownloadFirmware.h"
#include "reburn/CGlobalEnv.h"
#include "reburn/CReburnApp.h"
#include "sim/flashsvc/FakePort.h"
#include "sim/flashsvc/FlashValues.h"
#include "tests/support/ImportHook.h"
#include "tools/IGlobalTools.h"
#include "reburn/IsComPortExist.h"
#include "tests/support/LongModulePath.h"
#include "tests/reburn/ReburnTestSupport.h"
#include "tests/reburn/ShortFlashPauses.h"

using namespace reburntest;

namespace {

// -1 when the value is missing.
long long Dword(const char* key, const char* name)
{
    DWORD value = 0;
    return flashsim::ReadDword(key, name, value) ? static_cast<long long>(value) : -1;
}

const char kFirmware[] = "firmware image bytes\x01\x02";
const char kNvm[] = "nvm image bytes\x03";

// Once for the program: the debug log on, and the prefix left clean at the end (the flash folders
// are made once per process, so they go only then).
class ReburnFlowEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        WriteFile(ProgramFolder() + "nxconfig.ini", "[BASE_CONFIG]\r\nLOG_LV=2\r\n");
    }
    void TearDown() override
    {
        ResetPrefixState();
        CleanFlashFolder(true);
    }
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ReburnFlowEnvironment);

class ReburnFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetPrefixState();
        DeleteFileA(LogPath().c_str());
        WriteFile(ProgramFolder() + "module_sw.fls", kFirmware);
        WriteFile(ProgramFolder() + "nvm.fls", kNvm);
        m_saved = CDownloadFirmware::Timing();
        UseShortFlashPauses();
    }
    void TearDown() override
    {
        CDownloadFirmware::Timing() = m_saved;
        ResetPrefixState();
    }

    static std::string LogPath() { return ProgramFolder() + "SwitchDebugLog.log"; }
    static std::string Log() { return ReadFile(LogPath()); }

    static void AddModemPort() { ASSERT_TRUE(flashsim::AddFakePort({kPortId})); }

    CDownloadFirmware::TimingSettings m_saved;
};

TEST_F(ReburnFlowTest, WaitsAreTheFlashServicesOnes)
{
    const CDownloadFirmware::TimingSettings defaults;
    EXPECT_EQ(defaults.readyDelayMs, 1500u);
    EXPECT_EQ(defaults.startPolls, 10);
    EXPECT_EQ(defaults.startPollPauseMs, 1000u);
    EXPECT_EQ(defaults.resultPolls, 60);
    EXPECT_EQ(defaults.resultPollPauseMs, 1000u);
    EXPECT_EQ(defaults.afterEventMs, 500u);
    EXPECT_EQ(defaults.finalPauseMs, 5000u);
}

TEST_F(ReburnFlowTest, NoPortRecordsZeroAndTouchesNothing)
{
    CReburnApp app;
    EXPECT_FALSE(app.InitInstance());

    EXPECT_EQ(State(), "0");
    EXPECT_FALSE(FileExists(FlashFolder() + "module_sw.fls"));
    EXPECT_FALSE(FileExists(FlashFolder() + "nvm.fls"));
    EXPECT_EQ(Dword(flashsim::kFlashServiceKey, "fls_ready"), -1);
    EXPECT_EQ(Dword(flashsim::kToolkitKey, "FlashState"), -1);

    const std::string log = Log();
    // The key was missing: made, opened again and written.
    EXPECT_NE(log.find("[Error][CRegistryHelper::SetReburnRegValue] Create monitor-reg key success."),
              std::string::npos);
    const size_t begin = log.find("[Infomation][IsComPortExist] SetReburnRegValue-begin flash -iReburn=-1");
    const size_t end = log.find("[Infomation][IsComPortExist] DownloadFirmwareEx-begin flash -iReburn=0");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LT(begin, end);
    // The flash folders exist from the first registry write on.
    EXPECT_TRUE(FileExists(FlashFolder()));
}

struct PortCase {
    const char* name;
    std::vector<std::string> ids; // empty: no fake port
    int expected;
};

class PortRecognition : public ReburnFlowTest,
                        public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortRecognition, FindsOnlyTheModemsIdsExactly)
{
    const PortCase& c = GetParam();
    if (!c.ids.empty()) {
        ASSERT_TRUE(flashsim::AddFakePort(c.ids));
    }
    EXPECT_EQ(IsComPortExist(kPortId), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortRecognition,
    ::testing::Values(
        PortCase{"NoDevice", {}, 0},
        PortCase{"UsbPort", {kPortId}, 1},
        PortCase{"UsbPortAsSecondId", {"USB\\VID_8087&PID_0ACC&REV_0100", kPortId}, 1},
        PortCase{"PciSubsystemZero", {"PCI\\VEN_8086&DEV_7560&SUBSYS_00000000"}, 1},
        PortCase{"PciOtherSubsystem", {"PCI\\VEN_8086&DEV_7560&SUBSYS_00011028"}, 0},
        PortCase{"LetterCaseDiffers", {"usb\\VID_8087&PID_0ACC&REV_0100&MI_00"}, 0},
        PortCase{"OtherInterface", {"USB\\VID_8087&PID_0ACC&REV_0100&MI_02"}, 0}),
    [](const ::testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

// One hand-over per service script; the images are in place and the library loads.
struct ServiceCase {
    const char* name;
    const char* script;
    const char* state;   // iReburnState at the end
    const char* logLine; // a line the outcome writes
};

class HandOver : public ReburnFlowTest, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(HandOver, RecordsTheServicesOutcome)
{
    const ServiceCase& c = GetParam();
    AddModemPort();
    FlashService service;
    ASSERT_TRUE(service.Start(c.script, 20000));

    CReburnApp app;
    EXPECT_FALSE(app.InitInstance());

    // Took over with FlashState 1, and the port-check event was set.
    EXPECT_EQ(service.Finish(), 0);
    EXPECT_EQ(State(), c.state);
    EXPECT_EQ(ReadFile(FlashFolder() + "module_sw.fls"), kFirmware);
    EXPECT_EQ(ReadFile(FlashFolder() + "nvm.fls"), kNvm);
    EXPECT_EQ(Dword(flashsim::kFlashServiceKey, "fls_ready"), 1);
    EXPECT_EQ(Dword(flashsim::kToolkitKey, "FlashState"), 0);
    const std::string log = Log();
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    EXPECT_NE(log.find("[Infomation][DownloadFirmwareEx] SetEvent to trigger WA port check ."),
              std::string::npos);
    // The event is set before the outcome is recorded.
    EXPECT_LT(log.find("SetEvent to trigger WA port check"),
              log.find(std::string("DownloadFirmwareEx-begin flash -iReburn=") + c.state));
}

INSTANTIATE_TEST_SUITE_P(
    Service, HandOver,
    ::testing::Values(
        ServiceCase{"Succeeds", "success", "0", "is completed."},
        ServiceCase{"Fails", "failure", "1", "is completed."},
        ServiceCase{"NeverFinishes", "never", "1",
                    "[Error][CDownloadFirmware::DownloadFirmwareEx] Flash process(downloading) time out."},
        ServiceCase{"NeverStarts", "nostart", "1",
                    "No Flash_OnGoing=1 found, Flash process is not started."},
        ServiceCase{"StartsTooLate", "wait=1500,Flash_OnGoing=1,Flash_Result=4", "1",
                    "No Flash_OnGoing=1 found, Flash process is not started."},
        ServiceCase{"EndsAfterFullProgress",
                    "Flash_OnGoing=1,Flash_Progress=100,wait=300,Flash_Result=3", "0",
                    "VOQ[Infomation]RunTallyviewBar-dw_value=100"},
        ServiceCase{"EndsShortOfFullProgress",
                    "Flash_OnGoing=1,Flash_Progress=99,wait=300,Flash_Result=3", "1",
                    "VOQ[Infomation]RunTallyviewBar-dw_value=99"}),
    [](const ::testing::TestParamInfo<ServiceCase>& info) { return std::string(info.param.name); });

TEST_F(ReburnFlowTest, ResultOfAnotherTypeIsNotAnEnd)
{
    AddModemPort();
    FlashService service;
    ASSERT_TRUE(service.Start("Flash_OnGoing=1", 20000));
    // A text "4" where the service's result belongs.
    ASSERT_TRUE(flashsim::WriteString(flashsim::kFlashServiceKey, "Flash_Result", "4"));

    CReburnApp app;
    app.InitInstance();

    EXPECT_EQ(service.Finish(), 0);
    EXPECT_EQ(State(), "1");
    EXPECT_NE(Log().find("Flash process(downloading) time out."), std::string::npos);
}

TEST_F(ReburnFlowTest, MissingImageStopsBeforeTheHandOver)
{
    AddModemPort();
    DeleteFileA((ProgramFolder() + "nvm.fls").c_str());
    FlashService service;
    ASSERT_TRUE(service.Start("success", 2000));

    CReburnApp app;
    app.InitInstance();

    // The firmware image was copied; nothing of the hand-over happened, no event.
    EXPECT_EQ(service.Finish(), 3);
    EXPECT_EQ(State(), "1");
    EXPECT_EQ(ReadFile(FlashFolder() + "module_sw.fls"), kFirmware);
    EXPECT_FALSE(FileExists(FlashFolder() + "nvm.fls"));
    EXPECT_EQ(Dword(flashsim::kFlashServiceKey, "fls_ready"), -1);
    EXPECT_EQ(Dword(flashsim::kToolkitKey, "FlashState"), -1);
    EXPECT_NE(Log().find("[Error][CDownloadFirmware::DownloadFirmwareEx]Copy File Fail. Code 2"),
              std::string::npos);
}

TEST_F(ReburnFlowTest, MissingFlashLibrarySkipsTheHandOver)
{
    const std::string library = ProgramFolder() + "WWANFirmwareFlash.dll";
    const std::string parked = library + ".parked";
    // An earlier hand-over left the library loaded in this process.
    for (int i = 0; i < 100; ++i) {
        HMODULE loaded = GetModuleHandleA("WWANFirmwareFlash.dll");
        if (loaded == nullptr)
            break;
        FreeLibrary(loaded);
    }
    ASSERT_TRUE(MoveFileExA(library.c_str(), parked.c_str(), MOVEFILE_REPLACE_EXISTING));
    struct Restore {
        std::string from, to;
        ~Restore() { MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING); }
    } restore{parked, library};

    AddModemPort();
    FlashService service;
    ASSERT_TRUE(service.Start("success", 2000));

    CReburnApp app;
    app.InitInstance();

    // Never handed over, yet FlashState 0 and the event.
    EXPECT_EQ(service.Finish(), 2);
    EXPECT_EQ(State(), "1");
    EXPECT_EQ(ReadFile(FlashFolder() + "nvm.fls"), kNvm);
    EXPECT_EQ(Dword(flashsim::kFlashServiceKey, "fls_ready"), 0);
    EXPECT_EQ(Dword(flashsim::kToolkitKey, "FlashState"), 0);
    EXPECT_NE(Log().find("[Error][CDownloadFirmware::DownloadFirmwareEx] WWANFirmwareFlash.dll load fail."),
              std::string::npos);
}

TEST_F(ReburnFlowTest, EmptySourcesHandOverWhatLiesInTheFlashFolder)
{
    FlashService service;
    ASSERT_TRUE(service.Start("success", 20000));

    EXPECT_EQ(CDownloadFirmware::DownloadFirmwareEx("", ""), 1);
    // Taken over as usual; only iReburnState was not "2", as no Reburn run set it.
    EXPECT_EQ(service.Finish(), 8);
    EXPECT_FALSE(FileExists(FlashFolder() + "module_sw.fls"));
}

TEST_F(ReburnFlowTest, ValuesOfAnEarlierFlashAreNotThisFlashsOutcome)
{
    // A finished flash left its values behind; this time the service never takes over.
    const std::pair<const char*, DWORD> stale[] = {
        {"Flash_OnGoing", 1}, {"Flash_Result", 4}, {"Flash_Progress", 100}};
    for (const auto& value : stale)
        ASSERT_TRUE(flashsim::WriteDword(flashsim::kFlashServiceKey, value.first, value.second));
    AddModemPort();
    FlashService service;
    ASSERT_TRUE(service.Start("nostart", 20000));

    CReburnApp app;
    app.InitInstance();

    EXPECT_EQ(service.Finish(), 0);
    EXPECT_EQ(State(), "1");
    for (const char* name : {"Flash_OnGoing", "Flash_Result", "Flash_Progress"})
        EXPECT_EQ(Dword(flashsim::kFlashServiceKey, name), 0) << name;
    EXPECT_EQ(Dword(flashsim::kFlashServiceKey, "fls_ready"), 1);
    EXPECT_NE(Log().find("No Flash_OnGoing=1 found, Flash process is not started."), std::string::npos);
}

// RegSetValueExA that refuses one value name, for a registry that will not take a reset.
std::string g_refusedValue;
ImportHook* g_regSetHook = nullptr;

LSTATUS WINAPI RefusingRegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type,
                                      const BYTE* data, DWORD size)
{
    if (name != nullptr && g_refusedValue == name)
        return ERROR_ACCESS_DENIED;
    return g_regSetHook->Original<decltype(&RegSetValueExA)>()(key, name, reserved, type, data, size);
}

class FailedReset : public ReburnFlowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailedReset, EndsTheHandOverBeforeFlsReady)
{
    AddModemPort();
    FlashService service;
    ASSERT_TRUE(service.Start("success", 3000));

    g_refusedValue = GetParam();
    {
        ImportHook hook("advapi32.dll", "RegSetValueExA",
                        reinterpret_cast<void*>(&RefusingRegSetValueExA));
        ASSERT_TRUE(hook.Installed());
        g_regSetHook = &hook;
        CReburnApp app;
        app.InitInstance();
    }

    // Never handed over; FlashState back at 0 and the event set all the same.
    EXPECT_EQ(service.Finish(), 2);
    EXPECT_EQ(State(), "1");
    EXPECT_EQ(Dword(flashsim::kFlashServiceKey, "fls_ready"), 0);
    EXPECT_EQ(Dword(flashsim::kToolkitKey, "FlashState"), 0);
    const std::string log = Log();
    EXPECT_NE(log.find(std::string("[Error][CDownloadFirmware::DownloadFirmwareEx]reset ") + GetParam() +
                       "=0 fail."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("SetEvent to trigger WA port check"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Values, FailedReset,
                         ::testing::Values("Flash_OnGoing", "Flash_Result", "Flash_Progress"));


TEST_F(ReburnFlowTest, ModulePathCutAtTheBufferEndIsNoFolder)
{
    // The logger and the paths exist already; only the image folder is read from here on.
    GetLogInstance();
    CGlobalEnv::GetInstance();

    // A program folder deep below this one; every folder on the way that a cut path could name
    // holds images of its own.
    std::string folder = ProgramFolder() + "cutdeep\\";
    std::vector<std::string> ancestors;
    for (int level = 0; level < 8; ++level) {
        if (folder.size() < MAX_PATH)
            ancestors.push_back(folder);
        folder += std::string(40, 'd') + std::to_string(level) + "\\";
    }
    const std::string modulePath = folder + "Reburn.exe";
    ASSERT_GT(modulePath.size(), 300u);
    for (const std::string& ancestor : ancestors) {
        CreateDirectoryA(ancestor.c_str(), nullptr);
        ASSERT_TRUE(WriteFile(ancestor + "module_sw.fls", "decoy firmware"));
        ASSERT_TRUE(WriteFile(ancestor + "nvm.fls", "decoy nvm"));
    }
    AddModemPort();
    FlashService service;
    ASSERT_TRUE(service.Start("success", 3000));
    {
        LongModulePath longPath(modulePath);
        ASSERT_TRUE(longPath.Installed());
        CReburnApp app;
        app.InitInstance();
    }

    // Nothing copied, nothing handed over, failure recorded.
    EXPECT_EQ(service.Finish(), 3);
    EXPECT_EQ(State(), "1");
    EXPECT_FALSE(FileExists(FlashFolder() + "module_sw.fls"));
    EXPECT_FALSE(FileExists(FlashFolder() + "nvm.fls"));
    EXPECT_EQ(Dword(flashsim::kFlashServiceKey, "fls_ready"), -1);
    EXPECT_NE(Log().find("[Error][CReburnApp::InitInstance] Invalid module path, no flash."),
              std::string::npos);

    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        DeleteFileA((*it + "module_sw.fls").c_str());
        DeleteFileA((*it + "nvm.fls").c_str());
        RemoveDirectoryA(it->c_str());
    }
}

TEST_F(ReburnFlowTest, WholeModulePathOf259CharactersGivesTheImageFolder)
{
    // The image folder is read into 260 bytes: a path of 259 characters fits whole. The length is
    // in the program's name, so that the images' own paths stay short enough to copy.
    GetLogInstance();
    CGlobalEnv::GetInstance();
    const std::string folder = ProgramFolder() + "whole259\\";
    const std::string modulePath = folder + std::string(259 - folder.size() - 4, 'R') + ".exe";
    ASSERT_EQ(259u, modulePath.size());
    CreateDirectoryA(folder.c_str(), nullptr);
    ASSERT_TRUE(WriteFile(folder + "module_sw.fls", "whole firmware"));
    ASSERT_TRUE(WriteFile(folder + "nvm.fls", "whole nvm"));
    AddModemPort();
    FlashService service;
    ASSERT_TRUE(service.Start("success", 20000));
    {
        LongModulePath longPath(modulePath);
        ASSERT_TRUE(longPath.Installed());
        CReburnApp app;
        app.InitInstance();
    }

    EXPECT_EQ(service.Finish(), 0);
    EXPECT_EQ(State(), "0");
    EXPECT_EQ(ReadFile(FlashFolder() + "module_sw.fls"), "whole firmware");
    EXPECT_EQ(ReadFile(FlashFolder() + "nvm.fls"), "whole nvm");
    EXPECT_EQ(Log().find("Invalid module path, no flash."), std::string::npos);

    DeleteFileA((folder + "module_sw.fls").c_str());
    DeleteFileA((folder + "nvm.fls").c_str());
    RemoveDirectoryA(folder.c_str());
}

} // namespace
