// Settings read per change of their file: the cached reader against every kind of edit, from
// several threads, and the channel front's CHANNEL_TYPE in the service's build. Real profile
// functions on files beside this program (a folder of its own).
#include "tools/CComMbimChannel.h"
#include "tools/CachedSettings.h"
#include "tools/ChannelFront.h"
#include "tools/IGlobalTools.h"
#include "tests/support/ImportHook.h"
#include "tests/support/ProfileReads.h"
#include "tools/tests/TestSupport.h"

#include <winternl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace TestSupport;

namespace {

const char kBefore[] = "[S]\r\nN=1\r\nT=one\r\n";
const char kAfter[] = "[S]\r\nN=2\r\nT=two\r\n"; // the same size

struct Reading {
    int number;
    std::string text;
};

Reading Read(const std::string& path)
{
    return {CachedSettings::ReadInt(path, "S", "N", -7),
            CachedSettings::ReadString(path, "S", "T", "none", 260)};
}

size_t ReadsOf(const ProfileReads& reads, const std::string& path)
{
    return static_cast<size_t>(std::count(reads.Files().begin(), reads.Files().end(), path));
}

// A file name of its own per test and case, beside this program.
std::string ProbePath(const std::string& name)
{
    return ProgramFolder() + "settings_" + name + ".ini";
}

void RemoveProbe(const std::string& path)
{
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
    DeleteFileA(path.c_str());
    DeleteFileA((path + ".new").c_str());
}

// Makes a channel through the channel front and ends it again: true when it was the serial one.
bool MadeSerial()
{
    void* object = nullptr;
    EXPECT_EQ(1, GetChannelObject(IID_IMbimChannel, &object));
    auto* channel = static_cast<IGlobalTools::IMbimChannel*>(object);
    if (channel == nullptr)
        return false;
    auto* port = dynamic_cast<CComMbimChannel*>(channel);
    if (port != nullptr)
        delete port;
    else
        channel->CloseMbimChannel(); // the MBIM channel deletes itself here
    return port != nullptr;
}

} // namespace

// Each kind of edit, made after the reader has kept the file's values and trusts them, shows at
// the very next read; in between, the settled file is not read again however often it is asked.
TEST(CachedSettings, EveryKindOfEditShowsAtTheNextRead)
{
    const FILETIME first = FileTimeOf(600);
    enum Kind { NewTime, OlderTime, SameTimeInPlace, SameTimeReplaced, Removed, Appeared };
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {
        {"new_time_same_size", NewTime},
        {"older_time_same_size", OlderTime},
        {"same_time_same_size_in_place", SameTimeInPlace},
        {"same_time_same_size_replaced", SameTimeReplaced},
        {"removed", Removed},
        {"appeared", Appeared},
    };
    for (const Case& c : cases) {
        const std::string path = ProbePath(c.name);
        RemoveProbe(path);
        if (c.kind != Appeared) {
            ASSERT_TRUE(WriteFileWithTime(path, kBefore, first));
        }
    }
    // One wait for all: from now on the reader trusts what it reads from these files.
    for (const Case& c : cases) {
        if (c.kind != Appeared) {
            ASSERT_TRUE(WaitUntilFileSettled(ProbePath(c.name)));
        }
    }

    for (const Case& c : cases) {
        const std::string path = ProbePath(c.name);
        const Reading before = Read(path);
        EXPECT_EQ(c.kind == Appeared ? -7 : 1, before.number) << c.name;
        EXPECT_EQ(c.kind == Appeared ? "none" : "one", before.text) << c.name;
        // Asked again and again, the unchanged file (or the missing one) is not read again.
        ProfileReads reads;
        ASSERT_TRUE(reads.Installed());
        for (int i = 0; i < 20; ++i) {
            const Reading again = Read(path);
            EXPECT_EQ(before.number, again.number) << c.name;
            EXPECT_EQ(before.text, again.text) << c.name;
        }
        EXPECT_EQ(0u, ReadsOf(reads, path)) << c.name;
    }

    for (const Case& c : cases) {
        const std::string path = ProbePath(c.name);
        switch (c.kind) {
        case NewTime:
            ASSERT_TRUE(WriteFileWithTime(path, kAfter, FileTimeOf(601)));
            break;
        case OlderTime:
            ASSERT_TRUE(WriteFileWithTime(path, kAfter, FileTimeOf(599)));
            break;
        case SameTimeInPlace:
            ASSERT_TRUE(RewriteInPlace(path, kAfter, first));
            break;
        case SameTimeReplaced:
            ASSERT_TRUE(ReplaceByMove(path, kAfter, first));
            break;
        case Removed:
            ASSERT_TRUE(DeleteFileA(path.c_str()));
            break;
        case Appeared:
            ASSERT_TRUE(WriteFileWithTime(path, kAfter, first));
            break;
        }
    }
    for (const Case& c : cases) {
        const std::string path = ProbePath(c.name);
        const Reading after = Read(path);
        EXPECT_EQ(c.kind == Removed ? -7 : 2, after.number) << c.name;
        EXPECT_EQ(c.kind == Removed ? "none" : "two", after.text) << c.name;
        RemoveProbe(path);
    }
}

