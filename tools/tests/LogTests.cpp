// The loggers end to end: real profile functions on "nxconfig.ini" beside this program, real files
// under the common application-data folder.
#include "tools/IGlobalTools.h"
#include "tools/LogFileHelper.h"
#include "tools/UniqueHandle.h"
#include "tests/support/ImportHook.h"
#include "tests/support/LongModulePath.h"
#include "tests/support/ProcessStart.h"
#include "tests/support/ProfileReads.h"
#include "tools/tests/TestSupport.h"

#include <aclapi.h>
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace TestSupport;

namespace {

const char kRecordPattern[] =
    R"(\[(\d+)\] \[(\d+)\] (\d\d)-(\d\d) (\d\d):(\d\d):(\d\d):(\d\d\d) : )";

using LogExPtr = Owned<IGlobalTools::ILogEx>;
using LogPtr = Owned<IGlobalTools::ILog>;

LogExPtr MakeLogEx()
{
    return FromFactory<IGlobalTools::ILogEx>(IID_ILogEx);
}

LogPtr SharedLog()
{
    return FromFactory<IGlobalTools::ILog>(IID_ILog);
}

std::string Config(const std::string& lines)
{
    return "[BASE_CONFIG]\r\n" + lines;
}

std::string Unique(const char* stem)
{
    return std::string(stem) + "_" + std::to_string(GetCurrentProcessId());
}

// Removes a log file and the "logs" folder and LOG_PATH folder above it.
void RemoveLogTree(const std::string& folderName)
{
    std::string root = CommonAppData() + "\\" + folderName;
    std::string logs = root + "\\logs";
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((logs + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((logs + "\\" + found.cFileName).c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(logs.c_str());
    RemoveDirectoryA(root.c_str());
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logFile_ = ProgramFolder() + "tools_log_tests_record.log";
        DeleteFileA(logFile_.c_str());
    }
    void TearDown() override
    {
        RemoveNxConfig();
        DeleteFileA(logFile_.c_str());
    }

    std::vector<std::string> Lines()
    {
        bool complete = false;
        std::vector<std::string> lines = SplitCrlfLines(ReadWholeFile(logFile_), &complete);
        EXPECT_TRUE(complete);
        return lines;
    }

    void ExpectWritersLoseNoRecord(int writers, int records, int lossAllowed = 0);

    std::string logFile_;
};

// The message part of a record line; fails the test when the header does not match. Only the
// header goes through the pattern (the library's regex recurses per character).
std::string MessageOf(const std::string& line)
{
    size_t end = line.find(" : ");
    std::smatch match;
    std::string header = end == std::string::npos ? line.substr(0, 80) : line.substr(0, end + 3);
    if (!std::regex_match(header, match, std::regex(kRecordPattern))) {
        ADD_FAILURE() << "not a record: " << line.substr(0, 200);
        return std::string();
    }
    return line.substr(end + 3);
}

} // namespace

TEST_F(LoggerTest, LevelThresholdFollowsLogLv)
{
    // Both loggers: the owned one with its own file, the shared one at its computed path.
    std::string folder = Unique("HsToolsLevels");
    std::string logPath = "LOG_PATH=" + folder + "\r\n";
    std::string computed = CommonAppData() + "\\" + folder + "\\logs\\" + ProgramName() + ".log";
    std::string computedByDefault =
        CommonAppData() + "\\Nembrix R450 Driver Package\\logs\\" + ProgramName() + ".log";
    struct Case {
        const char* name;
        bool present;
        std::string content;
        int threshold;
    };
    const Case cases[] = {
        {"no file", false, "", -1},
        {"no key", true, Config(logPath), -1},
        {"-1", true, Config("LOG_LV=-1\r\n" + logPath), -1},
        {"0", true, Config("LOG_LV=0\r\n" + logPath), 0},
        {"2", true, Config("LOG_LV=2\r\n" + logPath), 2},
        {"not a number", true, Config("LOG_LV=high\r\n" + logPath), 0},
    };
    LogExPtr owned = MakeLogEx();
    owned->SetLogFile(logFile_.c_str());
    LogPtr shared = SharedLog();
    for (const Case& c : cases) {
        WriteNxConfig(c.content, c.present);
        const std::string& sharedFile = c.present ? computed : computedByDefault;
        for (int level = 0; level <= 2; ++level) {
            DeleteFileA(logFile_.c_str());
            DeleteFileA(sharedFile.c_str());
            EXPECT_EQ(level, owned->WriteLog(level, "level %d", level));
            EXPECT_EQ(level, shared->WriteLog(level, "level %d", level));
            EXPECT_EQ(level <= c.threshold, FileExists(logFile_))
                << "owned, LOG_LV " << c.name << ", level " << level;
            EXPECT_EQ(level <= c.threshold, FileExists(sharedFile))
                << "shared, LOG_LV " << c.name << ", level " << level;
        }
    }
    RemoveLogTree(folder);
}

TEST_F(LoggerTest, ChangedLogLvTakesEffectAtTheNextRecord)
{
    LogExPtr log = MakeLogEx();
    log->SetLogFile(logFile_.c_str());

    WriteNxConfig(Config("LOG_LV=0\r\n"));
    log->WriteLog(2, "suppressed");
    WriteNxConfig(Config("LOG_LV=2\r\n"));
    log->WriteLog(2, "written");
    WriteNxConfig(Config("LOG_LV=-1\r\n"));
    log->WriteLog(0, "suppressed again");
    WritePrivateProfileStringA("BASE_CONFIG", "LOG_LV", "1",
                               (ProgramFolder() + "nxconfig.ini").c_str());
    log->WriteLog(2, "suppressed at 1");
    log->WriteLog(1, "written at 1");

    std::vector<std::string> lines = Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("written", MessageOf(lines[0]));
    EXPECT_EQ("written at 1", MessageOf(lines[1]));
}

// The level and the log folder change between two records through every kind of edit, each made
// once the loggers have read the file and trust what they read: the very next record follows the
// edit, also when the edit keeps the file's size, brings back an older time, or keeps both size
// and time. In between, records do not read the settled file again.
TEST_F(LoggerTest, EditsOfLevelAndFolderTakeEffectAtTheNextRecord)
{
    const std::string ini = ProgramFolder() + "nxconfig.ini";
    // Two states of the same size: level 0 into folder A, level 2 into folder B.
    const std::string folderA = Unique("HsEditA");
    const std::string folderB = Unique("HsEditB");
    const std::string quiet = Config("LOG_LV=0\r\nLOG_PATH=" + folderA + "\r\n");
    const std::string verbose = Config("LOG_LV=2\r\nLOG_PATH=" + folderB + "\r\n");
    ASSERT_EQ(quiet.size(), verbose.size());
    auto sharedFile = [](const std::string& folder) {
        return CommonAppData() + "\\" + folder + "\\logs\\" + ProgramName() + ".log";
    };
    struct Step {
        const char* edit;
        bool (*apply)(const std::string&, const std::string&, const FILETIME&);
        int minutes;
    };
    const Step steps[] = {
        {"same size, new time", WriteFileWithTime, 2001},
        {"same size, older time", WriteFileWithTime, 1999},
        {"same size and time, in place", RewriteInPlace, 1999},
        {"same size and time, replaced", ReplaceByMove, 1999},
    };

    LogExPtr owned = MakeLogEx();
    owned->SetLogFile(logFile_.c_str());
    LogPtr shared = SharedLog();
    RemoveNxConfig();
    ASSERT_TRUE(WriteFileWithTime(ini, quiet, FileTimeOf(2000)));
    bool verboseNow = false;
    size_t ownedLines = 0;
    size_t sharedLines[2] = {0, 0};
    // One level-2 record through the owned logger and one level-0 record through the shared one;
    // checks what each wrote.
    auto record = [&](const std::string& when) {
        owned->WriteLog(2, "owned %s", when.c_str());
        shared->WriteLog(0, "shared %s", when.c_str());
        if (verboseNow)
            ++ownedLines;
        ++sharedLines[verboseNow ? 1 : 0];
        bool complete = false;
        EXPECT_EQ(ownedLines, SplitCrlfLines(ReadWholeFile(logFile_), &complete).size()) << when;
        EXPECT_EQ(sharedLines[0], SplitCrlfLines(ReadWholeFile(sharedFile(folderA)), &complete).size())
            << when;
        EXPECT_EQ(sharedLines[1], SplitCrlfLines(ReadWholeFile(sharedFile(folderB)), &complete).size())
            << when;
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(WaitUntilFileSettled(ini));
        {
            ProfileReads reads;
            ASSERT_TRUE(reads.Installed());
            record(std::string("before: ") + step.edit);
            const size_t first = reads.Files().size();
            record(std::string("before, again: ") + step.edit);
            record(std::string("before, once more: ") + step.edit);
            EXPECT_EQ(first, reads.Files().size()) << "settled file read again: " << step.edit;
        }
        verboseNow = !verboseNow;
        ASSERT_TRUE(step.apply(ini, verboseNow ? verbose : quiet, FileTimeOf(step.minutes)));
        record(std::string("after: ") + step.edit);
    }
    RemoveNxConfig();
    RemoveLogTree(folderA);
    RemoveLogTree(folderB);
}

TEST_F(LoggerTest, RecordCarriesProcessThreadLocalTimeAndCrlf)
{
    WriteNxConfig(Config("LOG_LV=2\r\n"));
    LogExPtr log = MakeLogEx();
    log->SetLogFile(logFile_.c_str());

    DWORD mainThread = GetCurrentThreadId();
    log->WriteLog(0, "value %d and %s", 42, "text");
    DWORD otherThread = 0;
    std::thread([&] {
        otherThread = GetCurrentThreadId();
        log->WriteLog(2, "from another thread");
    }).join();

    std::string bytes = ReadWholeFile(logFile_);
    std::regex record(std::string("^") + kRecordPattern + "(value 42 and text)\r\n" +
                      kRecordPattern + "(from another thread)\r\n$");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(bytes, match, record)) << bytes;
    EXPECT_EQ(std::to_string(GetCurrentProcessId()), match[1].str());
    EXPECT_EQ(std::to_string(mainThread), match[2].str());
    EXPECT_EQ(std::to_string(GetCurrentProcessId()), match[10].str());
    EXPECT_EQ(std::to_string(otherThread), match[11].str());

    SYSTEMTIME now;
    GetLocalTime(&now);
    int month = std::stoi(match[3].str()), day = std::stoi(match[4].str());
    EXPECT_TRUE(month >= 1 && month <= 12);
    EXPECT_TRUE(day >= 1 && day <= 31);
    EXPECT_LT(std::stoi(match[5].str()), 24);
    EXPECT_LT(std::stoi(match[6].str()), 60);
    EXPECT_LT(std::stoi(match[7].str()), 60);
    if (now.wHour != 0 || now.wMinute != 0) {  // not across midnight
        EXPECT_TRUE(month == now.wMonth && day == now.wDay);
    }
}

TEST_F(LoggerTest, MessageIsWrittenUnchangedAndCutWhenTooLong)
{
    WriteNxConfig(Config("LOG_LV=2\r\n"));
    LogExPtr log = MakeLogEx();
    log->SetLogFile(logFile_.c_str());

    log->WriteLog(0, "reply: %s", "+CSQ: 20%d,%s 100% %n");
    std::string exact(16383, 'e');
    log->WriteLog(0, "%s", exact.c_str());
    std::string tooLong = std::string(16000, 'a') + std::string(4000, 'b');
    log->WriteLog(0, "%s", tooLong.c_str());
    log->WriteLog(0, "still working %d", 7);

    std::vector<std::string> lines = Lines();
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("reply: +CSQ: 20%d,%s 100% %n", MessageOf(lines[0]));
    EXPECT_EQ(exact, MessageOf(lines[1]));
    EXPECT_EQ(tooLong.substr(0, 16383), MessageOf(lines[2]));
    EXPECT_EQ("still working 7", MessageOf(lines[3]));
}

TEST_F(LoggerTest, PathIsComputedUnderCommonAppDataWithLogPath)
{
    std::string folder = Unique("HsToolsLogPath");
    std::string missing = Unique("HsToolsMissingParent") + "\\below";
    std::string logs = CommonAppData() + "\\" + folder + "\\logs\\";
    WriteNxConfig(Config("LOG_LV=2\r\nLOG_PATH=" + folder + "\r\n"));

    // The shared logger computes its path at every record; a path set by hand is replaced.
    LogPtr shared = SharedLog();
    std::string byHand = ProgramFolder() + "tools_log_tests_by_hand.log";
    shared->SetLogFile(byHand.c_str());
    shared->WriteLog(0, "shared record");
    // An owned logger computes its own "Ex" file until it is given one.
    LogExPtr owned = MakeLogEx();
    owned->WriteLog(0, "owned record");

    std::string sharedFile = logs + ProgramName() + ".log";
    std::string ownedFile = logs + ProgramName() + "Ex.log";
    EXPECT_FALSE(FileExists(byHand));
    bool complete = false;
    std::vector<std::string> lines = SplitCrlfLines(ReadWholeFile(sharedFile), &complete);
    ASSERT_EQ(1u, lines.size()) << sharedFile;
    EXPECT_EQ("shared record", MessageOf(lines[0]));
    lines = SplitCrlfLines(ReadWholeFile(ownedFile), &complete);
    ASSERT_EQ(1u, lines.size()) << ownedFile;
    EXPECT_EQ("owned record", MessageOf(lines[0]));

    // A LOG_PATH folder whose parent is missing cannot be made: the previous path stays.
    WriteNxConfig(Config("LOG_LV=2\r\nLOG_PATH=" + missing + "\r\n"));
    shared->WriteLog(0, "previous path kept");
    lines = SplitCrlfLines(ReadWholeFile(sharedFile), &complete);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("previous path kept", MessageOf(lines[1]));
    EXPECT_FALSE(FolderExists(CommonAppData() + "\\" + missing));

    RemoveLogTree(folder);
}

TEST_F(LoggerTest, HostileLogPathFallsBackToTheDefaultFolder)
{
    std::string common = CommonAppData();
    std::string above = common.substr(0, common.rfind('\\'));
    std::string escape = Unique("HsToolsEscape");
    std::string defaultFile =
        common + "\\Nembrix R450 Driver Package\\logs\\" + ProgramName() + ".log";
    const std::string hostile[] = {
        "..\\" + escape,
        "..",
        "Inner\\..\\..\\" + escape,
        above + "\\" + escape,
        "C:" + escape,
        "\\" + escape,
        "/" + escape,
        "\\\\localhost\\C$\\" + escape,
        "...",
        "",
    };
    LogPtr shared = SharedLog();
    for (const std::string& value : hostile) {
        WriteNxConfig(Config("LOG_LV=2\r\nLOG_PATH=" + value + "\r\n"));
        DeleteFileA(defaultFile.c_str());
        shared->WriteLog(0, "hostile %s", value.c_str());
        bool complete = false;
        std::vector<std::string> lines = SplitCrlfLines(ReadWholeFile(defaultFile), &complete);
        ASSERT_EQ(1u, lines.size()) << "LOG_PATH=" << value;
        EXPECT_EQ("hostile " + value, MessageOf(lines[0]));
    }
    EXPECT_FALSE(FolderExists(above + "\\" + escape));
    EXPECT_FALSE(FolderExists(common + "\\" + escape));
    DeleteFileA(defaultFile.c_str());
}

TEST_F(LoggerTest, EightThreadsThroughTheSharedLoggerLeaveWholeLines)
{
    std::string folder = Unique("HsToolsThreads");
    WriteNxConfig(Config("LOG_LV=2\r\nLOG_PATH=" + folder + "\r\n"));
    const int threads = 8, perThread = 150;
    const std::string padding(300, 'p');

    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            LogPtr shared = SharedLog();
            for (int i = 0; i < perThread; ++i)
                shared->WriteLog(i % 3, "thread %d line %d %s", t, i, padding.c_str());
        });
    }
    for (std::thread& writer : writers)
        writer.join();

    std::string file = CommonAppData() + "\\" + folder + "\\logs\\" + ProgramName() + ".log";
    bool complete = false;
    std::vector<std::string> lines = SplitCrlfLines(ReadWholeFile(file), &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(static_cast<size_t>(threads * perThread), lines.size());
    std::set<std::pair<int, int>> seen;
    for (const std::string& line : lines) {
        std::string text = MessageOf(line);
        int t = -1, i = -1, consumed = 0;
        ASSERT_EQ(2, std::sscanf(text.c_str(), "thread %d line %d %n", &t, &i, &consumed))
            << line.substr(0, 120);
        EXPECT_EQ(padding, text.substr(consumed)) << line.substr(0, 120);
        seen.insert({t, i});
    }
    EXPECT_EQ(static_cast<size_t>(threads * perThread), seen.size());
    RemoveLogTree(folder);
}

