// The work loop run on its own thread in this program's folder: its "Unpack" holds the packages,
// its "nxconfig.ini" names the counting strategy below, so every configuration pass is observed
// through the class-name registry as the service runs it.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CObjectRegistry.h"
#include "CStateWork.h"
#include "CStrategyInterface.h"
#include "TestFiles.h"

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

// The strategy that "nxconfig.ini" names: counts the pass, notes what the pass finds in the
// program folder and waits at the gate.
class WorkTestStrategy : public CStrategyInterface {
public:
    void ExecuteStrategy() override
    {
        ++g_passesStarted;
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
void RecordSleep(DWORD milliseconds)
{
    g_sleeps.push_back(milliseconds);
}

// A work object of its own per test, with a view of its kernel objects and queue.
class ProbeWork : public CStateWork {
public:
    // Signals STOP_EVENT before the thread starts, so everything already signalled is served
    // first, and waits for the thread to end.
    void RunToStop()
    {
        SetEvent(m_hEvents[STOP_EVENT]);
        StartWorkThread();
        ASSERT_NE(m_hWorkThread, nullptr);
        WaitForSingleObject(m_hWorkThread, INFINITE);
        CloseHandle(m_hWorkThread);
        m_hWorkThread = nullptr;
    }

    // True once STOP_EVENT has been set (while the loop is busy elsewhere); the event is set
    // again after the look.
    bool StopSignalled()
    {
        if (WaitForSingleObject(m_hEvents[STOP_EVENT], 0) != WAIT_OBJECT_0)
            return false;
        SetEvent(m_hEvents[STOP_EVENT]);
        return true;
    }

    bool ThreadRunning() const { return m_hWorkThread != nullptr; }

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
        g_sleeps.clear();
        SetEvent(g_passGate);
        ResetEvent(g_passEntered);
        ASSERT_EQ(m_work.InitWork(), 1);
        m_work.SetSleepFunction(&RecordSleep);
    }

    void TearDown() override { SetEvent(g_passGate); }

    std::string LogText() const { return m_log.Text(); }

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

TEST_F(WorkLoopTest, RestartWhilePackageWaitsPausesWithoutPass)
{
    ASSERT_TRUE(WriteText(Unpack() + "Waiting.FLZ", "not yet applied"));
    m_work.SetRestartEvent();
    m_work.RunToStop();

    std::string log = LogText();
    EXPECT_NE(At(log, "[Information][CStateWork::checkUmdfPathFlz] Find " + Unpack() + "waiting.flz in UmdfPath."),
              std::string::npos) << log;
    EXPECT_NE(At(log, "[Infomation][CStateWork::Work] hostsync to find no flz in UMDF , skip to Update."),
              std::string::npos) << log;
    EXPECT_EQ(g_passesStarted, 0);
    EXPECT_EQ(g_sleeps, std::vector<DWORD>{1000});
    EXPECT_TRUE(Exists(Unpack() + "Waiting.FLZ"));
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

TEST_F(WorkLoopTest, PackageHeldByWriterLosesItsPathAndStays)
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

TEST(WorkObjects, PathWithoutCountIsNotQueued)
{
    // Before InitWork there is no UPDATE_EVENT to count the path: the queue must stay empty, or
    // a later count would serve a path nobody asked for.
    ProbeWork work;
    work.AddUpdatePacket("orphan.flz");
    EXPECT_EQ(work.Queued(), 0u);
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