// A value read within moments of an edit is read again at the next call, so a second edit made
// at once (which the file systems' coarse clocks may give the very same times) is seen as well.
TEST(CachedSettings, EditsInQuickSuccessionAreEachSeen)
{
    const std::string path = ProbePath("quick");
    RemoveProbe(path);
    const FILETIME stamp = FileTimeOf(700);
    const std::string contents[] = {"[S]\r\nN=1\r\n", "[S]\r\nN=2\r\n", "[S]\r\nN=3\r\n"};
    ASSERT_TRUE(WriteFileWithTime(path, contents[0], stamp));
    EXPECT_EQ(1, CachedSettings::ReadInt(path, "S", "N", -7));
    ASSERT_TRUE(RewriteInPlace(path, contents[1], stamp));
    EXPECT_EQ(2, CachedSettings::ReadInt(path, "S", "N", -7));
    ASSERT_TRUE(ReplaceByMove(path, contents[2], stamp));
    EXPECT_EQ(3, CachedSettings::ReadInt(path, "S", "N", -7));
    RemoveProbe(path);
}

// Keys, defaults and files are kept apart; a name without a full folder (which the profile
// functions would look for elsewhere) is read as the profile functions read it, every time.
TEST(CachedSettings, KeysDefaultsAndFilesAreKeptApart)
{
    const std::string a = ProbePath("apart_a");
    const std::string b = ProbePath("apart_b");
    RemoveProbe(a);
    RemoveProbe(b);
    ASSERT_TRUE(WriteFileWithTime(a, "[S]\r\nN=11\r\nM=12\r\n[R]\r\nN=13\r\n", FileTimeOf(800)));
    ASSERT_TRUE(WriteFileWithTime(b, "[S]\r\nN=21\r\n", FileTimeOf(800)));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(11, CachedSettings::ReadInt(a, "S", "N", -1));
        EXPECT_EQ(12, CachedSettings::ReadInt(a, "S", "M", -1));
        EXPECT_EQ(13, CachedSettings::ReadInt(a, "R", "N", -1));
        EXPECT_EQ(21, CachedSettings::ReadInt(b, "S", "N", -1));
        EXPECT_EQ(-1, CachedSettings::ReadInt(b, "S", "M", -1));
        EXPECT_EQ(-2, CachedSettings::ReadInt(b, "S", "M", -2));
        EXPECT_EQ("x", CachedSettings::ReadString(b, "S", "M", "x", 260));
        EXPECT_EQ("y", CachedSettings::ReadString(b, "S", "M", "y", 260));
        EXPECT_EQ("2", CachedSettings::ReadString(b, "S", "N", "", 2)); // cut as the buffer is
    }
    ProfileReads reads;
    ASSERT_TRUE(reads.Installed());
    CachedSettings::ReadInt("", "S", "N", -1);
    CachedSettings::ReadInt("settings_bare.ini", "S", "N", -1);
    CachedSettings::ReadInt("", "S", "N", -1);
    EXPECT_THAT(reads.Files(), ::testing::ElementsAre("", "settings_bare.ini", ""));
    RemoveProbe(a);
    RemoveProbe(b);
}