// Writers in other processes write `records` records each into one log at the same time: every
// record of each is kept, whole (or all but `lossAllowed` of each writer's records).
void LoggerTest::ExpectWritersLoseNoRecord(int writers, int records, int lossAllowed)
{
    WriteNxConfig(Config("LOG_LV=2\r\n"));
    const std::string ready = Unique("HsLogWritersReady"), goName = Unique("HsLogWritersGo");
    HANDLE readySemaphore = CreateSemaphoreA(nullptr, 0, writers, ready.c_str());
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, goName.c_str());
    ASSERT_NE(nullptr, readySemaphore);
    ASSERT_NE(nullptr, go);

    std::vector<HANDLE> processes;
    for (int w = 0; w < writers; ++w) {
        const std::string command = "\"" + ProgramFolder() + "tools_log_writer.exe\" \"" + logFile_ +
                                    "\" " + std::to_string(records) + " " + ready + " " + goName;
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(hstest::StartProcess(nullptr, command, FALSE, 0, nullptr, nullptr, &startup,
                                         &process))
            << command << ": " << GetLastError();
        CloseHandle(process.hThread);
        processes.push_back(process.hProcess);
    }
    // All hold their logger before any writes.
    for (int w = 0; w < writers; ++w)
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(readySemaphore, 60000));
    SetEvent(go);
    std::set<int> ids;
    for (HANDLE process : processes) {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 240000));
        DWORD code = 99;
        GetExitCodeProcess(process, &code);
        EXPECT_EQ(0u, code);
        ids.insert(static_cast<int>(GetProcessId(process)));
        CloseHandle(process);
    }
    CloseHandle(go);
    CloseHandle(readySemaphore);

    std::map<int, std::set<int>> kept;
    for (const std::string& line : Lines()) {
        int process = -1, n = -1;
        ASSERT_EQ(2, std::sscanf(MessageOf(line).c_str(), "writer %d record %d", &process, &n))
            << line.substr(0, 120);
        kept[process].insert(n);
    }
    ASSERT_EQ(ids.size(), kept.size());
    for (const auto& [process, numbers] : kept) {
        EXPECT_EQ(1u, ids.count(process));
        EXPECT_LE(numbers.size(), static_cast<size_t>(records)) << "writer " << process;
        EXPECT_GE(numbers.size(), static_cast<size_t>(records - lossAllowed)) << "writer " << process;
    }
}

