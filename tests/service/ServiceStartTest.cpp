// The service's start and stop as the service main thread runs them, in a test program of its own
// folder: its "Unpack" is the package folder, its "nxconfig.ini" turns the service log on and names
// a counting strategy, so every configuration pass is seen; the registration monitor attaches to
// the simulated Mobile Broadband server.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostsync/core/classes/CObjectRegistry.h"
#include "hostsync/core/service/CServiceStart.h"
#include "hostsync/core/service/CStateWork.h"
#include "hostsync/core/classes/CStrategyInterface.h"
#include "sim/simctl/SimControl.h"
#include "sim/modem/SimSettings.h"
#include "tests/support/ImportHook.h"
#include "tests/support/WholeFile.h"

using hssim::SimControl;

namespace {

std::atomic<int> g_passes{0};

class StartTestStrategy : public CStrategyInterface {
public:
    void ExecuteStrategy() override { ++g_passes; }
};

void* MakeStartTestStrategy()
{
    return static_cast<CStrategyInterface*>(new StartTestStrategy);
}

CObjectRegistrar g_registerStrategy("StartTestStrategy", &MakeStartTestStrategy, ObjectKind::Strategy);

std::string ProgramFolder()
{
    char module[520] = {0};
    DWORD length = GetModuleFileNameA(nullptr, module, sizeof(module));
    std::string path(module, length < sizeof(module) ? length : 0);
    return path.substr(0, path.rfind('\\') + 1);
}

std::string Unpack()
{
    return ProgramFolder() + "Unpack\\";
}

std::string ReadLog()
{
    return hstest::ReadWholeFile(ProgramFolder() + "Hostsync.log");
}

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WriteFile(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    std::fclose(file);
    return ok;
}

// The configuration package that the service test writes at build time (a Unix path from CTest).
std::string PackageFixture()
{
    const char* value = std::getenv("HS_SERVICE_PACKAGE");
    std::string text = value != nullptr ? value : "";
    if (!text.empty() && text[0] == '/')
        text = "Z:" + text;
    for (char& c : text)
        c = c == '/' ? '\\' : c;
    return text;
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Empties the package folder (also when a file stands in its place).
void ResetPackageFolder()
{
    std::string folder = ProgramFolder() + "Unpack";
    DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileA(folder.c_str());
    } else if (attributes != INVALID_FILE_ATTRIBUTES) {
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA((Unpack() + "*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::string child = Unpack() + found.cFileName;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveDirectoryA(child.c_str());
                else
                    DeleteFileA(child.c_str());
            } while (FindNextFileA(find, &found));
            FindClose(find);
        }
    }
    CreateDirectoryA(folder.c_str(), nullptr);
}

class ServiceStartTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SimControl::UsePrivateStateDir("service_start"));
        ASSERT_TRUE(SimControl::Reset());
        ResetPackageFolder();
        g_passes = 0;
        m_logStart = ReadLog().size();
    }

    void TearDown() override
    {
        CServiceStart::StopWork();   // after a test that stopped already: finds nothing to stop
        ResetPackageFolder();
    }

    std::string NewLog() const
    {
        std::string log = ReadLog();
        return log.size() >= m_logStart ? log.substr(m_logStart) : log;
    }

    size_t m_logStart = 0;
};