// Threads reading while the file is edited see the old or the new value of each key (or the
// default, while an edit holds the file), never anything else, and the last one once the edits
// stop.
TEST(CachedSettings, ThreadsReadingDuringEditsSeeWholeValues)
{
    const std::string path = ProbePath("threads");
    RemoveProbe(path);
    ASSERT_TRUE(WriteFileWithTime(path, kBefore, FileTimeOf(900)));
    std::atomic<bool> stop(false);
    std::atomic<int> wrong(0);
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const Reading r = Read(path);
                const bool number = r.number == 1 || r.number == 2 || r.number == -7;
                const bool text = r.text == "one" || r.text == "two" || r.text == "none";
                if (!number || !text)
                    ++wrong;
            }
        });
    }
    for (int i = 0; i < 40; ++i)
        RewriteInPlace(path, i % 2 ? kBefore : kAfter, FileTimeOf(900 + i % 3));
    ASSERT_TRUE(RewriteInPlace(path, kAfter, FileTimeOf(950)));
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(0, wrong.load());
    const Reading last = Read(path);
    EXPECT_EQ(2, last.number);
    EXPECT_EQ("two", last.text);
    RemoveProbe(path);
}

// The service's channel front: an edit of CHANNEL_TYPE made between two channels decides the
// second, also when it keeps the file's size and time or brings back an older time; the settled
// file is not read again for the channels in between.
TEST(ChannelFront, ChannelTypeEditTakesEffectAtTheNextChannel)
{
    const std::string ini = ProgramFolder() + "nxconfig.ini";
    const std::string serial = "[CHANNEL_CONFIG]\r\nCHANNEL_TYPE=0\r\n";
    const std::string mbim = "[CHANNEL_CONFIG]\r\nCHANNEL_TYPE=1\r\n"; // the same size
    struct Step {
        const char* edit;
        bool (*apply)(const std::string&, const std::string&, const FILETIME&);
        int minutes;
    };
    const Step steps[] = {
        {"same size, new time", WriteFileWithTime, 1001},
        {"same size, older time", WriteFileWithTime, 999},
        {"same size and time, in place", RewriteInPlace, 999},
        {"same size and time, replaced", ReplaceByMove, 999},
    };
    RemoveProbe(ini);
    ASSERT_TRUE(WriteFileWithTime(ini, mbim, FileTimeOf(1000)));
    bool serialNow = false;
    for (const Step& step : steps) {
        ASSERT_TRUE(WaitUntilFileSettled(ini));
        {
            ProfileReads reads;
            ASSERT_TRUE(reads.Installed());
            // The first channel may still read what was read within moments of the last edit.
            EXPECT_EQ(serialNow, MadeSerial()) << "before: " << step.edit;
            const size_t first = ReadsOf(reads, ini);
            EXPECT_EQ(serialNow, MadeSerial()) << "before, again: " << step.edit;
            EXPECT_EQ(serialNow, MadeSerial()) << "before, once more: " << step.edit;
            EXPECT_EQ(first, ReadsOf(reads, ini)) << "settled file read again: " << step.edit;
        }
        serialNow = !serialNow;
        ASSERT_TRUE(step.apply(ini, serialNow ? serial : mbim, FileTimeOf(step.minutes)));
        EXPECT_EQ(serialNow, MadeSerial()) << step.edit;
    }
    // Gone: the default, the MBIM channel.
    ASSERT_TRUE(DeleteFileA(ini.c_str()));
    EXPECT_FALSE(MadeSerial());
    RemoveProbe(ini);
}