// Each record opens the file shared for reading only, so a writer in another process would be
// refused while one record is being written: the writers take turns, waiting for each other as
// long as a busy machine needs, and no record is lost.
TEST_F(LoggerTest, TwoProcessesWritingOneLogLoseNoRecord)
{
    ExpectWritersLoseNoRecord(2, 2000);
}

TEST_F(LoggerTest, ThreeProcessesWritingOneLogLoseNoRecord)
{
    ExpectWritersLoseNoRecord(3, 2000);
}

namespace {

// The hooks of the turn tests; each counts or acts only on the thread it is armed for.
struct TurnHooks {
    std::atomic<DWORD> sleepThread{0};
    std::atomic<int> sleeps{0};
    // The first wait on `waitThread` (a record's only wait: the one for its turn) sets `atTurn`
    // before it waits.
    std::atomic<DWORD> waitThread{0};
    HANDLE atTurn = nullptr;
    // While set, each tick count read on that thread lies `clockStep` milliseconds after the one
    // before: with a second, a refused open is tried again only once; with a millisecond, the
    // open's retry still ends while the writer's other waits of seconds never come by themselves.
    std::atomic<DWORD> fastClockThread{0};
    std::atomic<ULONGLONG> clockStep{1000};
    std::atomic<ULONGLONG> clock{0};
    // When set, the first pause of `sleepThread` (a refused open about to be tried again) ends
    // this hold first, as a writer that finishes its record would.
    std::atomic<class FileHold*> letOnSleep{nullptr};
};
TurnHooks g_turn;

const auto g_realSleep = reinterpret_cast<decltype(&Sleep)>(
    reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "Sleep")));