// At the start, every package at the top level of the package folder is queued under its
// lower-cased name; folders, other files and subfolders are not. A path still queued is not queued
// again by a second look.
TEST_F(ServiceStartTest, ManualQueryDownloadPathQueuesTheWaitingPackagesOnce)
{
    ASSERT_EQ(CStateWork::GetInstance()->InitWork(), 1);
    ASSERT_TRUE(WriteFile(Unpack() + "a.FLZ", "a"));
    ASSERT_TRUE(WriteFile(Unpack() + "b.flz", "b"));
    ASSERT_TRUE(WriteFile(Unpack() + "notes.txt", "n"));
    ASSERT_TRUE(CreateDirectoryA((Unpack() + "c.flz").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((Unpack() + "sub").c_str(), nullptr));
    ASSERT_TRUE(WriteFile(Unpack() + "sub\\d.flz", "d"));
    // The fixed package, queued under its own spelling as the folder monitor queues it; the scans
    // find it in lower case, which names the same file.
    ASSERT_TRUE(WriteFile(Unpack() + "M2_7560_NAND.flz", "m"));
    CStateWork::GetInstance()->AddUpdatePacket(Unpack() + "M2_7560_NAND.flz");

    CServiceStart::ManualQueryDownloadPath();
    CServiceStart::ManualQueryDownloadPath();

    std::string log = NewLog();
    const std::string find = "[Information][CServiceStart::ManualQueryDownloadPath] Find ";
    EXPECT_EQ(CountOf(log, find + Unpack() + "a.flz in UmdfPath."), 2u) << log;
    EXPECT_EQ(CountOf(log, find + Unpack() + "b.flz in UmdfPath."), 2u) << log;
    EXPECT_EQ(CountOf(log, find + Unpack() + "m2_7560_nand.flz in UmdfPath."), 2u) << log;
    EXPECT_EQ(CountOf(log, find), 6u) << log;

    // The work loop serves what was queued: with the packages gone, each path is dropped with a
    // line of its own, so the lines count the queued paths.
    DeleteFileA((Unpack() + "a.FLZ").c_str());
    DeleteFileA((Unpack() + "b.flz").c_str());
    DeleteFileA((Unpack() + "sub\\d.flz").c_str());
    DeleteFileA((Unpack() + "M2_7560_NAND.flz").c_str());
    CStateWork::GetInstance()->StartWorkThread();
    CStateWork::GetInstance()->StopWorkThread();
    EXPECT_EQ(CountOf(NewLog(), "[Infomation][CStateWork::Work] No umdf-FLz exist, skip this Event."), 3u) << NewLog();

    // A missing package folder: the failed search is logged.
    ResetPackageFolder();
    RemoveDirectoryA((Unpack() + "c.flz").c_str());
    RemoveDirectoryA((Unpack() + "sub").c_str());
    ASSERT_TRUE(RemoveDirectoryA((ProgramFolder() + "Unpack").c_str()));
    CServiceStart::ManualQueryDownloadPath();
    EXPECT_NE(NewLog().find("[Error][CServiceStart::ManualQueryDownloadPath]FindFirstFileA fail code="), std::string::npos)
        << NewLog();
}

// A start step that fails is logged and skips the later ones, the first configuration pass among
// them; the stop that follows stops what was started and nothing else. Packages already waiting
// are applied whenever the work thread runs.
TEST_F(ServiceStartTest, StartStepsAndTheirFailures)
{
    struct Case {
        const char* what;
        bool folderIsAFile;       // a file named Unpack where the package folder belongs
        bool attachFails;
        bool package;             // a package waits in the package folder at the start
        bool result;
        const char* failureLine;  // null when every step succeeds
        int passes;               // after the stop
        int advises;
    };
    const Case cases[] = {
        {"every step succeeds", false, false, false, true, nullptr, 1, 1},
        {"every step succeeds, a package waits", false, false, true, true, nullptr, 2, 1},
        {"the package folder cannot be watched", true, false, false, false,
         "[Error][CServiceStart::StartWork] StartFolderListener Fail.", 0, 0},
        {"the registration sink cannot be attached", false, true, false, false,
         "[Error][CServiceStart::StartWork] AttachStateMbnRegEvent Fail.", 0, 0},
        {"the registration sink cannot be attached, a package waits", false, true, true, false,
         "[Error][CServiceStart::StartWork] AttachStateMbnRegEvent Fail.", 1, 0},
        // The stops after the failed starts left nothing behind: a start attaches again.
        {"every step succeeds after failed starts", false, false, false, true, nullptr, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(SimControl::Reset());
        ResetPackageFolder();
        g_passes = 0;
        m_logStart = ReadLog().size();
        std::string package = Unpack() + "configupdate.flz";
        if (c.package) {
            ASSERT_TRUE(CopyFileA(PackageFixture().c_str(), package.c_str(), FALSE)) << PackageFixture();
        }
        if (c.folderIsAFile) {
            ASSERT_TRUE(RemoveDirectoryA((ProgramFolder() + "Unpack").c_str()));
            ASSERT_TRUE(WriteFile(ProgramFolder() + "Unpack", "not a folder"));
        }
        if (c.attachFails) {
            ASSERT_TRUE(SimControl::SetHr(hssim::ServerKey::CreateInterfaceManagerHr, E_FAIL));
        }

        EXPECT_EQ(CServiceStart::StartWork(), c.result);
        // A waiting package is opened once it has held still for the settle time: waited for
        // (bounded) before the stop.
        for (int i = 0; c.package && i < 1200 && Exists(package); ++i)
            Sleep(50);
        CServiceStart::StopWork();

        std::string log = NewLog();
        EXPECT_NE(log.find(std::string("[Information][CServiceStart::StartWork]================StartWork(") +
                           (c.result ? "true" : "false") + ")================Done"),
                  std::string::npos)
            << log;
        if (c.failureLine != nullptr) {
            EXPECT_NE(log.find(c.failureLine), std::string::npos) << log;
        }
        EXPECT_NE(log.find("[Infomation][CServiceStart::StopWork] Stop work success."), std::string::npos) << log;
        EXPECT_EQ(g_passes, c.passes) << log;
        EXPECT_EQ(SimControl::CountCalls("Advise"), c.advises);
        EXPECT_EQ(SimControl::CountCalls("Unadvise"), c.advises);
        if (c.package) {
            EXPECT_FALSE(Exists(package)) << log;
        }
        // Stopped: the loop serves nothing more.
        EXPECT_EQ(CountOf(NewLog(), "[Infomation][CStateWork::Work] Triger Service Stop Event."), 1u) << log;
    }
}

// A package that cannot be opened at the start (still held by its writer) does not starve the first
// pass, and the folder is looked at again once the listener runs, so a package that came between
// the first look and the listener's start is not missed.
TEST_F(ServiceStartTest, PackageHeldAtTheStartNeitherStarvesThePassNorGoesUnseen)
{
    std::string package = Unpack() + "held.flz";
    ASSERT_TRUE(CopyFileA(PackageFixture().c_str(), package.c_str(), FALSE));
    HANDLE writer = CreateFileA(package.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);

    EXPECT_TRUE(CServiceStart::StartWork());
    CServiceStart::StopWork();
    CloseHandle(writer);

    std::string log = NewLog();
    size_t listening = log.find("[Infomation][CPacketMonitor::StartFolderListener] Monitor download dir Success.");
    ASSERT_NE(listening, std::string::npos) << log;
    EXPECT_NE(log.find("[Information][CServiceStart::ManualQueryDownloadPath] Find " + package + " in UmdfPath.",
                       listening),
              std::string::npos)
        << log;
    EXPECT_EQ(g_passes, 1) << log;
    EXPECT_TRUE(Exists(package));
}

// The folder monitor's first read, held back: a package lands in the package folder before the read
// is issued, so no change record will ever report it.
using ReadChangesFunc = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, BOOL, DWORD, LPDWORD, LPOVERLAPPED,
                                      LPOVERLAPPED_COMPLETION_ROUTINE);
ImportHook* g_readHook = nullptr;
std::atomic<bool> g_dropBeforeFirstRead{false};

BOOL WINAPI DropPackageBeforeFirstRead(HANDLE folder, LPVOID buffer, DWORD length, BOOL subtree, DWORD filter,
                                       LPDWORD bytes, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine)
{
    if (g_dropBeforeFirstRead.exchange(false)) {
        Sleep(500);
        CopyFileA(PackageFixture().c_str(), (Unpack() + "window.flz").c_str(), FALSE);
    }
    return g_readHook->Original<ReadChangesFunc>()(folder, buffer, length, subtree, filter, bytes, overlapped, routine);
}

// The second look at the package folder comes after the monitor's first read is issued: a package
// that lands just before that read is found by the look and applied.
TEST_F(ServiceStartTest, PackageLandingBeforeTheMonitorsFirstReadIsFound)
{
    ImportHook hook("kernel32.dll", "ReadDirectoryChangesW", reinterpret_cast<void*>(&DropPackageBeforeFirstRead));
    g_readHook = &hook;
    ASSERT_TRUE(hook.Installed());
    g_dropBeforeFirstRead = true;

    EXPECT_TRUE(CServiceStart::StartWork());
    std::string package = Unpack() + "window.flz";
    // Opened once it has held still for the settle time: waited for (bounded) before the stop.
    for (int i = 0; i < 1200 && Exists(package); ++i)
        Sleep(50);
    CServiceStart::StopWork();
    g_readHook = nullptr;

    std::string log = NewLog();
    size_t listening = log.find("[Infomation][CPacketMonitor::StartFolderListener] Monitor download dir Success.");
    ASSERT_NE(listening, std::string::npos) << log;
    EXPECT_NE(log.find("[Information][CServiceStart::ManualQueryDownloadPath] Find " + package + " in UmdfPath.",
                       listening),
              std::string::npos)
        << log;
    EXPECT_FALSE(Exists(package)) << log;   // applied and deleted before the stop
}

class StartEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        // Log level 2 and the counting strategy; written once (the profile cache goes by write time).
        WriteFile(ProgramFolder() + "nxconfig.ini",
                  "[BASE_CONFIG]\r\nLOG_LV=2\r\n[OEM_CONFIG]\r\nALG_STRATESY=StartTestStrategy\r\n");
    }
};

testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new StartEnvironment);

} // namespace
