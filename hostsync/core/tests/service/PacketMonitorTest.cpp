// The package folder monitor watching this program's "Unpack" under Wine: real files, real change
// notifications. What it queues is read from the work object's queue; the work thread is not
// started, so nothing is taken off the queue but by the test.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hostsync/core/service/CPacketMonitor.h"
#include "hostsync/core/service/CStateWork.h"
#include "tools/IGlobalTools.h"
#include "hostsync/core/tests/TestFiles.h"
#include "tests/support/HandleCount.h"
#include "tests/support/ImportHook.h"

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
        // A test that leaves files it could not remove fails the next one here.
        ASSERT_TRUE(testfiles::RemoveTree(Unpack())) << "files left in " << Unpack();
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
        {"removed temporary file of an extraction", [u] { WriteText(u + "~hs1A2F.tmp", "t"); },
         [u] { DeleteFileA((u + "~hs1A2F.tmp").c_str()); }, ""},
        {"removed temporary file of an extraction in a subfolder",
         [u] { CreateDirectoryA((u + "Tmp").c_str(), nullptr); WriteText(u + "Tmp\\~HSbeef.tmp", "t"); },
         [u] { DeleteFileA((u + "Tmp\\~HSbeef.tmp").c_str()); }, ""},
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

    DWORD before = hstest::ProcessHandleCount();
    for (int i = 0; i < 20; ++i) {
        // Stopped while blocked in its read, and while changes arrive.
        ASSERT_TRUE(monitor->StartFolderListener(Unpack()));
        if (i % 2 == 1)
            WriteText(Unpack() + "cycle.flz", std::to_string(i));
        monitor->StopFolderListener();
    }
    monitor->StopFolderListener();   // a second stop does nothing
    EXPECT_EQ(hstest::ProcessHandleCount(), before);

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

// A start over a running monitor ends it first: after one stop no thread runs and the folder is
// free again.
TEST(PacketMonitorLife, SecondStartWithoutAStopLeavesNothingBehind)
{
    CPacketMonitor* monitor = CPacketMonitor::GetInstance();
    monitor->StopFolderListener();
    std::string folder = Unpack() + "twice\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    ASSERT_TRUE(monitor->StartFolderListener(folder));   // the lasting objects exist after it
    monitor->StopFolderListener();

    DWORD before = hstest::ProcessHandleCount();
    ASSERT_TRUE(monitor->StartFolderListener(folder));
    ASSERT_TRUE(monitor->StartFolderListener(folder));
    monitor->StopFolderListener();
    EXPECT_EQ(hstest::ProcessHandleCount(), before);
    EXPECT_TRUE(RemoveDirectoryA(folder.c_str())) << GetLastError();
}

using CreateEventFunc = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR);
ImportHook* g_eventHook = nullptr;
volatile LONG g_failEvents = 0;   // nonzero: every event creation fails