const auto g_realWait = reinterpret_cast<decltype(&WaitForSingleObject)>(reinterpret_cast<void*>(
    GetProcAddress(GetModuleHandleA("kernel32.dll"), "WaitForSingleObject")));

void LetHold(FileHold* hold);

void WINAPI SleepCounted(DWORD ms)
{
    if (GetCurrentThreadId() == g_turn.sleepThread.load()) {
        ++g_turn.sleeps;
        if (FileHold* hold = g_turn.letOnSleep.exchange(nullptr))
            LetHold(hold);
    }
    g_realSleep(ms);
}

DWORD WINAPI WaitWatched(HANDLE object, DWORD ms)
{
    DWORD self = GetCurrentThreadId();
    if (g_turn.waitThread.compare_exchange_strong(self, 0))
        SetEvent(g_turn.atTurn);
    return g_realWait(object, ms);
}

const auto g_realTickCount = reinterpret_cast<decltype(&GetTickCount64)>(reinterpret_cast<void*>(
    GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount64")));

ULONGLONG WINAPI TickCountFast()
{
    if (GetCurrentThreadId() == g_turn.fastClockThread.load())
        return g_turn.clock += g_turn.clockStep.load();
    return g_realTickCount();
}

// A file held open by this process as another program would hold it: the logger's open, which
// shares reading only, is refused while it lasts.
class FileHold {
public:
    FileHold(const std::string& path, DWORD share)
        : handle_(CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~FileHold() { Let(); }
    bool Held() const { return handle_ != INVALID_HANDLE_VALUE; }
    void Let()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

void LetHold(FileHold* hold)
{
    hold->Let();
}

} // namespace

// Another program holds the log denying writes while records are written through two loggers of
// this process: the first record tries again for a moment and is dropped, every later one is
// dropped at once without a pause, and the first record written once the hold has ended is
// preceded by one line telling how many were dropped.
TEST_F(LoggerTest, ALogHeldByAnotherProgramCostsOneWaitAndTheDropsAreTold)
{
    ImportHook sleepHook("kernel32.dll", "Sleep", reinterpret_cast<void*>(&SleepCounted));
    ASSERT_TRUE(sleepHook.Installed());
    WriteNxConfig(Config("LOG_LV=2\r\n"));
    struct Case {
        const char* holder;
        DWORD share;
    };
    const Case cases[] = {{"reading shared", FILE_SHARE_READ}, {"nothing shared", 0}};
    for (const Case& c : cases) {
        DeleteFileA(logFile_.c_str());
        LogExPtr first = MakeLogEx();
        LogExPtr second = MakeLogEx();
        first->SetLogFile(logFile_.c_str());
        second->SetLogFile(logFile_.c_str());
        first->WriteLog(0, "before the hold");
        const int dropped = 20;
        {
            FileHold hold(logFile_, c.share);
            ASSERT_TRUE(hold.Held()) << c.holder;
            g_turn.sleeps = 0;
            g_turn.sleepThread = GetCurrentThreadId();
            first->WriteLog(0, "held 0");
            const int firstSleeps = g_turn.sleeps.load();
            for (int n = 1; n < dropped; ++n)
                (n % 2 ? second : first)->WriteLog(0, "held %d", n);
            g_turn.sleepThread = 0;
            EXPECT_EQ(firstSleeps, g_turn.sleeps.load())
                << c.holder << ": records after the first paused while the log was held";
        }
        second->WriteLog(0, "after the hold");
        first->WriteLog(0, "once more");

        std::vector<std::string> lines = Lines();
        std::vector<std::string> messages;
        for (const std::string& line : lines)
            messages.push_back(MessageOf(line));
        EXPECT_THAT(messages,
                    ::testing::ElementsAre(
                        "before the hold",
                        std::to_string(dropped) +
                            " records dropped while another program held the log file",
                        "after the hold", "once more"))
            << c.holder;
    }
}

// A writer of this system that holds its turn (and the file) for as long as it likes makes the
// others wait, not drop: here the open's short retry is cut to one attempt, and the record still
// comes once the turn is given back. A turn abandoned by a writer that ended while holding it is
// taken and given back like any other.
TEST_F(LoggerTest, WritersWaitForTheirTurnAndAnAbandonedTurnIsTaken)
{
    WriteNxConfig(Config("LOG_LV=2\r\n"));
    LogExPtr log = MakeLogEx();
    log->SetLogFile(logFile_.c_str());
    log->WriteLog(0, "first");
    const std::string name = LogFileHelper::TurnName(logFile_);
    HANDLE turn = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
    ASSERT_NE(nullptr, turn) << name << ": " << GetLastError();

    ImportHook waitHook("kernel32.dll", "WaitForSingleObject", reinterpret_cast<void*>(&WaitWatched));
    ImportHook clockHook("kernel32.dll", "GetTickCount64", reinterpret_cast<void*>(&TickCountFast));
    ASSERT_TRUE(waitHook.Installed());
    ASSERT_TRUE(clockHook.Installed());
    g_turn.atTurn = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    // Another writer's record under way: its turn taken, the file open for writing.
    ASSERT_EQ(WAIT_OBJECT_0, g_realWait(turn, 60000));
    auto writerFile = std::make_unique<FileHold>(logFile_, FILE_SHARE_READ);
    ASSERT_TRUE(writerFile->Held());
    HANDLE written = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread waiting([&] {
        g_turn.fastClockThread = GetCurrentThreadId();
        g_turn.waitThread = GetCurrentThreadId();
        log->WriteLog(0, "waited for its turn");
        g_turn.fastClockThread = 0;
        SetEvent(written);
    });
    const HANDLE either[2] = {g_turn.atTurn, written};
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, either, FALSE, 60000))
        << "the record did not wait for its turn";
    writerFile.reset();
    ReleaseMutex(turn);
    waiting.join();
    CloseHandle(written);

    // A writer that ends holding the turn leaves it abandoned: the next record takes it, and
    // gives it back.
    std::thread([&] { g_realWait(turn, 60000); }).join();
    log->WriteLog(0, "after an abandoned turn");
    std::atomic<DWORD> taken{WAIT_FAILED};
    std::thread([&] {
        taken = g_realWait(turn, 0);
        if (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED)
            ReleaseMutex(turn);
    }).join();
    EXPECT_TRUE(taken == WAIT_OBJECT_0) << "the turn was not given back: " << taken.load();
    CloseHandle(g_turn.atTurn);
    CloseHandle(turn);

    std::vector<std::string> messages;
    for (const std::string& line : Lines())
        messages.push_back(MessageOf(line));
    EXPECT_THAT(messages, ::testing::ElementsAre("first", "waited for its turn",
                                                 "after an abandoned turn"));
}

// One turn per file whatever the spelling of its path; its name is one a kernel object can have.
TEST(LogTurn, NameFollowsTheFullPathInAnyLetterCase)
{
    const std::string folder = ProgramFolder();
    const std::string name = LogFileHelper::TurnName(folder + "Turn.log");
    EXPECT_EQ(0u, name.rfind("Global\\", 0)) << name;
    EXPECT_EQ(std::string::npos, name.find('\\', 7)) << name;
    std::string upper = folder + "TURN.LOG";
    std::string lower = upper;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string slashes = folder + "Turn.log";
    for (char& c : slashes)
        if (c == '\\')
            c = '/';
    for (const std::string& spelling :
         {upper, lower, slashes, folder + "sub\\..\\Turn.log", folder + ".\\Turn.log"})
        EXPECT_EQ(name, LogFileHelper::TurnName(spelling)) << spelling;
    EXPECT_NE(name, LogFileHelper::TurnName(folder + "Turn2.log"));
    const std::string longName = LogFileHelper::TurnName(folder + std::string(2000, 'l') + ".log");
    EXPECT_LT(longName.size(), static_cast<size_t>(MAX_PATH));
    EXPECT_EQ(std::string::npos, longName.find('\\', 7)) << longName;
}

namespace {

std::string SidText(PSID sid)
{
    char* text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidA(sid, &text))
        return "(none)";
    UniqueLocalMemory held(text);
    return text;
}

// The SID, in text, of this process's user (TokenUser) or of the default owner of what it makes
// (TokenOwner).
std::string TokenSidText(TOKEN_INFORMATION_CLASS kind)
{
    UniqueKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return std::string();
    std::vector<BYTE> information(1024);
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), kind, information.data(),
                             static_cast<DWORD>(information.size()), &size))
        return std::string();
    return SidText(kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(information.data())->User.Sid
                                     : reinterpret_cast<TOKEN_OWNER*>(information.data())->Owner);
}

