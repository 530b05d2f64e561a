// The work loop run on its own thread in this program's folder: its "Unpack" holds the packages,
// its "nxconfig.ini" names the counting strategy below, so every configuration pass is observed
// through the class-name registry as the service runs it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hostsync/core/archive/CArchiveReader.h"
#include "hostsync/core/archive/CExtractionFile.h"
#include "hostsync/core/env/CGlobalEnv.h"
#include "hostsync/core/classes/CObjectRegistry.h"
#include "hostsync/core/service/CPacketUpdate.h"
#include "hostsync/core/service/CStateWork.h"
#include "hostsync/core/classes/CStrategyInterface.h"
#include "tests/support/LongModulePath.h"
#include "hostsync/core/tests/TestFiles.h"

using testfiles::Exists;
using testfiles::FileTail;
using testfiles::ProgramFolder;
using testfiles::ReadText;
using testfiles::WriteText;

namespace {

const char kOldConfig[] = "[GENERAL]\r\nNetBoardProduct=OLD\r\n";
const char kNewConfig[] = "[GENERAL]\r\nNetBoardProduct=NEW\r\n";

// What the passes saw.
std::atomic<int> g_passesStarted{0};
std::atomic<int> g_passesDone{0};
HANDLE g_passEntered = nullptr;   // auto-reset: set when a pass begins
HANDLE g_passGate = nullptr;      // manual-reset: a pass waits for it before it ends
std::vector<std::string> g_configSeenByPass;
std::vector<bool> g_packageSeenByPass;
std::string g_watchedPackage;
// Run by the first pass only, before it notes anything (a change made while the pass runs).
std::function<void()> g_duringFirstPass;

// The strategy that "nxconfig.ini" names: counts the pass, notes what the pass finds in the
// program folder and waits at the gate.
class WorkTestStrategy : public CStrategyInterface {
public:
    void ExecuteStrategy() override
    {
        if (++g_passesStarted == 1 && g_duringFirstPass)
            g_duringFirstPass();
        g_configSeenByPass.push_back(ReadText(ProgramFolder() + "SrvConfig.ini"));
        g_packageSeenByPass.push_back(!g_watchedPackage.empty() && Exists(g_watchedPackage));
        SetEvent(g_passEntered);
        WaitForSingleObject(g_passGate, INFINITE);
        ++g_passesDone;
    }
};

void* MakeWorkTestStrategy()
{
    return static_cast<CStrategyInterface*>(new WorkTestStrategy);
}

CObjectRegistrar g_registerStrategy("WorkTestStrategy", &MakeWorkTestStrategy, ObjectKind::Strategy);

std::vector<DWORD> g_sleeps;
std::function<void()> g_onSleep;   // runs at each pause of the work loop, when set
void RecordSleep(DWORD milliseconds)
{
    g_sleeps.push_back(milliseconds);
    if (g_onSleep)
        g_onSleep();
}

// Free space as the package update sees it (the real volume's unless set).
std::atomic<unsigned long long> g_freeBytes{0};
std::function<void()> g_onFreeSpace;   // runs at each look at the free space, when set
bool TestFreeSpace(const char*, unsigned long long* freeBytes)
{
    if (g_onFreeSpace)
        g_onFreeSpace();
    *freeBytes = g_freeBytes;
    return true;
}
const unsigned long long kPlentyFree = 100ULL << 30;
const unsigned long long kBelowFloor = CPacketUpdate::kMinFreeBytes - 1;

// Polls `done` (bounded: about two minutes) until it holds.
bool Eventually(const std::function<bool()>& done)
{
    for (int i = 0; i < 2400; ++i) {
        if (done())
            return true;
        Sleep(50);
    }
    return done();
}

// A work object of its own per test, with a view of its kernel objects and queue.
class ProbeWork : public CStateWork {
public:
    // Signals STOP_EVENT before the thread starts, so everything already signalled is served
    // first, and waits for the thread to end.
    void RunToStop()
    {
        SetEvent(m_hEvents[STOP_EVENT].get());
        StartWorkThread();
        ASSERT_TRUE(m_hWorkThread);
        WaitForSingleObject(m_hWorkThread.get(), INFINITE);
        m_hWorkThread.reset();
    }

    // True once STOP_EVENT has been set (while the loop is busy elsewhere); the event is set
    // again after the look.
    bool StopSignalled()
    {
        if (WaitForSingleObject(m_hEvents[STOP_EVENT].get(), 0) != WAIT_OBJECT_0)
            return false;
        SetEvent(m_hEvents[STOP_EVENT].get());
        return true;
    }

    bool ThreadRunning() const { return static_cast<bool>(m_hWorkThread); }
    int HeldLooks() const { return m_heldLooks.load(); }

    // The stop request as StopWorkThread makes it, without waiting.
    void AskStop()
    {
        m_bStopAsked = true;
        SetEvent(m_hEvents[STOP_EVENT].get());
    }
    // Waits (bounded) for the thread to end by itself; true when it did.
    bool WaitForThreadEnd()
    {
        if (WaitForSingleObject(m_hWorkThread.get(), 120000) != WAIT_OBJECT_0)
            return false;
        m_hWorkThread.reset();
        return true;
    }

    int KeptTries() const { return m_keptTries.load(); }
    // The last pause of a package kept for a reason that can pass; read once the thread has ended.
    DWORD LastPause(const std::string& path)
    {
        auto found = m_deferred.find(DeferKey(path));
        return found == m_deferred.end() ? 0 : found->second.pause;
    }

    size_t Queued()
    {
        EnterCriticalSection(&m_csQueue);
        size_t size = m_listPacket.size();
        LeaveCriticalSection(&m_csQueue);
        return size;
    }
};

std::string Unpack()
{
    return ProgramFolder() + "Unpack\\";
}

std::string Fixture(const std::string& name)
{
    return ProgramFolder() + "..\\fixtures\\" + name;
}

// Position of part in text, or npos; positions are compared to check the order of log lines.
size_t At(const std::string& text, const std::string& part)
{
    return text.find(part);
}

class WorkLoopTest : public testing::Test {
protected:
    void SetUp() override
    {
        testfiles::RemoveTree(Unpack());
        CreateDirectoryA(Unpack().c_str(), nullptr);
        WriteText(ProgramFolder() + "SrvConfig.ini", kOldConfig);
        g_passesStarted = 0;
        g_passesDone = 0;
        g_configSeenByPass.clear();
        g_packageSeenByPass.clear();
        g_watchedPackage.clear();
        g_duringFirstPass = nullptr;
        g_sleeps.clear();
        SetEvent(g_passGate);
        ResetEvent(g_passEntered);
        ASSERT_EQ(m_work.InitWork(), 1);
        m_work.SetSleepFunction(&RecordSleep);
        // Packages here are complete when queued: opened at once, unless a test says otherwise.
        CStateWork::PackageTimes times;
        times.settleMs = 0;
        m_work.SetPackageTimes(times);
        g_freeBytes = kPlentyFree;
        CPacketUpdate::SetFreeSpaceQuery(&TestFreeSpace);
    }

