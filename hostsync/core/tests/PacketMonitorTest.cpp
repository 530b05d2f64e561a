// The package folder monitor watching this program's "Unpack" under Wine: real files, real change
// notifications. What it queues is read from the work object's queue; the work thread is not
// started, so nothing is taken off the queue but by the test.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "CPacketMonitor.h"
#include "CStateWork.h"
#include "TestFiles.h"

using testfiles::FileTail;
using testfiles::ProgramFolder;
using testfiles::WriteText;

namespace {

std::string Unpack()
{
    return ProgramFolder() + "Unpack\\";
}

class PacketMonitorTest : public testing::Test {
protected:
    void SetUp() override
    {
        StopMonitor();
        testfiles::RemoveTree(Unpack());
        ASSERT_TRUE(CreateDirectoryA(Unpack().c_str(), nullptr));
        ASSERT_EQ(CStateWork::GetInstance()->InitWork(), 1);
        Drain();
        ASSERT_TRUE(CPacketMonitor::GetInstance()->StartFolderListener(Unpack()));
        ASSERT_TRUE(WaitUntilWatching());
    }

    // The watch begins with the monitor thread's first read: changes made before it are not
    // reported. Writes markers until one is queued.
    bool WaitUntilWatching()
    {
        for (int attempt = 0; attempt < 300; ++attempt) {
            std::string marker = "marker" + std::to_string(++m_markers) + ".flz";
            WriteText(Unpack() + marker, "m");
            for (int i = 0; i < 100; ++i) {
                std::string path;
                CStateWork::GetInstance()->GetUpdatePacket(path);
                if (!path.empty()) {
                    Drain();
                    return true;
                }
                Sleep(1);
            }
        }
        return false;
    }

    void TearDown() override { StopMonitor(); }

    static void StopMonitor() { CPacketMonitor::GetInstance()->StopFolderListener(); }

    static void Drain()
    {
        for (;;) {
            std::string path;
            CStateWork::GetInstance()->GetUpdatePacket(path);
            if (path.empty())
                return;
        }
    }

    // Makes a marker package and returns every path queued before the marker's own, leaving out
    // further records of earlier markers. Notification records come in the order of the changes,
    // so everything the changes before the marker queue is in the result.
    std::vector<std::string> QueuedUntilMarker()
    {
        std::string marker = "marker" + std::to_string(++m_markers) + ".flz";
        EXPECT_TRUE(WriteText(Unpack() + marker, "m"));
        std::vector<std::string> queued;
        for (int i = 0; i < 30000; ++i) {
            std::string path;
            CStateWork::GetInstance()->GetUpdatePacket(path);
            if (path.empty()) {
                Sleep(1);
                continue;
            }
            if (path == Unpack() + marker)
                return queued;
            if (path.find("marker") == std::string::npos)
                queued.push_back(path);
        }
        ADD_FAILURE() << "the marker " << marker << " was never queued";
        return queued;
    }