// Holds a mutex from a thread of its own, as a writer in another process would, until let go.
class MutexHolder {
public:
    explicit MutexHolder(HANDLE mutex)
        : taken_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          let_(CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
        thread_ = std::thread([this, mutex] {
            const DWORD result = g_realWait(mutex, 60000);
            held_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
            SetEvent(taken_.get());
            g_realWait(let_.get(), 60000);
            if (held_)
                ReleaseMutex(mutex);
        });
        g_realWait(taken_.get(), 60000);
    }
    ~MutexHolder() { Let(); }
    bool Held() const { return held_; }
    void Let()
    {
        SetEvent(let_.get());
        if (thread_.joinable())
            thread_.join();
    }

private:
    UniqueKernelHandle taken_, let_;
    std::atomic<bool> held_{false};
    std::thread thread_;
};

// An account that none of the system's writers runs as.
const char kForeignOwner[] = "S-1-5-21-1111-2222-3333-1001";

// A name of a log's turn taken before any writer of this system made the turn.
struct Squat {
    const char* what;
    const char* security; // of a mutex; null: an event takes the name
    bool hold;            // the mutex is held from another thread
};
const Squat kSquats[] = {
    {"a mutex of another owner that everyone may take, held",
     "O:S-1-5-21-1111-2222-3333-1001D:(A;;GA;;;WD)", true},
    {"a mutex of another owner that shuts the system's writers out",
     "O:S-1-5-21-1111-2222-3333-1001D:", false},
    {"an event", nullptr, false},
};

// The squatting object of `squat` named `name`; null when it cannot be made.
UniqueKernelHandle MakeSquat(const Squat& squat, const std::string& name)
{
    if (squat.security == nullptr)
        return UniqueKernelHandle(CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(squat.security, SDDL_REVISION_1, &made,
                                                             nullptr))
        return UniqueKernelHandle();
    UniqueLocalMemory descriptor(made);
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), made, FALSE};
    SetLastError(0);
    UniqueKernelHandle mutex(CreateMutexExA(&attributes, name.c_str(), 0, MUTEX_ALL_ACCESS));
    if (GetLastError() == ERROR_ALREADY_EXISTS)
        return UniqueKernelHandle();
    return mutex;
}

} // namespace