    void TearDown() override
    {
        SetEvent(g_passGate);
        g_onFreeSpace = nullptr;
        CPacketUpdate::SetFreeSpaceQuery(nullptr);
    }

    std::string LogText() const { return m_log.Text(); }

    // Packages opened at once, kept ones tried again after 20 ms, the pause growing to 80 ms, for
    // at most `boundMs`.
    void UseQuickRetries(DWORD boundMs = CStateWork::PackageTimes().heldMostMs)
    {
        CStateWork::PackageTimes times;
        times.settleMs = 0;
        times.retryFirstMs = 20;
        times.retryMostMs = 80;
        times.heldMostMs = boundMs;
        m_work.SetPackageTimes(times);
    }

    // Waits (bounded) until a pass has begun.
    static bool WaitForPass() { return WaitForSingleObject(g_passEntered, 30000) == WAIT_OBJECT_0; }

    FileTail m_log{ProgramFolder() + "Hostsync.log"};
    ProbeWork m_work;
};

TEST_F(WorkLoopTest, SignalledEventsAreServedUpdateThenRestartThenStop)
{
    // Two package counts, a pass request and the stop, all signalled before the loop first waits.
    m_work.AddUpdatePacket(Unpack() + "first.flz");
    m_work.AddUpdatePacket(Unpack() + "second.flz");
    m_work.SetRestartEvent();
    m_work.RunToStop();

    std::string log = LogText();
    size_t upgrade1 = At(log, "[Infomation][CStateWork::Work] Enter hostsync Upgrade.");
    size_t upgrade2 = log.find("[Infomation][CStateWork::Work] Enter hostsync Upgrade.", upgrade1 + 1);
    size_t run = At(log, "[Infomation][CStateWork::Work] Enter hostsync run.");
    size_t stop = At(log, "[Infomation][CStateWork::Work] Triger Service Stop Event.");
    ASSERT_NE(upgrade1, std::string::npos) << log;
    ASSERT_NE(upgrade2, std::string::npos) << log;
    ASSERT_NE(run, std::string::npos) << log;
    ASSERT_NE(stop, std::string::npos) << log;
    EXPECT_LT(upgrade2, run);
    EXPECT_LT(run, stop);
    EXPECT_EQ(testfiles::CountOf(log, "No umdf-FLz exist, skip this Event."), 2u);
    EXPECT_EQ(g_passesDone, 1);
    EXPECT_EQ(m_work.Queued(), 0u);
}

TEST_F(WorkLoopTest, UpdateWithoutTopLevelPackageDropsThePath)
{
    struct Case {
        const char* what;
        const char* file;   // made in Unpack before the count is served; null for none
    };
    const Case cases[] = {
        {"empty folder", nullptr},
        {"package only in a subfolder", "sub\\inner.flz"},
        {"a file that is no package", "notes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testfiles::RemoveTree(Unpack());
        CreateDirectoryA(Unpack().c_str(), nullptr);
        if (c.file != nullptr) {
            CreateDirectoryA((Unpack() + "sub").c_str(), nullptr);
            ASSERT_TRUE(WriteText(Unpack() + c.file, "x"));
        }
        FileTail log(ProgramFolder() + "Hostsync.log");
        m_work.AddUpdatePacket(Unpack() + (c.file != nullptr ? c.file : "gone.flz"));
        m_work.RunToStop();

        EXPECT_EQ(m_work.Queued(), 0u);
        EXPECT_EQ(testfiles::CountOf(log.Text(), "[Infomation][CStateWork::Work] No umdf-FLz exist, skip this Event."), 1u)
            << log.Text();
        EXPECT_EQ(log.Text().find("ConfigSrvUpgrade"), std::string::npos);
        if (c.file != nullptr) {
            EXPECT_TRUE(Exists(Unpack() + c.file));
        }
    }
    EXPECT_EQ(g_passesStarted, 0);
}

// A pass request while a package lies in the folder without a queued path (it lost its path at an
// open that failed, or arrived unreported): the request is not lost to the package. The package is
// queued again and its update runs in the same round; when that update cannot run a pass (the
// package cannot be opened, e.g. a name too long for the path functions), the pass runs by itself.
TEST_F(WorkLoopTest, RestartWhilePackageWaitsLeadsToAPassInTheSameRound)
{
    const std::string longName = std::string(230, 'n') + ".flz";   // 234 characters
    struct Case {
        const char* what;
        std::string name;          // in Unpack, not queued
        bool hold;                 // held open by a writer
    };
    const Case cases[] = {
        {"package without a queued path", "Waiting.FLZ", false},
        {"package held by a writer", "held.flz", true},
        {"package whose path is too long to open", longName, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testfiles::RemoveTree(Unpack());
        CreateDirectoryA(Unpack().c_str(), nullptr);
        WriteText(ProgramFolder() + "SrvConfig.ini", kOldConfig);
        g_passesStarted = 0;
        g_passesDone = 0;
        g_configSeenByPass.clear();
        g_sleeps.clear();
        FileTail log(ProgramFolder() + "Hostsync.log");

        // Made through the long-path form, which the ANSI path functions of the service lack.
        const std::string unpack = Unpack();
        std::wstring wide = L"\\\\?\\" + std::wstring(unpack.begin(), unpack.end()) +
                            std::wstring(c.name.begin(), c.name.end());
        const std::string fixture = Fixture("pkg_normal.flz");
        ASSERT_TRUE(CopyFileW(std::wstring(fixture.begin(), fixture.end()).c_str(), wide.c_str(), FALSE));
        HANDLE writer = INVALID_HANDLE_VALUE;
        if (c.hold) {
            writer = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        }
        bool appliable = !c.hold && c.name != longName;

        m_work.SetRestartEvent();
        m_work.RunToStop();
        if (writer != INVALID_HANDLE_VALUE)
            CloseHandle(writer);

        std::string text = log.Text();
        EXPECT_NE(At(text, "[Infomation][CStateWork::Work] hostsync to find no flz in UMDF , skip to Update."),
                  std::string::npos) << text;
        std::string lower = c.name;
        for (char& ch : lower)
            ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        EXPECT_NE(At(text, "[Information][CStateWork::QueueUmdfPackages] " + Unpack() + lower +
                               " was not queued, queue it."),
                  std::string::npos) << text;
        EXPECT_EQ(m_work.Queued(), 0u);
        if (g_passesDone != 1) {
            ADD_FAILURE() << g_passesDone << " passes\n" << text;
            DeleteFileW(wide.c_str());
            continue;
        }
        bool present = GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (appliable) {
            EXPECT_EQ(g_configSeenByPass[0], kNewConfig);
            EXPECT_FALSE(present);
            EXPECT_EQ(g_sleeps, (std::vector<DWORD>{1000, 2000}));
        } else {
            EXPECT_EQ(g_configSeenByPass[0], kOldConfig);
            EXPECT_TRUE(present);
            EXPECT_EQ(g_sleeps, std::vector<DWORD>{1000});
            EXPECT_NE(At(text, "[Infomation][CStateWork::Work] No package update ran the pass, run it now."),
                      std::string::npos) << text;
        }
        if (c.name == longName) {
            EXPECT_NE(At(text, "[Error][CPacketUpdate::TryOpenFile] CreateFile Fail. Code=206"), std::string::npos)
                << text;
        }
        DeleteFileW(wide.c_str());
    }
}

// Every further request while the package stays finds the pass as well.
TEST_F(WorkLoopTest, EachRestartRunsAPassWhileAnUnopenablePackageStays)
{
    const std::string package = Unpack() + "held.flz";
    ASSERT_TRUE(WriteText(package, "held"));
    HANDLE writer = CreateFileA(package.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    for (int round = 1; round <= 3; ++round) {
        m_work.SetRestartEvent();
        m_work.RunToStop();
        EXPECT_EQ(g_passesDone, round);
    }
    CloseHandle(writer);
    EXPECT_TRUE(Exists(package));
    EXPECT_EQ(m_work.Queued(), 0u);
}

// A package rewritten or replaced while its configuration pass runs is not the one applied: it is
// kept and applied by an update of its own, never deleted unapplied.
TEST_F(WorkLoopTest, PackageChangedDuringItsPassIsKeptAndAppliedAgain)
{
    struct Case {
        const char* what;
        bool byRename;
        bool writerHolds;   // the writer keeps the file open until the update's closing pause
    };
    const Case cases[] = {
        {"rewritten in place", false, false},
        {"replaced by a rename", true, false},
        {"rewritten and still held by its writer", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testfiles::RemoveTree(Unpack());
        CreateDirectoryA(Unpack().c_str(), nullptr);
        WriteText(ProgramFolder() + "SrvConfig.ini", kOldConfig);
        g_passesStarted = 0;
        g_passesDone = 0;
        g_configSeenByPass.clear();
        g_sleeps.clear();
        FileTail log(ProgramFolder() + "Hostsync.log");

        const std::string package = Unpack() + "config_srv.flz";
        ASSERT_TRUE(CopyFileA(Fixture("pkg_normal.flz").c_str(), package.c_str(), FALSE));
        HANDLE writer = INVALID_HANDLE_VALUE;
        g_duringFirstPass = [&c, &writer, package] {
            if (c.byRename) {
                std::string staged = Unpack() + "staged.part";
                CopyFileA(Fixture("pkg_two.flz").c_str(), staged.c_str(), FALSE);
                MoveFileExA(staged.c_str(), package.c_str(), MOVEFILE_REPLACE_EXISTING);
            } else {
                CopyFileA(Fixture("pkg_two.flz").c_str(), package.c_str(), FALSE);
            }
            if (c.writerHolds)
                writer = CreateFileA(package.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        };
        g_onSleep = [&writer] {
            if (writer != INVALID_HANDLE_VALUE)
                CloseHandle(writer);
            writer = INVALID_HANDLE_VALUE;
        };
        m_work.AddUpdatePacket(package);
        m_work.RunToStop();
        g_onSleep = nullptr;
        if (writer != INVALID_HANDLE_VALUE)
            CloseHandle(writer);

        std::string text = log.Text();
        EXPECT_NE(At(text, "[Error][CPacketUpdate::DeleteUmdfFlz] " + package + " is no longer the package applied, kept."),
                  std::string::npos) << text;
        EXPECT_NE(At(text, "[Information][CStateWork::ConfigSrvUpgrade] " + package +
                               " changed during its update, queue it again."),
                  std::string::npos) << text;
        // The second update applies the new package and deletes it.
        ASSERT_EQ(g_passesDone, 2) << text;
        EXPECT_EQ(g_configSeenByPass[0], kNewConfig);
        EXPECT_EQ(g_configSeenByPass[1], "second\r\n");
        EXPECT_FALSE(Exists(package));
        EXPECT_EQ(m_work.Queued(), 0u);
    }
    g_duringFirstPass = nullptr;
}

// Only a package extracted whole is logged as a success. One applied in part or failed for good is
// removed with a level-0 line saying so; one that failed for a reason that can pass is kept.
TEST_F(WorkLoopTest, EachPackageOutcomeIsLoggedAsItIsAndDecidesTheDeletion)
{
    struct Case {
        const char* fixture;
        unsigned long long freeBytes;
        const char* line;   // after the package's path
        bool success;
        bool pass;
        bool kept;
    };
    const Case cases[] = {
        {"pkg_normal.flz", kPlentyFree, nullptr, true, true, false},
        {"pkg_planted.flz", kPlentyFree, " applied in part, ", false, true, false},
        {"pkg_noconfig.flz", kPlentyFree, " failed, no ConfigSrv.zip in the package, removed.", false, false, false},
        {"pkg_notzip_inner.flz", kPlentyFree, " failed, the inner archive does not open, removed.", false, false, false},
        // An inner archive with nothing to write is no package applied.
        {"pkg_inner_empty_byte.flz", kPlentyFree, " failed, no item to write in its ConfigSrv.zip, removed.", false,
         false, false},
        {"pkg_inner_folder.flz", kPlentyFree, " failed, no item to write in its ConfigSrv.zip, removed.", false, false,
         false},
        {"pkg_normal.flz", kBelowFloor, " not applied, free space below the floor, kept, tried again in ", false, false,
         true},
        // Items aimed at the update's own files (its inner archive, this log, the backup copy):
        // refused, decided at once.
        {"pkg_own_inner.flz", kPlentyFree, " applied in part, 1 item(s) refused or damaged, removed.", false, true,
         false},
        {"pkg_own_log.flz", kPlentyFree, " applied in part, 1 item(s) refused or damaged, removed.", false, true,
         false},
        {"pkg_own_copy.flz", kPlentyFree, " applied in part, 1 item(s) refused or damaged, removed.", false, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(c.freeBytes));
        testfiles::RemoveTree(Unpack());
        CreateDirectoryA(Unpack().c_str(), nullptr);
        WriteText(ProgramFolder() + "SrvConfig.ini", kOldConfig);
        g_passesDone = 0;
        g_freeBytes = c.freeBytes;
        FileTail log(ProgramFolder() + "Hostsync.log");
        const std::string package = Unpack() + "config_srv.flz";
        ASSERT_TRUE(CopyFileA(Fixture(c.fixture).c_str(), package.c_str(), FALSE));
        m_work.AddUpdatePacket(package);
        m_work.RunToStop();

        std::string text = log.Text();
        const char* const success = "[Information][CStateWork::ConfigSrvUpgrade] Config Packet update success,begin upgrade. ";
        EXPECT_EQ(At(text, success) != std::string::npos, c.success) << text;
        if (c.line != nullptr) {
            EXPECT_NE(At(text, "[Error][CStateWork::ConfigSrvUpgrade] " + package + c.line), std::string::npos) << text;
        }
        EXPECT_EQ(g_passesDone, c.pass ? 1 : 0) << text;
        EXPECT_EQ(Exists(package), c.kept) << text;
        EXPECT_EQ(m_work.Queued(), 0u);
        EXPECT_EQ(text.find("written by the package"), std::string::npos) << text;
    }
}

// A package kept for a reason that can pass is tried again after pauses that grow to a bound, its
// condition logged once when it begins and once when it ends, and is applied once the reason has
// passed.
TEST_F(WorkLoopTest, PackageKeptForAPassingReasonIsTriedAgainAfterGrowingPauses)
{
    UseQuickRetries();
    g_freeBytes = kBelowFloor;
    const std::string package = Unpack() + "config_srv.flz";
    ASSERT_TRUE(CopyFileA(Fixture("pkg_normal.flz").c_str(), package.c_str(), FALSE));
    const std::string line = "[Error][CStateWork::ConfigSrvUpgrade] " + package +
                             " not applied, free space below the floor, kept, tried again in ";
    m_work.StartWorkThread();
    m_work.AddUpdatePacket(package);
    // Six tries: pauses of 20, 40, 80, 80 and 80 ms between them.
    ASSERT_TRUE(Eventually([&] { return m_work.KeptTries() >= 6; })) << LogText();
    m_work.StopWorkThread();
    EXPECT_EQ(m_work.LastPause(package), 80u);
    g_freeBytes = kPlentyFree;
    m_work.StartWorkThread();
    m_work.AddUpdatePacket(package);
    ASSERT_TRUE(Eventually([&] { return g_passesDone == 1 && !Exists(package); })) << LogText();
    m_work.StopWorkThread();

    std::string text = LogText();
    EXPECT_EQ(testfiles::CountOf(text, line), 1u) << text;
    EXPECT_NE(text.find(line + "20 ms."), std::string::npos) << text;
    const size_t ended = text.find("[Information][CStateWork::ConfigSrvUpgrade] " + package +
                                   " no longer kept (free space below the floor): applied after ");
    EXPECT_NE(ended, std::string::npos) << text;
    EXPECT_LT(ended, text.find("Config Packet update success,begin upgrade.")) << text;
    EXPECT_EQ(g_configSeenByPass[0], kNewConfig);
    EXPECT_EQ(testfiles::CountOf(text, "Config Packet update success,begin upgrade."), 1u) << text;
}

// The system refusing to let the update hold the body SAR table (access denied, as for a deny
// entry or a protected folder) while `refusing` holds.
struct DeniedTable {
    static std::atomic<bool> refusing;
    static DWORD AtStep(CExtractionFile::Step step, const char* path)
    {
        const std::string file = path;
        const std::string name = "\\SAR_DPR_PV.ini";
        if (!refusing || step != CExtractionFile::Step::Hold || file.size() < name.size() ||
            _stricmp(file.c_str() + file.size() - name.size(), name.c_str()) != 0)
            return 0;
        return ERROR_ACCESS_DENIED;
    }
};
std::atomic<bool> DeniedTable::refusing{false};

// A package kept for a reason that does not pass is tried for a bounded time only: one line when
// its condition begins, one naming the cause when the bound runs out, and no table replaced
// meanwhile. It then stays in the package folder, is not tried again by later pass requests, and
// is tried once it changes.
TEST_F(WorkLoopTest, PackageKeptPastItsBoundIsLeftAloneUntilItChanges)
{
    UseQuickRetries(300);
    const std::string dpr = ProgramFolder() + "SAR_DPR_PV.ini";
    struct Case {
        std::string cause;   // as the lines give it
        bool lowSpace;       // else the body SAR table's hold is refused
    };
    const Case cases[] = {
        {"free space below the floor", true},
        {"access denied while holding the target: " + dpr, false},
    };
    CExtractionFile::SetFaultSeam(&DeniedTable::AtStep);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        testfiles::RemoveTree(Unpack());
        CreateDirectoryA(Unpack().c_str(), nullptr);
        WriteText(ProgramFolder() + "SrvConfig.ini", kOldConfig);
        WriteText(dpr, "[DPR]\r\nT0=old\r\n");
        g_passesDone = 0;
        g_configSeenByPass.clear();
        g_freeBytes = c.lowSpace ? kBelowFloor : kPlentyFree;
        DeniedTable::refusing = !c.lowSpace;
        FileTail log(ProgramFolder() + "Hostsync.log");
        const std::string package = Unpack() + "config_srv.flz";
        ASSERT_TRUE(CopyFileA(Fixture("pkg_normal.flz").c_str(), package.c_str(), FALSE));
        const std::string begins = "[Error][CStateWork::ConfigSrvUpgrade] " + package + " not applied, " + c.cause +
                                   ", kept, tried again in ";
        const std::string left = "[Error][CStateWork::ConfigSrvUpgrade] " + package + " still not applied after ";
        m_work.StartWorkThread();
        m_work.AddUpdatePacket(package);
        ASSERT_TRUE(Eventually([&] { return log.Text().find(left) != std::string::npos; })) << log.Text();
        const int triesWhenLeft = m_work.KeptTries();
        EXPECT_EQ(ReadText(ProgramFolder() + "SrvConfig.ini"), kOldConfig);

        // A pass request: the pass runs, the package is not tried.
        m_work.SetRestartEvent();
        ASSERT_TRUE(Eventually([&] { return g_passesDone == 1; })) << log.Text();
        EXPECT_EQ(m_work.KeptTries(), triesWhenLeft);
        EXPECT_TRUE(Exists(package));
        EXPECT_EQ(g_configSeenByPass.back(), kOldConfig);

        // Its next change: tried again, and applied.
        g_freeBytes = kPlentyFree;
        DeniedTable::refusing = false;
        FILETIME later = {};
        HANDLE file = CreateFileA(package.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        GetSystemTimeAsFileTime(&later);
        EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &later));
        CloseHandle(file);
        m_work.AddUpdatePacket(package);
        ASSERT_TRUE(Eventually([&] { return g_passesDone == 2 && !Exists(package); })) << log.Text();
        m_work.StopWorkThread();

        const std::string text = log.Text();
        EXPECT_EQ(testfiles::CountOf(text, begins), 1u) << text;
        EXPECT_EQ(testfiles::CountOf(text, left), 1u) << text;
        const size_t at = text.find(left);
        const std::string leftLine = text.substr(at, text.find('\n', at) - at);
        EXPECT_NE(leftLine.find(", " + c.cause + ", left for its next change."), std::string::npos) << leftLine;
        EXPECT_EQ(g_configSeenByPass.back(), kNewConfig);
        EXPECT_EQ(ReadText(dpr), "[DPR]\r\nT0=new\r\n");
    }
    CExtractionFile::SetFaultSeam(nullptr);
}

// The system refusing the replace of a package's second table (access denied) after the first went
// in, and then refusing the first table's put-back, while `refusing` holds.
struct RefusedReplace {
    static std::atomic<bool> refusing;
    static std::atomic<int> firstTableRenames;

    static bool Ends(const std::string& path, const char* name)
    {
        const std::string tail = std::string("\\") + name;
        return path.size() >= tail.size() && _stricmp(path.c_str() + path.size() - tail.size(), tail.c_str()) == 0;
    }
    static DWORD AtStep(CExtractionFile::Step step, const char* path)
    {
        if (!refusing || step != CExtractionFile::Step::Rename)
            return 0;
        if (Ends(path, "SAR_DPR_PV.ini"))
            return ERROR_ACCESS_DENIED;
        // The first table's first rename is its replace, the second its put-back.
        if (Ends(path, "SrvConfig.ini") && ++firstTableRenames == 2)
            return ERROR_ACCESS_DENIED;
        return 0;
    }
};
std::atomic<bool> RefusedReplace::refusing{false};
std::atomic<int> RefusedReplace::firstTableRenames{0};

// A package kept after it replaced one table and could not put it back: no configuration pass
// sends the mix. A pass request meanwhile waits for the package's verdict and is served with it;
// later tries that put back what they replaced do not end the wait.
TEST_F(WorkLoopTest, APassWaitsForAPackageThatLeftPartOfItsTablesInPlace)
{
    UseQuickRetries();
    const std::string table = ProgramFolder() + "SAR_DPR_PV.ini";
    WriteText(table, "[DPR]\r\nT0=old\r\n");
    const std::string package = Unpack() + "config_srv.flz";
    ASSERT_TRUE(CopyFileA(Fixture("pkg_normal.flz").c_str(), package.c_str(), FALSE));
    const std::string waits = "[Information][CStateWork::Work] A configuration pass waits for the verdict of " +
                              package + ", which left part of its tables in place.";
    RefusedReplace::firstTableRenames = 0;
    RefusedReplace::refusing = true;
    CExtractionFile::SetFaultSeam(&RefusedReplace::AtStep);
    m_work.StartWorkThread();
    m_work.AddUpdatePacket(package);
    const bool kept = Eventually([&] { return m_work.KeptTries() >= 3; });
    const std::string mixed = ReadText(ProgramFolder() + "SrvConfig.ini");
    m_work.SetRestartEvent();
    const bool waited = Eventually([&] { return LogText().find(waits) != std::string::npos || g_passesStarted > 0; });
    const int passesWhileKept = g_passesStarted;
    RefusedReplace::refusing = false;
    const bool applied = Eventually([&] { return g_passesDone >= 1 && !Exists(package); });
    m_work.StopWorkThread();
    CExtractionFile::SetFaultSeam(nullptr);
    ASSERT_TRUE(kept) << LogText();
    ASSERT_TRUE(waited) << LogText();
    ASSERT_TRUE(applied) << LogText();

    const std::string text = LogText();
    EXPECT_EQ(mixed, kNewConfig);
    EXPECT_EQ(passesWhileKept, 0) << text;
    EXPECT_EQ(g_passesStarted, 1) << text;
    EXPECT_EQ(g_configSeenByPass[0], kNewConfig);
    EXPECT_EQ(ReadText(table), "[DPR]\r\nT0=new\r\n");
    EXPECT_NE(text.find("[Error][CStateWork::ConfigSrvUpgrade] " + package + " left part of its tables in place, "
                        "configuration passes wait for its verdict for at most "), std::string::npos) << text;
    EXPECT_NE(text.find("[Information][CStateWork::Work] The configuration pass that waited ran with the package's "
                        "verdict."), std::string::npos) << text;
}

// Another program's handles on the inner archive, opened (sharing nothing, as an on-access scanner
// does) each time the update has written it, until let go.
struct InnerArchiveHolder {
    static std::mutex lock;
    static bool holding;
    static std::vector<HANDLE> handles;

    static void AtPoint(CArchiveReader::ExtractionPoint point, const char* path)
    {
        const std::string file = path;
        const std::string name = "\\ConfigSrv.zip";
        if (point != CArchiveReader::ExtractionPoint::Replaced || file.size() < name.size() ||
            file.compare(file.size() - name.size(), name.size(), name) != 0)
            return;
        std::lock_guard<std::mutex> guard(lock);
        if (!holding)
            return;
        HANDLE held = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held != INVALID_HANDLE_VALUE)
            handles.push_back(held);
    }

    static void LetGo()
    {
        std::lock_guard<std::mutex> guard(lock);
        holding = false;
        for (HANDLE held : handles)
            CloseHandle(held);
        handles.clear();
    }
};
std::mutex InnerArchiveHolder::lock;
bool InnerArchiveHolder::holding = false;
std::vector<HANDLE> InnerArchiveHolder::handles;

// A program holding the update's new inner archive keeps the package, with the file and the step
// named, on the timer of a reason that can pass; once it has let go, the package is applied and
// nothing of the update is left beside the program.
TEST_F(WorkLoopTest, AHeldInnerArchiveKeepsThePackageUntilItsHolderLetsGo)
{
    UseQuickRetries();
    const std::string package = Unpack() + "config_srv.flz";
    ASSERT_TRUE(CopyFileA(Fixture("pkg_normal.flz").c_str(), package.c_str(), FALSE));
    const std::string line = "[Error][CStateWork::ConfigSrvUpgrade] " + package +
                             " not applied, held by another process while ";
    InnerArchiveHolder::holding = true;
    CArchiveReader::SetExtractionSeam(&InnerArchiveHolder::AtPoint);
    m_work.StartWorkThread();
    m_work.AddUpdatePacket(package);
    const bool kept = Eventually([&] { return m_work.KeptTries() >= 3; });
    InnerArchiveHolder::LetGo();
    const bool applied = Eventually([&] { return g_passesDone == 1 && !Exists(package); });
    m_work.StopWorkThread();
    CArchiveReader::SetExtractionSeam(nullptr);
    ASSERT_TRUE(kept) << LogText();
    ASSERT_TRUE(applied) << LogText();

    const std::string text = LogText();
    EXPECT_NE(text.find(line + "opening the archive: " + ProgramFolder() + "ConfigSrv.zip, kept, tried again in 20 ms."),
              std::string::npos) << text;
    // One line for each condition as it begins, none for the tries while it lasts.
    EXPECT_EQ(testfiles::CountOf(text, line + "opening the archive: "), 1u) << text;
    EXPECT_LE(testfiles::CountOf(text, line + "replacing the target: "), 1u) << text;
    EXPECT_EQ(text.find(" failed, "), std::string::npos) << text;
    EXPECT_EQ(g_configSeenByPass[0], kNewConfig);
    EXPECT_FALSE(Exists(ProgramFolder() + "ConfigSrv.zip"));
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((ProgramFolder() + "~hs*.tmp").c_str(), &found);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE) << found.cFileName;
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);
}

// A writer that opens the package anew for each chunk: the package is opened only once it has held
// still for the settle time, so it is applied whole, and never refused half-written.
TEST_F(WorkLoopTest, PackageStillBeingWrittenIsOpenedOnlyOnceItHoldsStill)
{
    CStateWork::PackageTimes times;   // the service's own settle time
    ASSERT_GE(times.settleMs, 1000u);
    m_work.SetPackageTimes(times);
    const std::string package = Unpack() + "config_srv.flz";
    const std::string whole = ReadText(Fixture("pkg_normal.flz"));
    const size_t chunk = whole.size() / 6 + 1;
    m_work.StartWorkThread();
    for (size_t at = 0; at < whole.size(); at += chunk) {
        HANDLE file = CreateFileA(package.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        DWORD size = static_cast<DWORD>(std::min(chunk, whole.size() - at));
        ASSERT_TRUE(WriteFile(file, whole.data() + at, size, &written, nullptr));
        CloseHandle(file);
        // As the folder monitor would: each change queues the package.
        m_work.AddUpdatePacket(package);
        Sleep(100);   // the writer's own pace, well inside the settle time
    }
    ASSERT_TRUE(Eventually([&] { return g_passesDone == 1 && !Exists(package); })) << LogText();
    m_work.StopWorkThread();

    std::string text = LogText();
    EXPECT_EQ(g_configSeenByPass[0], kNewConfig);
    EXPECT_EQ(testfiles::CountOf(text, "[Information][CStateWork::ConfigSrvUpgrade] TryOpenFile Exclusive open file success ."),
              1u) << text;
    EXPECT_EQ(text.find("[Error][CStateWork::ConfigSrvUpgrade] " + package), std::string::npos) << text;
    EXPECT_NE(text.find("[Infomation][CStateWork::ConfigSrvUpgrade] " + package + " changed in the last "),
              std::string::npos) << text;
}

// A stop asked while a package is unpacked ends the update after the current item: the package is
// kept for the next start with none of its tables replaced, no pass runs, and the thread ends.
TEST_F(WorkLoopTest, StopDuringAnUpdateEndsItAfterTheCurrentItem)
{
    testfiles::RemoveTree(ProgramFolder() + "many");
    const std::string package = Unpack() + "config_srv.flz";
    ASSERT_TRUE(CopyFileA(Fixture("pkg_many.flz").c_str(), package.c_str(), FALSE));
    int looks = 0;
    // The free space is looked at before each item: the stop comes while the fifth is written.
    g_onFreeSpace = [&] {
        if (++looks == 5)
            m_work.AskStop();
    };
    m_work.AddUpdatePacket(package);
    m_work.StartWorkThread();
    ASSERT_TRUE(m_work.WaitForThreadEnd()) << LogText();
    g_onFreeSpace = nullptr;

    std::string text = LogText();
    EXPECT_NE(At(text, "[Information][CStateWork::ConfigSrvUpgrade] " + package +
                           " not applied whole, the service stops, kept."),
              std::string::npos) << text;
    EXPECT_EQ(At(text, "Config Packet update success"), std::string::npos) << text;
    EXPECT_TRUE(Exists(package));
    EXPECT_EQ(g_passesStarted, 0);
    EXPECT_EQ(looks, 5);
    EXPECT_EQ(ReadText(ProgramFolder() + "SrvConfig.ini"), kOldConfig);
    EXPECT_TRUE(testfiles::List(ProgramFolder() + "many\\").empty());
    EXPECT_NE(At(text, "[Infomation][CStateWork::Work] Triger Service Stop Event."), std::string::npos) << text;
    testfiles::RemoveTree(ProgramFolder() + "many");
}

std::atomic<int> g_stopProgress{0};
void CountStopProgress()
{
    ++g_stopProgress;
}

// While the stop waits for a pass under way, it reports progress about once a second.
TEST_F(WorkLoopTest, StopReportsProgressWhileTheThreadFinishes)
{
    g_stopProgress = 0;
    ResetEvent(g_passGate);
    m_work.StartWorkThread();
    m_work.SetRestartEvent();
    ASSERT_TRUE(WaitForPass());
    std::thread stopper([&] { m_work.StopWorkThread(&CountStopProgress); });
    bool reported = Eventually([] { return g_stopProgress >= 2; });
    SetEvent(g_passGate);
    stopper.join();
    EXPECT_TRUE(reported);
    EXPECT_FALSE(m_work.ThreadRunning());
    EXPECT_EQ(g_passesDone, 1);
}

TEST_F(WorkLoopTest, QueuedPackageIsAppliedThenPassedThenDeleted)
{
    const std::string package = Unpack() + "CONFIG_SRV.flz";
    ASSERT_TRUE(CopyFileA(Fixture("pkg_normal.flz").c_str(), package.c_str(), FALSE));
    g_watchedPackage = package;
    m_work.AddUpdatePacket(package);
    m_work.RunToStop();

    std::string log = LogText();
    // The pass runs on the new files, while the package is still there; the package goes after.
    ASSERT_EQ(g_passesDone, 1) << log;
    EXPECT_EQ(g_configSeenByPass[0], kNewConfig);
    EXPECT_TRUE(g_packageSeenByPass[0]);
    EXPECT_FALSE(Exists(package));
    EXPECT_EQ(g_sleeps, std::vector<DWORD>{2000});
    EXPECT_EQ(m_work.Queued(), 0u);

    const char* const order[] = {
        "[Infomation][CStateWork::Work] Enter hostsync Upgrade.",
        "[Information][CStateWork::ConfigSrvUpgrade] TryOpenFile Exclusive open file success .",
        "[Information][CStateWork::ConfigSrvUpgrade] Check previous ConfigData exist = ",
        "[Information][CStateWork::ConfigSrvUpgrade] Config Packet update success,begin upgrade. ",
        "[Infomation][CStateWork::ConfigSrvUpgrade] ConfigSrvUpgrade(download) OK, DeletePreBkPath. ",
        "[Infomation][CStateWork::ConfigSrvUpgrade] Delete UmdfFlz after config updated success. \n",
        "[Infomation][CStateWork::Work] Triger Service Stop Event.",
    };
    size_t last = 0;
    for (const char* line : order) {
        size_t at = log.find(line, last);
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
        last = at;
    }
}

// A program path longer than the buffers that read it comes back cut, and the cut path's folder is
// an ancestor of the program's (here "decoy"): nothing is copied from there or into it.
TEST_F(WorkLoopTest, CutProgramPathCopiesNothingFromOrIntoAnAncestor)
{
    CGlobalEnv::GetInstance();   // its paths come from the real program path
    const std::string decoy = ProgramFolder() + "decoy\\";
    testfiles::RemoveTree(decoy);
    ASSERT_TRUE(CreateDirectoryA(decoy.c_str(), nullptr));
    ASSERT_TRUE(CopyFileA(Fixture("pkg_normal.flz").c_str(), (decoy + "CONFIG_SRV_FLZ.flz").c_str(), FALSE));
    // Paths of the test's own are made before the program path is cut.
    const std::string unpack = Unpack();
    const std::string fixture = Fixture("pkg_normal.flz");
    const std::string package = unpack + "CONFIG_SRV.flz";
    {
        LongModulePath longPath(decoy + std::string(300, 'x') + "\\Hostsync.exe");
        ASSERT_TRUE(longPath.Installed());

        // No package in "Unpack": the kept package would be copied back from the program folder.
        m_work.resetBkFlzBack();
        EXPECT_EQ(testfiles::List(unpack).size(), 0u);

        ASSERT_TRUE(CopyFileA(fixture.c_str(), package.c_str(), FALSE));
        m_work.AddUpdatePacket(package);
        m_work.RunToStop();
    }
    std::string log = LogText();
    EXPECT_NE(At(log, "[Error]resetBkFlzBack fail, the program's folder is unknown."), std::string::npos) << log;
    EXPECT_NE(At(log, "[Error]Bacup flz fail, the program's folder is unknown."), std::string::npos) << log;
    EXPECT_EQ(testfiles::List(decoy), std::set<std::string>{"CONFIG_SRV_FLZ.flz"});
    EXPECT_EQ(ReadText(ProgramFolder() + "SrvConfig.ini"), kOldConfig);
    testfiles::RemoveTree(decoy);
}

// A package held by its writer is looked at again on a timer, the hold logged once, and applied
// once the writer lets go; no outside event is needed.
TEST_F(WorkLoopTest, PackageHeldByWriterIsLookedAtAgainOnATimerAndApplied)
{
    CStateWork::PackageTimes times;
    times.settleMs = 0;
    times.heldRetryMs = 20;
    times.heldMostMs = 600000;
    m_work.SetPackageTimes(times);
    const std::string package = Unpack() + "config_srv.flz";
    ASSERT_TRUE(CopyFileA(Fixture("pkg_normal.flz").c_str(), package.c_str(), FALSE));
    HANDLE writer = CreateFileA(package.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    m_work.StartWorkThread();
    m_work.AddUpdatePacket(package);
    const std::string held = "[Error][CStateWork::ConfigSrvUpgrade] " + package +
                             " is held by another process, looked at again every 20 ms for at most 600000 ms.";
    bool looked = Eventually([&] { return m_work.HeldLooks() >= 3; });
    // A pass request meanwhile runs its pass and looks at the package again, without a new line.
    const int passesBefore = g_passesDone;
    m_work.SetRestartEvent();
    bool passed = Eventually([&] { return g_passesDone == passesBefore + 1; });
    bool lookedAgain = passed && Eventually([&] { return m_work.HeldLooks() >= 5; });
    CloseHandle(writer);
    ASSERT_TRUE(looked) << LogText();
    ASSERT_TRUE(passed) << LogText();
    ASSERT_TRUE(lookedAgain) << LogText();
    ASSERT_TRUE(Eventually([&] { return g_passesDone == passesBefore + 2 && !Exists(package); })) << LogText();
    m_work.StopWorkThread();

    std::string text = LogText();
    EXPECT_EQ(testfiles::CountOf(text, held), 1u) << text;
    EXPECT_EQ(testfiles::CountOf(text, "[Fail][CStateWork::ConfigSrvUpgrade] TryOpenFile Exclusive open file Fail. "), 1u)
        << text;
    EXPECT_EQ(testfiles::CountOf(text, "[Error][CPacketUpdate::TryOpenFile] CreateFile Fail."), 1u) << text;
    ASSERT_EQ(g_configSeenByPass.size(), 2u);
    EXPECT_EQ(g_configSeenByPass[0], kOldConfig);   // the requested pass, while the package was held
    EXPECT_EQ(g_configSeenByPass[1], kNewConfig);
    EXPECT_EQ(m_work.Queued(), 0u);
}

// The looks at a held package end after their bound, with a line; the package stays for its next
// change or the next start.
TEST_F(WorkLoopTest, LooksAtAHeldPackageEndAfterTheirBound)
{
    CStateWork::PackageTimes times;
    times.settleMs = 0;
    times.heldRetryMs = 10;
    times.heldMostMs = 200;
    m_work.SetPackageTimes(times);
    const std::string package = Unpack() + "config_srv.flz";
    ASSERT_TRUE(CopyFileA(Fixture("pkg_normal.flz").c_str(), package.c_str(), FALSE));
    HANDLE writer = CreateFileA(package.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    m_work.StartWorkThread();
    m_work.AddUpdatePacket(package);
    const std::string gaveUp = "[Error][CStateWork::QueueDueTries] " + package +
                               " still held by another process after 200 ms, left for its next change.";
    bool gaveUpSeen = Eventually([&] { return LogText().find(gaveUp) != std::string::npos; });
    int looks = m_work.HeldLooks();
    m_work.StopWorkThread();
    CloseHandle(writer);
    ASSERT_TRUE(gaveUpSeen) << LogText();

    EXPECT_GE(looks, 2);
    EXPECT_EQ(m_work.HeldLooks(), looks);
    EXPECT_TRUE(Exists(package));
    EXPECT_EQ(g_passesStarted, 0);
    EXPECT_EQ(m_work.Queued(), 0u);
}

// Served once with the writer still holding it: the path leaves the queue, a look is planned.
TEST_F(WorkLoopTest, PackageHeldByWriterLeavesTheQueueAndStays)
{
    const std::string package = Unpack() + "CONFIG_SRV.flz";
    ASSERT_TRUE(CopyFileA(Fixture("pkg_normal.flz").c_str(), package.c_str(), FALSE));
    HANDLE writer = CreateFileA(package.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    m_work.AddUpdatePacket(package);
    m_work.RunToStop();
    CloseHandle(writer);

    std::string log = LogText();
    EXPECT_NE(At(log, "[Fail][CStateWork::ConfigSrvUpgrade] TryOpenFile Exclusive open file Fail. "), std::string::npos)
        << log;
    EXPECT_EQ(m_work.Queued(), 0u);
    EXPECT_TRUE(Exists(package));
    EXPECT_EQ(g_passesStarted, 0);
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(ReadText(ProgramFolder() + "SrvConfig.ini"), kOldConfig);
}

TEST_F(WorkLoopTest, RequestsDuringAPassGiveOneMorePass)
{
    ResetEvent(g_passGate);
    m_work.StartWorkThread();
    m_work.SetRestartEvent();
    ASSERT_TRUE(WaitForPass());
    m_work.SetRestartEvent();
    m_work.SetRestartEvent();
    SetEvent(g_passGate);
    // RESTART_EVENT is signalled before STOP_EVENT, so the second pass runs before the stop.
    m_work.StopWorkThread();

    EXPECT_EQ(g_passesDone, 2);
    EXPECT_FALSE(m_work.ThreadRunning());
}

TEST_F(WorkLoopTest, StopWaitsForThePassUnderWay)
{
    ResetEvent(g_passGate);
    m_work.StartWorkThread();
    m_work.SetRestartEvent();
    ASSERT_TRUE(WaitForPass());

    std::atomic<int> doneWhenStopReturned{-1};
    std::thread stopper([&] {
        m_work.StopWorkThread();
        doneWhenStopReturned = g_passesDone.load();
    });
    // The stop is requested while the pass still waits at the gate.
    for (int i = 0; i < 30000 && !m_work.StopSignalled(); ++i)
        Sleep(1);
    EXPECT_EQ(doneWhenStopReturned, -1);
    SetEvent(g_passGate);
    stopper.join();

    EXPECT_EQ(doneWhenStopReturned, 1);
    EXPECT_FALSE(m_work.ThreadRunning());
    std::string log = LogText();
    EXPECT_EQ(testfiles::CountOf(log, "[Infomation][CStateWork::Work] Triger Service Stop Event."), 1u) << log;
}

TEST(WorkObjects, StopWithoutThreadAndRepeatedInitAreHarmless)
{
    ProbeWork work;
    work.StopWorkThread();   // nothing started: returns at once
    ASSERT_EQ(work.InitWork(), 1);
    ASSERT_EQ(work.InitWork(), 1);
    std::string out = "unchanged";
    work.GetUpdatePacket(out);
    EXPECT_EQ(out, "unchanged");
    work.AddUpdatePacket("a");
    work.AddUpdatePacket("b");
    work.GetUpdatePacket(out);
    EXPECT_EQ(out, "a");
    work.GetUpdatePacket(out);
    EXPECT_EQ(out, "b");
}

// A program path cut at the environment's buffer end would make an ancestor the run folder; a
// program without a run path has no package folder either (never one of the working folder).
TEST(WorkObjects, CutProgramPathGivesTheEnvironmentNoRunPath)
{
    const std::string decoy = ProgramFolder() + "decoy_env\\";
    testfiles::RemoveTree(decoy);
    ASSERT_TRUE(CreateDirectoryA(decoy.c_str(), nullptr));
    char working[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, working);
    ASSERT_TRUE(SetCurrentDirectoryA(decoy.c_str()));
    {
        LongModulePath longPath(decoy + std::string(600, 'x') + "\\Hostsync.exe");
        ASSERT_TRUE(longPath.Installed());
        CGlobalEnv env;
        EXPECT_EQ(env.GetRunPath(), "");
        EXPECT_EQ(env.GetCfgDbDir(), "");
        EXPECT_EQ(env.GetUmdfPath(), "");
    }
    SetCurrentDirectoryA(working);
    EXPECT_EQ(testfiles::List(decoy).size(), 0u);
    testfiles::RemoveTree(decoy);
}

TEST(WorkObjects, PathWithoutCountIsNotQueued)
{
    // Before InitWork there is no UPDATE_EVENT to count the path: the queue must stay empty, or
    // a later count would serve a path nobody asked for.
    ProbeWork work;
    work.AddUpdatePacket("orphan.flz");
    EXPECT_EQ(work.Queued(), 0u);
}

// A wait that fails is logged and tried again after a pause, never in a busy loop. The wait fails
// on an invalid handle in the place of RESTART_EVENT until the pause puts the event back.
class BrokenWaitWork : public ProbeWork {
public:
    static BrokenWaitWork* s_current;
    static int s_pauses;
    static void Pause(DWORD milliseconds)
    {
        ++s_pauses;
        g_sleeps.push_back(milliseconds);
        if (s_pauses == 2)
            s_current->Repair();
    }

    void Break()
    {
        // The real event waits aside; the owner holds a value that is no handle until Repair.
        m_saved = m_hEvents[RESTART_EVENT].release();
        m_hEvents[RESTART_EVENT].reset(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7FFFFFF0)));
    }
    void Repair()
    {
        m_hEvents[RESTART_EVENT].release();
        m_hEvents[RESTART_EVENT].reset(m_saved);
    }
    HANDLE Thread() const { return m_hWorkThread.get(); }
    void SetStop() { SetEvent(m_hEvents[STOP_EVENT].get()); }
    void Forget() { m_hWorkThread.reset(); }

private:
    HANDLE m_saved = nullptr;
};
BrokenWaitWork* BrokenWaitWork::s_current = nullptr;
int BrokenWaitWork::s_pauses = 0;

TEST(WorkObjects, FailedWaitIsTriedAgainAfterAPause)
{
    FileTail log(ProgramFolder() + "Hostsync.log");
    BrokenWaitWork work;
    ASSERT_EQ(work.InitWork(), 1);
    BrokenWaitWork::s_current = &work;
    BrokenWaitWork::s_pauses = 0;
    g_sleeps.clear();
    work.SetSleepFunction(&BrokenWaitWork::Pause);
    work.Break();
    work.SetStop();
    work.StartWorkThread();
    ASSERT_NE(work.Thread(), nullptr);
    // Without a pause the loop would spin on the failing wait for ever: bounded here, and the
    // event put back from this side so the thread can end.
    if (WaitForSingleObject(work.Thread(), 60000) != WAIT_OBJECT_0) {
        work.Repair();
        WaitForSingleObject(work.Thread(), INFINITE);
        ADD_FAILURE() << "the failed wait was retried without a pause";
    }
    work.Forget();

    EXPECT_EQ(BrokenWaitWork::s_pauses, 2);
    EXPECT_EQ(g_sleeps, (std::vector<DWORD>{1000, 1000}));
    std::string text = log.Text();
    EXPECT_EQ(testfiles::CountOf(text, "[Fail][CStateWork::Work] Wait Event Fail. LastError 6"), 2u) << text;
    EXPECT_NE(At(text, "[Infomation][CStateWork::Work] Triger Service Stop Event."), std::string::npos) << text;
}

class WorkEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        g_passEntered = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        g_passGate = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        // Log level 2 and the counting strategy; written once (the profile cache goes by write time).
        WriteText(ProgramFolder() + "nxconfig.ini",
                  "[BASE_CONFIG]\r\nLOG_LV=2\r\n[OEM_CONFIG]\r\nALG_STRATESY=WorkTestStrategy\r\n");
    }
};

testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new WorkEnvironment);

} // namespace