    int m_markers = 0;
};

TEST_F(PacketMonitorTest, QueuesWhatEachChangeAsksFor)
{
    struct Case {
        const char* what;
        std::function<void()> prepare;   // done and settled before the change
        std::function<void()> change;
        std::string expected;            // the path each queued entry must be; empty: none queued
    };
    const std::string u = Unpack();
    const Case cases[] = {
        {"added package, name lower-cased", [] {}, [u] { WriteText(u + "Package.FLZ", "p"); }, u + "package.flz"},
        {"modified package", [u] { WriteText(u + "keep.flz", "1"); },
         [u] {
             HANDLE f = CreateFileA((u + "keep.flz").c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             DWORD written = 0;
             WriteFile(f, "2", 1, &written, nullptr);
             CloseHandle(f);
         },
         u + "keep.flz"},
        {"package in a subfolder", [u] { CreateDirectoryA((u + "Sub").c_str(), nullptr); },
         [u] { WriteText(u + "Sub\\Inner.flz", "i"); }, u + "sub\\inner.flz"},
        {"removed download.tmp", [u] { WriteText(u + "download.tmp", "t"); },
         [u] { DeleteFileA((u + "download.tmp").c_str()); }, u + "M2_7560_NAND.flz"},
        {"removed DOWNLOAD.TMP (the test is case-sensitive)", [u] { WriteText(u + "DOWNLOAD.TMP", "t"); },
         [u] { DeleteFileA((u + "DOWNLOAD.TMP").c_str()); }, ""},
        {"removed package", [u] { WriteText(u + "old.flz", "o"); },
         [u] { DeleteFileA((u + "old.flz").c_str()); }, ""},
        {"added file that is no package", [] {}, [u] { WriteText(u + "notes.txt", "n"); }, ""},
        {"package arriving by a rename", [u] { WriteText(u + "download.part", "d"); },
         [u] { MoveFileA((u + "download.part").c_str(), (u + "renamed.flz").c_str()); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        QueuedUntilMarker();
        c.change();
        std::vector<std::string> queued = QueuedUntilMarker();
        if (c.expected.empty()) {
            EXPECT_TRUE(queued.empty()) << queued.size() << " queued, first " << queued[0];
        } else {
            ASSERT_FALSE(queued.empty());
            for (const std::string& path : queued)
                EXPECT_EQ(path, c.expected);
        }
    }
}

TEST_F(PacketMonitorTest, SeveralChangesAreQueuedInTheirOrderAndLogged)
{
    FileTail log(ProgramFolder() + "Hostsync.log");
    const char* const names[] = {"a1.flz", "a2.flz", "a3.flz", "a4.flz", "a5.flz"};
    for (const char* name : names)
        ASSERT_TRUE(WriteText(Unpack() + name, name));
    std::vector<std::string> queued = QueuedUntilMarker();

    std::vector<std::string> firstSeen;
    for (const std::string& path : queued)
        if (std::find(firstSeen.begin(), firstSeen.end(), path) == firstSeen.end())
            firstSeen.push_back(path);
    std::vector<std::string> expected;
    for (const char* name : names)
        expected.push_back(Unpack() + name);
    EXPECT_EQ(firstSeen, expected);
    EXPECT_NE(log.Text().find("[Infomation][CPacketMonitor::ThreadMonitor]  Monitored umdf Flz file : " + Unpack() +
                              "a3.flz."),
              std::string::npos)
        << log.Text();
}

TEST(PacketMonitorLife, StartsAndStopsWithoutLeakingHandles)
{
    CPacketMonitor* monitor = CPacketMonitor::GetInstance();
    monitor->StopFolderListener();
    CreateDirectoryA(Unpack().c_str(), nullptr);
    ASSERT_TRUE(monitor->StartFolderListener(Unpack()));   // first start makes the lasting objects
    monitor->StopFolderListener();

    DWORD before = 0, after = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
    for (int i = 0; i < 20; ++i) {
        // Stopped while blocked in its read, and while changes arrive.
        ASSERT_TRUE(monitor->StartFolderListener(Unpack()));
        if (i % 2 == 1)
            WriteText(Unpack() + "cycle.flz", std::to_string(i));
        monitor->StopFolderListener();
    }
    monitor->StopFolderListener();   // a second stop does nothing
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
    EXPECT_EQ(after, before);

    // While watched, the folder cannot be removed; once stopped it can.
    testfiles::RemoveTree(Unpack() + "cycle.flz");
    ASSERT_TRUE(monitor->StartFolderListener(Unpack()));
    EXPECT_FALSE(RemoveDirectoryA(Unpack().c_str()));
    monitor->StopFolderListener();
    std::string empty = Unpack() + "empty\\";
    CreateDirectoryA(empty.c_str(), nullptr);
    ASSERT_TRUE(monitor->StartFolderListener(empty));
    monitor->StopFolderListener();
    EXPECT_TRUE(RemoveDirectoryA(empty.c_str()));
}

TEST(PacketMonitorLife, MissingFolderFailsTheStart)
{
    FileTail log(ProgramFolder() + "Hostsync.log");
    CPacketMonitor* monitor = CPacketMonitor::GetInstance();
    monitor->StopFolderListener();
    std::string missing = ProgramFolder() + "NoSuchFolder\\";
    EXPECT_FALSE(monitor->StartFolderListener(missing));
    monitor->StopFolderListener();
    EXPECT_NE(log.Text().find("[Error][CPacketMonitor::StartFolderListener] CreateFileA to open download-Dir(" + missing +
                              ") Fail. Code=2"),
              std::string::npos)
        << log.Text();
}

class MonitorEnvironment : public testing::Environment {
public:
    void SetUp() override { testfiles::EnableServiceLog(); }
};

testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new MonitorEnvironment);

} // namespace