// The turn a writer makes admits only the system's own accounts: no entry for Everyone, Users,
// Authenticated Users or Interactive (a program of any of them could open it and stall every
// writer), entries for SYSTEM, Administrators and the account that made it, which owns it. Its
// entries are all its own: none is added from the folder of named objects.
TEST_F(LoggerTest, TurnAdmitsOnlyTheSystemsOwnAccounts)
{
    WriteNxConfig(Config("LOG_LV=2\r\n"));
    logFile_ = ProgramFolder() + "tools_log_tests_security.log";
    DeleteFileA(logFile_.c_str());
    LogExPtr log = MakeLogEx();
    log->SetLogFile(logFile_.c_str());
    log->WriteLog(0, "the turn is made");
    const std::string name = LogFileHelper::TurnName(logFile_);
    UniqueKernelHandle turn(OpenMutexA(READ_CONTROL, FALSE, name.c_str()));
    ASSERT_TRUE(turn) << name << ": " << GetLastError();

    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR read = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetSecurityInfo(turn.get(), SE_KERNEL_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &read));
    UniqueLocalMemory descriptor(read);
    ASSERT_NE(nullptr, dacl) << "no access list: anyone may open the turn";
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(read, &control, &revision));
    EXPECT_NE(0, control & SE_DACL_PROTECTED);

    std::multiset<std::string> allowed, others;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&header)));
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE)
            allowed.insert(SidText(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart));
        else
            others.insert("type " + std::to_string(header->AceType));
    }
    const std::string user = TokenSidText(TokenUser);
    ASSERT_FALSE(user.empty());
    const struct {
        const char* who;
        std::string sid;
    } admitted[] = {{"SYSTEM", "S-1-5-18"}, {"Administrators", "S-1-5-32-544"}, {"its maker", user}},
      shut[] = {{"Everyone", "S-1-1-0"},
                {"Users", "S-1-5-32-545"},
                {"Authenticated Users", "S-1-5-11"},
                {"Interactive", "S-1-5-4"}};
    for (const auto& a : admitted)
        EXPECT_EQ(1u, allowed.count(a.sid)) << a.who << " " << a.sid;
    for (const auto& s : shut)
        EXPECT_EQ(0u, allowed.count(s.sid)) << s.who << " may open the turn";
    EXPECT_EQ(3u, allowed.size());
    EXPECT_TRUE(others.empty()) << *others.begin();
    EXPECT_EQ(TokenSidText(TokenOwner), SidText(owner));
}

// A turn's name taken before the system's writers made the turn: by a mutex of another owner
// (which that owner could hold, or which shuts the writers out) or by another kind of object. The
// writer does not wait for it and writes as writers did before there were turns: a refused open is
// tried again for its whole bound at every record, even after a record was dropped, and the drop
// is not taken for another program's hold. Once the name is free, the writer finds the turn
// again, after a refused open or after a second, and then waits for it.
TEST_F(LoggerTest, ASquattedTurnIsNotUsedAndTheTurnIsFoundOnceFree)
{
    ImportHook sleepHook("kernel32.dll", "Sleep", reinterpret_cast<void*>(&SleepCounted));
    ImportHook waitHook("kernel32.dll", "WaitForSingleObject", reinterpret_cast<void*>(&WaitWatched));
    ImportHook clockHook("kernel32.dll", "GetTickCount64", reinterpret_cast<void*>(&TickCountFast));
    ASSERT_TRUE(sleepHook.Installed());
    ASSERT_TRUE(waitHook.Installed());
    ASSERT_TRUE(clockHook.Installed());
    WriteNxConfig(Config("LOG_LV=2\r\n"));
    UniqueKernelHandle atTurn(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    g_turn.atTurn = atTurn.get();
    const char* const agains[] = {"after a refused open", "after a second"};
    int run = 0;
    for (int again = 0; again < 2; ++again) {
        for (const Squat& squat : kSquats) {
            const std::string what = std::string(squat.what) + ", found again " + agains[again];
            logFile_ = ProgramFolder() + "tools_log_tests_squatted_" + std::to_string(run++) + ".log";
            DeleteFileA(logFile_.c_str());
            const std::string name = LogFileHelper::TurnName(logFile_);
            UniqueKernelHandle squatter = MakeSquat(squat, name);
            ASSERT_TRUE(squatter) << what << ": " << GetLastError();
            std::unique_ptr<MutexHolder> holder;
            if (squat.hold) {
                holder = std::make_unique<MutexHolder>(squatter.get());
                ASSERT_TRUE(holder->Held()) << what;
            }
            LogExPtr log = MakeLogEx();
            log->SetLogFile(logFile_.c_str());

            // This thread's clock runs a millisecond a read: an open's retry still ends, and no
            // second passes unless the test says so.
            g_turn.clockStep = 1;
            g_turn.fastClockThread = GetCurrentThreadId();
            g_turn.sleepThread = GetCurrentThreadId();
            ResetEvent(g_turn.atTurn);
            g_turn.waitThread = GetCurrentThreadId();
            log->WriteLog(0, "beside the squatter");
            g_turn.waitThread = 0;
            EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), g_realWait(g_turn.atTurn, 0))
                << what << ": the record waited for a turn of another owner";
            {
                // Another writer holds the file through a whole retry, then finishes its record
                // while the next one tries again.
                FileHold writer(logFile_, FILE_SHARE_READ);
                ASSERT_TRUE(writer.Held()) << what;
                log->WriteLog(0, "dropped while another writer held the file");
                g_turn.sleeps = 0;
                g_turn.letOnSleep = &writer;
                log->WriteLog(0, "written once the other writer let go");
                EXPECT_EQ(nullptr, g_turn.letOnSleep.exchange(nullptr))
                    << what << ": the record after a dropped one was not tried again";
            }

            holder.reset();
            squatter.reset();
            if (again == 0) {
                FileHold writer(logFile_, FILE_SHARE_READ);
                ASSERT_TRUE(writer.Held()) << what;
                log->WriteLog(0, "dropped once the name was free");
            } else {
                g_turn.clock += 1000;
            }
            log->WriteLog(0, "found the turn");

            // The writer now waits for the turn that another writer of the system holds.
            UniqueKernelHandle turn(OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str()));
            ASSERT_TRUE(turn) << what << ": no turn made: " << GetLastError();
            auto other = std::make_unique<MutexHolder>(turn.get());
            ASSERT_TRUE(other->Held()) << what;
            UniqueKernelHandle written(CreateEventA(nullptr, TRUE, FALSE, nullptr));
            ResetEvent(g_turn.atTurn);
            std::thread waiting([&] {
                g_turn.waitThread = GetCurrentThreadId();
                log->WriteLog(0, "waited for its turn");
                SetEvent(written.get());
            });
            const HANDLE either[2] = {g_turn.atTurn, written.get()};
            EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, either, FALSE, 60000))
                << what << ": the record did not wait for the turn";
            other.reset();
            waiting.join();
            g_turn.waitThread = 0;
            g_turn.fastClockThread = 0;
            g_turn.sleepThread = 0;
            g_turn.clockStep = 1000;

            std::vector<std::string> messages;
            for (const std::string& line : Lines())
                messages.push_back(MessageOf(line));
            EXPECT_THAT(messages, ::testing::ElementsAre("beside the squatter",
                                                         "written once the other writer let go",
                                                         "found the turn", "waited for its turn"))
                << what;
            DeleteFileA(logFile_.c_str());
        }
    }
    g_turn.atTurn = nullptr;
}