HANDLE WINAPI HookedCreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manual, BOOL initial, LPCSTR name)
{
    if (g_failEvents != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return g_eventHook->Original<CreateEventFunc>()(attributes, manual, initial, name);
}

// A monitor whose stop event cannot be made starts no thread, and its log line names the call that
// failed.
TEST(PacketMonitorLife, FailedEventCreationIsLoggedByItsOwnName)
{
    FileTail log(ProgramFolder() + "Hostsync.log");
    GetLogInstance()->WriteLog(0, "[Test] event creation fails next");
    CreateDirectoryA(Unpack().c_str(), nullptr);
    CPacketMonitor monitor;   // no stop event made yet
    {
        ImportHook hook("kernel32.dll", "CreateEventA", reinterpret_cast<void*>(&HookedCreateEvent));
        g_eventHook = &hook;
        ASSERT_TRUE(hook.Installed());
        g_failEvents = 1;
        EXPECT_FALSE(monitor.StartFolderListener(Unpack()));
        g_failEvents = 0;
        g_eventHook = nullptr;
    }
    monitor.StopFolderListener();
    std::string text = log.Text();
    EXPECT_NE(text.find("[Error][CPacketMonitor::StartFolderListener] CreateEventA to create the stop event Fail. Code=8"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("CreateThread to create ThreadMonitor thread Fail"), std::string::npos) << text;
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

// The records of one read, as Windows writes them: each DWORD-aligned, the next-entry offset
// leading to the next record (0 for the last).
class RecordBuffer {
public:
    // Appends a record; returns its offset.
    size_t Add(DWORD action, const std::wstring& name)
    {
        size_t at = m_bytes.size();
        size_t header = offsetof(FILE_NOTIFY_INFORMATION, FileName);
        size_t size = (header + name.size() * sizeof(WCHAR) + 3) & ~size_t(3);
        m_bytes.resize(at + size, 0);
        auto* record = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(&m_bytes[at]);
        record->Action = action;
        record->FileNameLength = static_cast<DWORD>(name.size() * sizeof(WCHAR));
        memcpy(record->FileName, name.data(), name.size() * sizeof(WCHAR));
        if (m_last != SIZE_MAX)
            Record(m_last)->NextEntryOffset = static_cast<DWORD>(at - m_last);
        m_last = at;
        return at;
    }
    FILE_NOTIFY_INFORMATION* Record(size_t at) { return reinterpret_cast<FILE_NOTIFY_INFORMATION*>(&m_bytes[at]); }
    const BYTE* Data() const { return m_bytes.data(); }
    DWORD Size() const { return static_cast<DWORD>(m_bytes.size()); }

private:
    std::vector<BYTE> m_bytes;
    size_t m_last = SIZE_MAX;
};

std::vector<std::string> TakeQueue()
{
    std::vector<std::string> queued;
    for (;;) {
        std::string path;
        CStateWork::GetInstance()->GetUpdatePacket(path);
        if (path.empty())
            return queued;
        queued.push_back(path);
    }
}

// Records that do not hold together (as a faulty file-system driver could deliver them) are read
// up to the first fault and never past the data read.
TEST(PacketMonitorRecords, MalformedRecordsAreReadUpToTheirFault)
{
    CPacketMonitor::GetInstance()->StopFolderListener();
    ASSERT_EQ(CStateWork::GetInstance()->InitWork(), 1);
    TakeQueue();
    const std::string u = Unpack();
    struct Case {
        const char* what;
        std::function<void(RecordBuffer&)> spoil;   // applied to the buffer of records a, b, c
        DWORD cut;                                  // bytes left out at the end of the data read
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"sound records", [](RecordBuffer&) {}, 0, {u + "a.flz", u + "b.flz", u + "c.flz"}},
        {"name longer than the data", [](RecordBuffer& b) { b.Record(0)->FileNameLength = 0x10000; }, 0, {}},
        {"next offset far past the data",
         [](RecordBuffer& b) { b.Record(0)->NextEntryOffset = 0xFFFFFFFC; }, 0, {u + "a.flz"}},
        {"next offset that wraps round to an earlier record",
         [](RecordBuffer& b) {
             DWORD second = b.Record(0)->NextEntryOffset;
             b.Record(second)->NextEntryOffset = static_cast<DWORD>(0u - second);
         },
         0, {u + "a.flz", u + "b.flz"}},
        {"last record cut short", [](RecordBuffer&) {}, 4, {u + "a.flz", u + "b.flz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordBuffer buffer;
        buffer.Add(FILE_ACTION_ADDED, L"A.flz");
        buffer.Add(FILE_ACTION_MODIFIED, L"b.flz");
        buffer.Add(FILE_ACTION_ADDED, L"c.FLZ");
        c.spoil(buffer);
        CPacketMonitor::HandleRecords(buffer.Data(), buffer.Size() - c.cut);
        EXPECT_EQ(TakeQueue(), c.expected);
    }
}

// A read of no bytes means the system lost changes that did not fit: the folder is looked at, and
// every package there without a queued path is queued, once.
TEST(PacketMonitorRecords, LostChangesLeadToAScanOfTheFolder)
{
    FileTail log(ProgramFolder() + "Hostsync.log");
    CPacketMonitor::GetInstance()->StopFolderListener();
    ASSERT_EQ(CStateWork::GetInstance()->InitWork(), 1);
    TakeQueue();
    ASSERT_TRUE(testfiles::RemoveTree(Unpack())) << "files left in " << Unpack();
    ASSERT_TRUE(CreateDirectoryA(Unpack().c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((Unpack() + "sub.flz").c_str(), nullptr));
    ASSERT_TRUE(WriteText(Unpack() + "Lost.FLZ", "l"));
    ASSERT_TRUE(WriteText(Unpack() + "queued.flz", "q"));
    ASSERT_TRUE(WriteText(Unpack() + "notes.txt", "n"));
    CStateWork::GetInstance()->AddUpdatePacket(Unpack() + "queued.flz");

    CPacketMonitor::HandleRecords(nullptr, 0);

    std::vector<std::string> queued = TakeQueue();
    std::vector<std::string> expected = {Unpack() + "queued.flz", Unpack() + "lost.flz"};
    EXPECT_EQ(queued, expected);
    EXPECT_NE(log.Text().find("[Information][CPacketMonitor::ThreadMonitor] Folder changes lost, scan " + Unpack() + "."),
              std::string::npos)
        << log.Text();
    EXPECT_TRUE(testfiles::RemoveTree(Unpack()));
}

// A read that fails (here: the "folder" is a file) is logged once and tried again after each pause;
// the thread goes on until the stop.
HANDLE g_paused = nullptr;
volatile LONG g_pauses = 0;
void RecordPause(HANDLE stop, DWORD milliseconds)
{
    EXPECT_EQ(milliseconds, 1000u);
    InterlockedIncrement(&g_pauses);
    SetEvent(g_paused);
    WaitForSingleObject(stop, 10);
}

TEST(PacketMonitorLife, FailedReadIsTriedAgainAfterAPause)
{
    FileTail log(ProgramFolder() + "Hostsync.log");
    CPacketMonitor* monitor = CPacketMonitor::GetInstance();
    monitor->StopFolderListener();
    CreateDirectoryA(Unpack().c_str(), nullptr);
    std::string file = Unpack() + "not_a_folder.bin";
    ASSERT_TRUE(WriteText(file, "f"));
    g_paused = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_pauses = 0;
    monitor->SetPauseFunction(&RecordPause);
    ASSERT_TRUE(monitor->StartFolderListener(file));
    bool paused = true;
    for (int i = 0; i < 3 && paused; ++i)
        paused = WaitForSingleObject(g_paused, 30000) == WAIT_OBJECT_0;
    monitor->StopFolderListener();
    monitor->SetPauseFunction(nullptr);
    CloseHandle(g_paused);
    EXPECT_TRUE(paused) << "a failed read was tried again without a pause";
    EXPECT_GE(g_pauses, 3);
    EXPECT_EQ(testfiles::CountOf(log.Text(), "[Error][CPacketMonitor::ThreadMonitor] ReadDirectoryChangesW Fail. Code="),
              1u)
        << log.Text();
    DeleteFileA(file.c_str());
}

// Takes queued paths until `path` is among them, up to `milliseconds`; true when it was.
bool WaitUntilQueued(const std::string& path, DWORD milliseconds)
{
    DWORD start = GetTickCount();
    do {
        for (const std::string& queued : TakeQueue())
            if (queued == path)
                return true;
        Sleep(10);
    } while (GetTickCount() - start < milliseconds);
    return false;
}

using ReadChangesFunc = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, BOOL, DWORD, LPDWORD, LPOVERLAPPED,
                                      LPOVERLAPPED_COMPLETION_ROUTINE);
ImportHook* g_readHook = nullptr;
volatile LONG g_failReads = 0;      // nonzero: every read fails with ERROR_ACCESS_DENIED
volatile LONG g_delayNextRead = 0;  // nonzero: the next read waits for g_readRelease first
volatile LONG g_readsIssued = 0;    // reads the system accepted
HANDLE g_readRelease = nullptr;
HANDLE g_readHeld = nullptr;

BOOL WINAPI HookedReadChanges(HANDLE folder, LPVOID buffer, DWORD length, BOOL subtree, DWORD filter,
                              LPDWORD bytes, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine)
{
    if (g_failReads != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (InterlockedExchange(&g_delayNextRead, 0) != 0) {
        SetEvent(g_readHeld);
        WaitForSingleObject(g_readRelease, INFINITE);
    }
    BOOL issued = g_readHook->Original<ReadChangesFunc>()(folder, buffer, length, subtree, filter, bytes, overlapped,
                                                          routine);
    if (issued)
        InterlockedIncrement(&g_readsIssued);
    return issued;
}

// Reads that fail for a while lose the changes made meanwhile: once a read is issued again, the
// folder is looked at. The package here arrives by a rename, which no record reports, so only that
// look can find it.
TEST_F(PacketMonitorTest, PackageDroppedWhileReadsFailIsQueuedOnceReadsWorkAgain)
{
    FileTail log(ProgramFolder() + "Hostsync.log");
    CPacketMonitor* monitor = CPacketMonitor::GetInstance();
    g_paused = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_pauses = 0;
    monitor->SetPauseFunction(&RecordPause);
    g_failReads = 1;
    ImportHook hook("kernel32.dll", "ReadDirectoryChangesW", reinterpret_cast<void*>(&HookedReadChanges));
    g_readHook = &hook;
    ASSERT_TRUE(hook.Installed());

    // The pending read ends with this change; the reads after it fail.
    ASSERT_TRUE(WriteText(Unpack() + "trigger.txt", "t"));
    ASSERT_EQ(WaitForSingleObject(g_paused, 30000), WAIT_OBJECT_0);
    ASSERT_TRUE(WriteText(Unpack() + "late.part", "l"));
    ASSERT_TRUE(MoveFileA((Unpack() + "late.part").c_str(), (Unpack() + "Late.flz").c_str()));
    ASSERT_EQ(WaitForSingleObject(g_paused, 30000), WAIT_OBJECT_0);   // still failing after the drop
    // (Late records of the markers may still have been queued.)
    std::vector<std::string> early = TakeQueue();
    EXPECT_EQ(std::find(early.begin(), early.end(), Unpack() + "late.flz"), early.end());

    LONG issued = g_readsIssued;
    g_failReads = 0;
    EXPECT_TRUE(WaitUntilQueued(Unpack() + "late.flz", 10000)) << log.Text();
    EXPECT_GT(g_readsIssued, issued);
    EXPECT_EQ(testfiles::CountOf(log.Text(), "[Error][CPacketMonitor::ThreadMonitor] ReadDirectoryChangesW Fail. Code=5"),
              1u)
        << log.Text();
    EXPECT_EQ(testfiles::CountOf(log.Text(), "[Information][CPacketMonitor::ThreadMonitor] Reading again after a "
                                             "failure, scan " +
                                                 Unpack() + "."),
              1u)
        << log.Text();

    // Watching again: a later package is queued by its record, and no further look is made.
    ASSERT_TRUE(WriteText(Unpack() + "later.flz", "l"));
    EXPECT_TRUE(WaitUntilQueued(Unpack() + "later.flz", 10000));
    EXPECT_EQ(testfiles::CountOf(log.Text(), "Reading again after a failure"), 1u) << log.Text();

    StopMonitor();
    g_readHook = nullptr;
    monitor->SetPauseFunction(nullptr);
    CloseHandle(g_paused);
}

// Blocks the monitor thread in its handling of one read's records until released, so that changes
// pile up meanwhile.
using WideToMultiFunc = int(WINAPI*)(UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL);
ImportHook* g_convertHook = nullptr;
volatile LONG g_blockNextConvert = 0;
DWORD g_testThread = 0;
HANDLE g_convertHeld = nullptr;
HANDLE g_convertRelease = nullptr;

int WINAPI HookedWideToMulti(UINT page, DWORD flags, LPCWCH wide, int wideLength, LPSTR narrow, int narrowSize,
                             LPCCH fallback, LPBOOL usedFallback)
{
    if (GetCurrentThreadId() != g_testThread && InterlockedExchange(&g_blockNextConvert, 0) != 0) {
        SetEvent(g_convertHeld);
        WaitForSingleObject(g_convertRelease, INFINITE);
    }
    return g_convertHook->Original<WideToMultiFunc>()(page, flags, wide, wideLength, narrow, narrowSize, fallback,
                                                      usedFallback);
}

// More changes than one read's buffer holds pile up while the monitor thread is busy: the system
// reports the overflow instead of the records, and the loop looks at the folder.
TEST_F(PacketMonitorTest, OverflowedReadLeadsToAScanOfTheFolder)
{
    FileTail log(ProgramFolder() + "Hostsync.log");
    g_testThread = GetCurrentThreadId();
    g_convertHeld = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_convertRelease = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ImportHook hook("kernel32.dll", "WideCharToMultiByte", reinterpret_cast<void*>(&HookedWideToMulti));
    g_convertHook = &hook;
    ASSERT_TRUE(hook.Installed());
    g_blockNextConvert = 1;

    ASSERT_TRUE(WriteText(Unpack() + "trigger.txt", "t"));
    ASSERT_EQ(WaitForSingleObject(g_convertHeld, 30000), WAIT_OBJECT_0);
    // Twice the 64 KiB of one read in records of added files alone. The names fill what the path of
    // the folder leaves below MAX_PATH (up to 163 characters), so that long names make fewer files.
    ASSERT_TRUE(WriteText(Unpack() + "flood.part", "f"));
    const size_t fixedPart = std::strlen("flood0000.txt");
    const size_t room = MAX_PATH - 1 - std::min<size_t>(Unpack().size(), MAX_PATH - 1);
    const std::string padding(room > fixedPart + 8 ? std::min<size_t>(room - fixedPart, 150) : 8, 'x');
    const size_t recordBytes = 12 + 2 * (fixedPart + padding.size());
    const int files = static_cast<int>(std::max<size_t>(400, 2 * 64 * 1024 / recordBytes + 1));
    for (int i = 0; i < files; ++i)
        ASSERT_TRUE(WriteText(Unpack() + "flood" + std::to_string(i) + padding + ".txt", "f"));
    ASSERT_TRUE(MoveFileA((Unpack() + "flood.part").c_str(), (Unpack() + "Flood.flz").c_str()));
    SetEvent(g_convertRelease);

    EXPECT_TRUE(WaitUntilQueued(Unpack() + "flood.flz", 30000)) << log.Text();
    EXPECT_NE(log.Text().find("[Information][CPacketMonitor::ThreadMonitor] Folder changes lost, scan " + Unpack() + "."),
              std::string::npos)
        << log.Text();

    StopMonitor();
    g_convertHook = nullptr;
    CloseHandle(g_convertHeld);
    CloseHandle(g_convertRelease);
    EXPECT_TRUE(testfiles::RemoveTree(Unpack())) << "flood files left in " << Unpack();
}

// The tests' clean-up removes what they made wherever the build folder is: names whose full path
// passes MAX_PATH go too, and a single file as well as a folder.
TEST(PacketMonitorFiles, RemoveTreeReachesPathsPastMaxPath)
{
    const std::string top = ProgramFolder() + "deep_tree";
    ASSERT_TRUE(testfiles::RemoveTree(top));
    std::wstring wide = L"\\\\?\\";
    for (char c : top)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr));
    const std::wstring level(100, L'd');
    for (int i = 0; i < 3; ++i) {
        wide += L"\\" + level;
        ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr)) << GetLastError();
    }
    const std::wstring file = wide + L"\\" + std::wstring(100, L'f') + L".txt";
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(handle);
    ASSERT_GT(file.size(), 400u);

    EXPECT_TRUE(testfiles::RemoveTree(top + "\\"));
    EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(testfiles::Exists(top));

    const std::string single = ProgramFolder() + "single_file.txt";
    ASSERT_TRUE(WriteText(single, "s"));
    EXPECT_TRUE(testfiles::RemoveTree(single));
    EXPECT_FALSE(testfiles::Exists(single));
}

DWORD WINAPI ReleaseHeldReadLater(LPVOID)
{
    if (WaitForSingleObject(g_readHeld, 30000) == WAIT_OBJECT_0)
        Sleep(500);
    SetEvent(g_readRelease);
    return 0;
}

// The monitor stopped, and its reads going through HookedReadChanges until the test ends; each
// test sets what the hook does with them.
class PacketMonitorStart : public testing::Test {
protected:
    void SetUp() override
    {
        m_monitor->StopFolderListener();
        CreateDirectoryA(Unpack().c_str(), nullptr);
        g_readHeld = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        g_readRelease = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // Installed once the monitor is stopped: no read of an earlier monitor meets the hook.
        m_hook.emplace("kernel32.dll", "ReadDirectoryChangesW", reinterpret_cast<void*>(&HookedReadChanges));
        g_readHook = &*m_hook;
        ASSERT_TRUE(m_hook->Installed());
        g_failReads = 0;
        g_readsIssued = 0;
        g_delayNextRead = 0;
    }

    void TearDown() override
    {
        SetEvent(g_readRelease);
        m_monitor->StopFolderListener();
        g_failReads = 0;
        g_readHook = nullptr;
        m_hook.reset();
        CloseHandle(g_readHeld);
        CloseHandle(g_readRelease);
    }

    FileTail m_log{ProgramFolder() + "Hostsync.log"};
    CPacketMonitor* m_monitor = CPacketMonitor::GetInstance();
    std::optional<ImportHook> m_hook;
};

// The start returns once the monitor thread's first read is issued, so that a look at the folder
// right after the start misses nothing: every later change is reported.
TEST_F(PacketMonitorStart, StartReturnsOnceTheFirstReadIsIssued)
{
    g_delayNextRead = 1;

    // The first read is held back for a while, then let go.
    HANDLE releaser = CreateThread(nullptr, 0, &ReleaseHeldReadLater, nullptr, 0, nullptr);
    ASSERT_NE(releaser, nullptr);
    ASSERT_TRUE(m_monitor->StartFolderListener(Unpack()));
    EXPECT_EQ(g_readsIssued, 1);
    WaitForSingleObject(releaser, INFINITE);
    CloseHandle(releaser);
}

// A first read that is not issued within the bound: the start logs it and goes on; the read, once
// issued, watches as ever.
TEST_F(PacketMonitorStart, StartWaitsForTheFirstReadOnlySoLong)
{
    ASSERT_EQ(CStateWork::GetInstance()->InitWork(), 1);
    TakeQueue();
    g_delayNextRead = 1;

    DWORD start = GetTickCount();
    ASSERT_TRUE(m_monitor->StartFolderListener(Unpack()));
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 4900u);
    EXPECT_LT(elapsed, 15000u);
    EXPECT_EQ(g_readsIssued, 0);
    EXPECT_NE(m_log.Text().find("[Error][CPacketMonitor::StartFolderListener] ThreadMonitor did not start reading "
                                "within 5000 ms, go on."),
              std::string::npos)
        << m_log.Text();
    EXPECT_NE(m_log.Text().find("[Infomation][CPacketMonitor::StartFolderListener] Monitor download dir Success."),
              std::string::npos)
        << m_log.Text();

    SetEvent(g_readRelease);
    bool queued = false;
    for (int i = 0; i < 100 && !queued; ++i) {
        WriteText(Unpack() + "afterwards.flz", std::to_string(i));
        queued = WaitUntilQueued(Unpack() + "afterwards.flz", 100);
    }
    EXPECT_TRUE(queued);
    m_monitor->StopFolderListener();
    DeleteFileA((Unpack() + "afterwards.flz").c_str());
}

// A first read that fails does not hold up the start: the thread has entered its retries.
TEST_F(PacketMonitorStart, FailedFirstReadDoesNotHoldUpTheStart)
{
    g_failReads = 1;

    DWORD start = GetTickCount();
    ASSERT_TRUE(m_monitor->StartFolderListener(Unpack()));
    EXPECT_LT(GetTickCount() - start, 3000u);
    m_monitor->StopFolderListener();
    g_failReads = 0;
    EXPECT_EQ(m_log.Text().find("ThreadMonitor did not start reading"), std::string::npos) << m_log.Text();
    EXPECT_NE(m_log.Text().find("[Error][CPacketMonitor::ThreadMonitor] ReadDirectoryChangesW Fail. Code=5"),
              std::string::npos)
        << m_log.Text();
}

class MonitorEnvironment : public testing::Environment {
public:
    void SetUp() override { testfiles::EnableServiceLog(); }
};

testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new MonitorEnvironment);

} // namespace