namespace {

// Another program's hold of a file against reading, as the tests make it from this process.
struct Hold {
    const char* name;
    DWORD share;  // the holder's sharing
};

const Hold kHolds[] = {
    {"nothing shared", 0},
    {"writing shared only", FILE_SHARE_WRITE},
};

class FileHolder {
public:
    FileHolder(const std::string& path, const Hold& hold)
        : file_(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, hold.share, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~FileHolder()
    {
        if (file_ != INVALID_HANDLE_VALUE)
            CloseHandle(file_);
    }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;
    bool Holds() const { return file_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE file_;
};

} // namespace

// A value read again while another program holds its file against reading is not kept: once the
// holder lets go of the unchanged file, the next read gives the file's value.
TEST(CachedSettings, AReadRefusedByAHolderIsNotKept)
{
    for (const Hold& hold : kHolds) {
        const std::string path = ProbePath("held");
        RemoveProbe(path);
        ASSERT_TRUE(WriteFileWithTime(path, kBefore, FileTimeOf(1100)));
        EXPECT_EQ(1, Read(path).number) << hold.name;
        ASSERT_TRUE(WriteFileWithTime(path, kAfter, FileTimeOf(1101)));
        // Settled: a value read now would be trusted until the file changes.
        ASSERT_TRUE(WaitUntilFileSettled(path)) << hold.name;
        {
            FileHolder holder(path, hold);
            ASSERT_TRUE(holder.Holds()) << hold.name << ": " << GetLastError();
            Read(path);
        }
        const Reading after = Read(path);
        EXPECT_EQ(2, after.number) << hold.name;
        EXPECT_EQ("two", after.text) << hold.name;
        RemoveProbe(path);
    }
}

// The service's "nxconfig.ini" held by another program when the level, the log folder and the
// channel type are read again after an edit: once the holder lets go, the next record and the next
// channel follow the file, which has not changed since.
TEST(ChannelFront, SettingsReadWhileAnotherProgramHoldsTheFileAreReadAgain)
{
    const std::string ini = ProgramFolder() + "nxconfig.ini";
    const std::string folder = "HsSettingsHeld_" + std::to_string(GetCurrentProcessId());
    const std::string logFile = CommonAppData() + "\\" + folder + "\\logs\\" + ProgramName() + ".log";
    const std::string quiet = "[BASE_CONFIG]\r\nLOG_LV=-1\r\n[CHANNEL_CONFIG]\r\nCHANNEL_TYPE=1\r\n";
    const std::string loud = "[BASE_CONFIG]\r\nLOG_LV=2\r\nLOG_PATH=" + folder +
                             "\r\n[CHANNEL_CONFIG]\r\nCHANNEL_TYPE=0\r\n";
    void* object = nullptr;
    ASSERT_EQ(1, GetToolObject(IID_ILog, &object));
    auto* log = static_cast<IGlobalTools::ILog*>(object);

    for (const Hold& hold : kHolds) {
        RemoveProbe(ini);
        DeleteFileA(logFile.c_str());
        ASSERT_TRUE(WriteFileWithTime(ini, quiet, FileTimeOf(1200)));
        log->WriteLog(0, "not written");
        EXPECT_FALSE(MadeSerial()) << hold.name;
        ASSERT_TRUE(WriteFileWithTime(ini, loud, FileTimeOf(1201)));
        ASSERT_TRUE(WaitUntilFileSettled(ini)) << hold.name;
        {
            FileHolder holder(ini, hold);
            ASSERT_TRUE(holder.Holds()) << hold.name << ": " << GetLastError();
            log->WriteLog(0, "while held");
            MadeSerial();
        }
        log->WriteLog(0, "after the hold");
        EXPECT_TRUE(MadeSerial()) << hold.name;
        bool complete = false;
        const std::vector<std::string> lines = SplitCrlfLines(ReadWholeFile(logFile), &complete);
        ASSERT_FALSE(lines.empty()) << hold.name << ": no record in " << logFile;
        EXPECT_NE(std::string::npos, lines.back().find(" : after the hold")) << hold.name;
    }
    log->Release();
    RemoveProbe(ini);
    DeleteFileA(logFile.c_str());
    RemoveDirectoryA((CommonAppData() + "\\" + folder + "\\logs").c_str());
    RemoveDirectoryA((CommonAppData() + "\\" + folder).c_str());
}

namespace {

// A file system whose clock steps coarsely, as this program's file-attribute queries and clock
// see it while armed: every time of the watched file reads as `fileTime` (its size and
// attributes stay real), and the system clock reads `now`.
struct CoarseClock {
    std::atomic<bool> armed{false};
    std::wstring fileName;  // the end of the watched file's native name
    LONGLONG fileTime = 0;
    LONGLONG now = 0;
};
CoarseClock g_coarse;

using QueryAttributes = NTSTATUS(NTAPI*)(POBJECT_ATTRIBUTES, PFILE_NETWORK_OPEN_INFORMATION);
const auto g_realQuery = reinterpret_cast<QueryAttributes>(reinterpret_cast<void*>(
    GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryFullAttributesFile")));
const auto g_realSystemTime = reinterpret_cast<decltype(&GetSystemTimeAsFileTime)>(
    reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimeAsFileTime")));

NTSTATUS NTAPI QueryCoarse(POBJECT_ATTRIBUTES attributes, PFILE_NETWORK_OPEN_INFORMATION information)
{
    const NTSTATUS status = g_realQuery(attributes, information);
    if (status < 0 || !g_coarse.armed.load() || attributes == nullptr ||
        attributes->ObjectName == nullptr || information == nullptr)
        return status;
    const std::wstring name(attributes->ObjectName->Buffer,
                            attributes->ObjectName->Length / sizeof(wchar_t));
    const std::wstring& end = g_coarse.fileName;
    if (name.size() >= end.size() && _wcsicmp(name.c_str() + name.size() - end.size(), end.c_str()) == 0) {
        information->CreationTime.QuadPart = g_coarse.fileTime;
        information->LastAccessTime.QuadPart = g_coarse.fileTime;
        information->LastWriteTime.QuadPart = g_coarse.fileTime;
        information->ChangeTime.QuadPart = g_coarse.fileTime;
    }
    return status;
}

void WINAPI SystemTimeCoarse(LPFILETIME now)
{
    if (!g_coarse.armed.load()) {
        g_realSystemTime(now);
        return;
    }
    now->dwLowDateTime = static_cast<DWORD>(g_coarse.now);
    now->dwHighDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(g_coarse.now) >> 32);
}

} // namespace

// On a file system whose clock steps by two seconds, two edits made within one step leave the
// file with the same times and size. A value read while the file's time lies less than two
// seconds back is read again at the next call, so the second edit is seen; once it lies two
// seconds back, no later edit can share its step, and the value is kept.
TEST(CachedSettings, AValueReadWithinTwoSecondsOfAChangeIsReadAgain)
{
    const std::string path = ProbePath("coarse");
    RemoveProbe(path);
    ImportHook query("ntdll.dll", "NtQueryFullAttributesFile", reinterpret_cast<void*>(&QueryCoarse));
    ImportHook clock("kernel32.dll", "GetSystemTimeAsFileTime",
                     reinterpret_cast<void*>(&SystemTimeCoarse));
    ASSERT_TRUE(query.Installed());
    ASSERT_TRUE(clock.Installed());
    const LONGLONG second = 10000000;
    const FILETIME stamp = FileTimeOf(1300);
    g_coarse.fileName = L"\\settings_coarse.ini";
    g_coarse.fileTime = (static_cast<LONGLONG>(stamp.dwHighDateTime) << 32) | stamp.dwLowDateTime;
    g_coarse.now = g_coarse.fileTime + second;
    g_coarse.armed = true;

    ASSERT_TRUE(WriteFileWithTime(path, kBefore, stamp));
    EXPECT_EQ(1, CachedSettings::ReadInt(path, "S", "N", -7));
    // The second edit within the same step of the file's clock.
    ASSERT_TRUE(RewriteInPlace(path, kAfter, stamp));
    EXPECT_EQ(2, CachedSettings::ReadInt(path, "S", "N", -7))
        << "an edit within two seconds of the value's read was not seen";

    // Two seconds after the file's time: read once more, then kept.
    g_coarse.now = g_coarse.fileTime + 2 * second;
    {
        ProfileReads reads;
        ASSERT_TRUE(reads.Installed());
        EXPECT_EQ(2, CachedSettings::ReadInt(path, "S", "N", -7));
        EXPECT_EQ(2, CachedSettings::ReadInt(path, "S", "N", -7));
        EXPECT_EQ(2, CachedSettings::ReadInt(path, "S", "N", -7));
        EXPECT_EQ(1u, ReadsOf(reads, path)) << "reads of the file once its time lay two seconds back";
    }
    g_coarse.armed = false;
    RemoveProbe(path);
}