// Two writers in other processes beside a squatted turn write as writers did before there were
// turns: neither waits for the squatter, and a record is lost only when its open stays refused
// through the whole retry. That takes a writer kept off the processor for tens of milliseconds:
// none on a machine that is not overloaded, up to 2 of a writer's 2000 on two cores beside two
// processes that burn them. (Whether a writer goes on trying at every record after a loss is
// shown by ASquattedTurnIsNotUsedAndTheTurnIsFoundOnceFree, which does not hang on the load.)
TEST_F(LoggerTest, TwoProcessesBesideASquattedTurnLoseNoMoreThanWithoutTurns)
{
    for (const Squat& squat : {kSquats[0], kSquats[2]}) {
        SCOPED_TRACE(squat.what);
        logFile_ = ProgramFolder() + "tools_log_tests_squatted_writers.log";
        DeleteFileA(logFile_.c_str());
        UniqueKernelHandle squatter = MakeSquat(squat, LogFileHelper::TurnName(logFile_));
        ASSERT_TRUE(squatter) << GetLastError();
        std::unique_ptr<MutexHolder> holder;
        if (squat.hold)
            holder = std::make_unique<MutexHolder>(squatter.get());
        ExpectWritersLoseNoRecord(2, 2000, 20);
    }
}

namespace {

const auto g_realCreateMutexEx = reinterpret_cast<decltype(&CreateMutexExA)>(reinterpret_cast<void*>(
    GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateMutexExA")));
std::atomic<int> g_turnsMade{0};
std::string g_countedTurn;

HANDLE WINAPI CreateMutexExCounted(SECURITY_ATTRIBUTES* attributes, const char* name, DWORD flags,
                                   DWORD access)
{
    if (name != nullptr && g_countedTurn == name)
        ++g_turnsMade;
    return g_realCreateMutexEx(attributes, name, flags, access);
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Slashed(std::string text)
{
    for (char& c : text)
        if (c == '\\')
            c = '/';
    return text;
}

} // namespace

// A log named by the short (8.3) spelling of its folder and name, by the long one or by a mix of
// both is one file with one turn, whether the file exists yet or only its folder; records through
// several spellings reach that one turn, opened once by the process.
TEST_F(LoggerTest, ShortAndLongSpellingsOfOneLogShareOneTurn)
{
    WriteNxConfig(Config("LOG_LV=2\r\n"));
    const std::string folder = ProgramFolder() + "Turn Folder Of A Long Name";
    const std::string fileName = "Record File Of A Long Name.log";
    logFile_ = folder + "\\" + fileName;
    CreateDirectoryA(folder.c_str(), nullptr);
    {
        UniqueFileHandle file(CreateFileA(logFile_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file) << GetLastError();
    }
    char buffer[MAX_PATH] = {};
    const DWORD length = GetShortPathNameA(logFile_.c_str(), buffer, MAX_PATH);
    ASSERT_TRUE(length != 0 && length < MAX_PATH) << GetLastError();
    const std::string shortFile(buffer, length);
    const std::string shortFolder = shortFile.substr(0, shortFile.rfind('\\'));
    const std::string shortName = shortFile.substr(shortFile.rfind('\\') + 1);
    const std::string shortLast = shortFolder.substr(shortFolder.rfind('\\') + 1);
    ASSERT_NE(Lower(logFile_), Lower(shortFile)) << "no short spelling to test with";
    ASSERT_NE(Lower(fileName), Lower(shortName));

    const std::string name = LogFileHelper::TurnName(logFile_);
    for (const std::string& spelling :
         {shortFile, Lower(shortFile), Slashed(shortFile), shortFolder + "\\" + fileName,
          folder + "\\" + shortName, shortFolder + "\\..\\" + shortLast + "\\.\\" + shortName})
        EXPECT_EQ(name, LogFileHelper::TurnName(spelling)) << spelling;
    const std::string notMade = LogFileHelper::TurnName(folder + "\\Not Made Yet.log");
    EXPECT_NE(name, notMade);
    for (const std::string& spelling :
         {shortFolder + "\\Not Made Yet.log", Lower(shortFolder) + "\\NOT MADE YET.LOG",
          Slashed(shortFolder) + "/sub/../Not Made Yet.log"})
        EXPECT_EQ(notMade, LogFileHelper::TurnName(spelling)) << spelling;

    g_countedTurn = name;
    g_turnsMade = 0;
    {
        ImportHook createHook("kernel32.dll", "CreateMutexExA",
                              reinterpret_cast<void*>(&CreateMutexExCounted));
        ASSERT_TRUE(createHook.Installed());
        LogExPtr byLong = MakeLogEx(), byShort = MakeLogEx(), byMix = MakeLogEx();
        byLong->SetLogFile(logFile_.c_str());
        byShort->SetLogFile(shortFile.c_str());
        const std::string mix = Lower(shortFolder) + "/" + fileName;
        byMix->SetLogFile(mix.c_str());
        for (int n = 0; n < 30; ++n)
            (n % 3 == 0 ? byLong : n % 3 == 1 ? byShort : byMix)->WriteLog(0, "record %d", n);
    }
    EXPECT_EQ(1, g_turnsMade.load()) << "the turn was made or opened more than once";
    EXPECT_EQ(30u, Lines().size());
    DeleteFileA(logFile_.c_str());
    RemoveDirectoryA(folder.c_str());
}

TEST_F(LoggerTest, OwnedLoggerWithItsFileMakesNoFolder)
{
    std::string folder = Unique("HsToolsUnused");
    WriteNxConfig(Config("LOG_LV=2\r\nLOG_PATH=" + folder + "\r\n"));
    LogExPtr log = MakeLogEx();
    log->SetLogFile(logFile_.c_str());
    log->WriteLog(0, "to its own file");

    std::vector<std::string> lines = Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("to its own file", MessageOf(lines[0]));
    EXPECT_FALSE(FolderExists(CommonAppData() + "\\" + folder));
}

TEST_F(LoggerTest, ProgramLogIsMadeOnceAndBoundBesideTheProgram)
{
    std::string folder = Unique("HsToolsProgramLog");
    WriteNxConfig(Config("LOG_LV=2\r\nLOG_PATH=" + folder + "\r\n"));
    std::string fileName = logFile_.substr(logFile_.rfind('\\') + 1);

    IGlobalTools::ILogEx* slot = nullptr;
    IGlobalTools::ILogEx* log = LogFileHelper::ProgramLog(slot, fileName.c_str());
    ASSERT_NE(nullptr, log);
    EXPECT_EQ(log, slot);
    // Later calls give the same logger; the name only counts at the first.
    EXPECT_EQ(log, LogFileHelper::ProgramLog(slot, "another.log"));
    log->WriteLog(0, "program log %s", "100%");

    std::vector<std::string> lines = Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("program log 100%", MessageOf(lines[0]));
    EXPECT_FALSE(FileExists(ProgramFolder() + "another.log"));
    EXPECT_FALSE(FolderExists(CommonAppData() + "\\" + folder));
    slot->Release();
}

TEST_F(LoggerTest, ProgramLogOfAModulePathCutAtTheBufferEndWritesNothing)
{
    WriteNxConfig(Config("LOG_LV=2\r\n"));
    const std::string fileName = Unique("cutpath") + ".log";
    // A program folder below this one whose name alone is longer than the 520-byte buffer: cut,
    // the path would name this program's folder.
    const std::string modulePath = ProgramFolder() + std::string(600, 'd') + "\\program.exe";

    IGlobalTools::ILogEx* slot = nullptr;
    IGlobalTools::ILogEx* log = nullptr;
    {
        LongModulePath longPath(modulePath);
        ASSERT_TRUE(longPath.Installed());
        log = LogFileHelper::ProgramLog(slot, fileName.c_str());
    }
    ASSERT_NE(nullptr, log);
    log->WriteLog(0, "nowhere");
    EXPECT_EQ(nullptr, slot);
    EXPECT_FALSE(FileExists(ProgramFolder() + fileName));
    if (slot != nullptr)
        slot->Release();
    DeleteFileA((ProgramFolder() + fileName).c_str());
}

// A module path of exactly `length` characters: "<this folder>cutlong\<m...m>\program.exe".
static std::string ModulePathOfLength(size_t length)
{
    const std::string head = ProgramFolder() + "cutlong\\";
    const std::string tail = "\\program.exe";
    EXPECT_LT(head.size() + tail.size(), length);
    return head + std::string(length - head.size() - tail.size(), 'm') + tail;
}

TEST(ModulePath, CutAtTheBufferEndGivesNoFolderNoNameAndNoIni)
{
    // Cut to 259 characters, each of these would name "<this folder>cutlong\" and a name in it.
    for (size_t length : {300u, 260u}) {
        const std::string modulePath = ModulePathOfLength(length);
        LongModulePath longPath(modulePath);
        ASSERT_TRUE(longPath.Installed());
        EXPECT_EQ("", LogFileHelper::ModuleFolder()) << length;
        EXPECT_EQ("", LogFileHelper::ModuleFileName()) << length;
        EXPECT_EQ("", LogFileHelper::IniPath()) << length;
    }
}

TEST(ModulePath, WholePathOf259CharactersIsTaken)
{
    const std::string modulePath = ModulePathOfLength(259);
    ASSERT_EQ(259u, modulePath.size());
    const std::string folder = modulePath.substr(0, modulePath.rfind('\\') + 1);
    LongModulePath longPath(modulePath);
    ASSERT_TRUE(longPath.Installed());
    EXPECT_EQ(folder, LogFileHelper::ModuleFolder());
    EXPECT_EQ("program.exe", LogFileHelper::ModuleFileName());
    EXPECT_EQ(folder + "nxconfig.ini", LogFileHelper::IniPath());
}

TEST_F(LoggerTest, LoggerOfACutModulePathReadsNoSettingsAndWritesNothing)
{
    // The folder a cut path would name holds settings that switch every record on.
    const std::string ancestor = ProgramFolder() + "cutlong\\";
    CreateDirectoryA(ancestor.c_str(), nullptr);
    const std::string ini = ancestor + "nxconfig.ini";
    const std::string folder = Unique("HsToolsCutPath");
    ASSERT_TRUE(WritePrivateProfileStringA("BASE_CONFIG", "LOG_LV", "2", ini.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("BASE_CONFIG", "LOG_PATH", folder.c_str(), ini.c_str()));
    RemoveNxConfig();

    LogExPtr logEx;
    std::vector<std::string> bareNames;
    {
        LongModulePath longPath(ModulePathOfLength(300));
        ASSERT_TRUE(longPath.Installed());
        ProfileReads reads;
        ASSERT_TRUE(reads.Installed());
        logEx = MakeLogEx();
        logEx->SetLogFile(logFile_.c_str());
        logEx->WriteLog(0, "cut path record");
        bareNames = reads.NamesWithoutFolder();
    }
    // No settings file named without a folder (the Windows folder's) was read either.
    EXPECT_THAT(bareNames, ::testing::IsEmpty());
    EXPECT_FALSE(FileExists(logFile_));
    EXPECT_FALSE(FolderExists(CommonAppData() + "\\" + folder));

    WritePrivateProfileStringA(nullptr, nullptr, nullptr, ini.c_str());
    DeleteFileA(ini.c_str());
    RemoveDirectoryA(ancestor.c_str());
    RemoveLogTree(folder);
}
