// The modem engine: script, default reply, fault injection per command and occurrence, journal,
// command handlers and state kept outside the engine object.
#include "sim/modem/ModemEngine.h"
#include "sim/simctl/SimControl.h"

#include "tests/support/HostPath.h"

#include <gtest/gtest.h>

#include <windows.h>
#include "tests/support/ProcessStart.h"

using hssim::Fault;
using hssim::FaultKind;
using hssim::ModemEngine;
using hssim::ModemResult;

namespace {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(hssim::SimControl::UsePrivateStateDir(
            std::string("engine_") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    // A fresh engine per command: nothing may survive in the object.
    ModemResult Send(const std::string& command) { return ModemEngine().Execute(command); }
};

TEST_F(EngineTest, ScriptMatchesWithoutLineEndAndDefaultReplyAnswersTheRest)
{
    ModemEngine().SetReply("AT+CGMR\r\n", "\r\nFW 1.2\r\n\r\nOK\r\n");
    EXPECT_EQ(Send("AT+CGMR\r\n").reply, "\r\nFW 1.2\r\n\r\nOK\r\n");
    EXPECT_EQ(Send("AT+CGMR").reply, "\r\nFW 1.2\r\n\r\nOK\r\n");
    EXPECT_EQ(Send("AT+UNKNOWN\r\n").reply, "\r\nOK\r\n");

    ModemEngine().SetReply("AT+CGMR", "\r\nFW 2\r\n");  // replaces the earlier line
    EXPECT_EQ(Send("AT+CGMR\r\n").reply, "\r\nFW 2\r\n");

    hssim::SimControl::SetDefaultReply("\r\nERROR\r\n");
    EXPECT_EQ(Send("AT\r\n").reply, "\r\nERROR\r\n");
}

TEST_F(EngineTest, FaultsApplyPerCommandAndOccurrence)
{
    struct Step {
        std::string command;
        std::string reply;
        bool answered;
        unsigned delayMs;
    };
    ModemEngine().SetReply("AT+A", "\r\nA\r\nOK\r\n");
    hssim::SimControl::FailWithError("AT+A", 2);
    hssim::SimControl::AnswerEmpty("AT+A", 3);
    hssim::SimControl::NeverAnswer("AT+B", 0);
    hssim::SimControl::Delay("*", 20, 0);
    hssim::SimControl::Delay("AT+A", 30, 1);
    Fault fixed;
    fixed.command = "AT+C\r\n";
    fixed.occurrence = 1;
    fixed.kind = FaultKind::Reply;
    fixed.reply = std::string("\r\nX\0Y\r\n", 7);
    hssim::SimControl::AddFault(fixed);
    hssim::SimControl::SetModemDelay(5);

    const Step steps[] = {
        {"AT+A\r\n", "\r\nA\r\nOK\r\n", true, 55},   // first: scripted, both delays and the modem's own
        {"AT+A\r\n", "\r\nERROR\r\n", true, 25},     // second: ERROR
        {"AT+A\r\n", "", true, 25},                  // third: empty
        {"AT+A\r\n", "\r\nA\r\nOK\r\n", true, 25},   // fourth: scripted again
        {"AT+B\r\n", "", false, 25},                 // never answered, every time
        {"AT+B\r\n", "", false, 25},
        {"AT+C\r\n", std::string("\r\nX\0Y\r\n", 7), true, 25},  // fixed reply with a zero byte
        {"AT+C\r\n", "\r\nOK\r\n", true, 25},
    };
    int index = 0;
    for (const Step& step : steps) {
        ModemResult r = Send(step.command);
        EXPECT_EQ(r.reply, step.reply) << "step " << index;
        EXPECT_EQ(r.answered, step.answered) << "step " << index;
        EXPECT_EQ(r.delayMs, step.delayMs) << "step " << index;
        ++index;
    }

    hssim::SimControl::ClearFaults();
    EXPECT_EQ(Send("AT+B\r\n").answered, true);
}

TEST_F(EngineTest, JournalKeepsExactBytesInOrder)
{
    const std::string withZero("AT+Z=\0\x01\xff\r\n", 10);
    Send("AT\r\n");
    Send(withZero);
    Send("at+lower\r");
    auto journal = hssim::SimControl::Journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0].command, "AT\r\n");
    EXPECT_EQ(journal[1].command, withZero);
    EXPECT_EQ(journal[2].command, "at+lower\r");
    EXPECT_LE(journal[0].timeMs, journal[2].timeMs);
    EXPECT_GT(journal[0].timeMs, 1600000000000LL);

    ModemEngine().ClearJournal();
    EXPECT_TRUE(hssim::SimControl::Journal().empty());
}

TEST_F(EngineTest, EscapingRoundTripsEveryByte)
{
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    std::string text = hssim::EscapeBytes(all);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\t'), std::string::npos);
    EXPECT_EQ(text.find('='), std::string::npos);
    EXPECT_EQ(hssim::UnescapeBytes(text), all);
}

TEST_F(EngineTest, HandlersTakePrecedenceOverTheScriptAndKeepStateInTheFolder)
{
    // A counter command whose state lives in a file of the folder.
    hssim::RegisterCommandHandler("AT+TESTCOUNT", [](hssim::SimStore& store, const std::string& command,
                                                     std::string& reply) {
        if (command.find('?') == std::string::npos) return false;  // leave the set form to the script
        auto kv = store.ReadKv("testcount.txt");
        int n = atoi(kv["n"].c_str()) + 1;
        kv["n"] = std::to_string(n);
        store.WriteKv("testcount.txt", kv);
        reply = "\r\n+TESTCOUNT: " + std::to_string(n) + "\r\n\r\nOK\r\n";
        return true;
    });
    ModemEngine().SetReply("AT+TESTCOUNT?", "\r\nscripted\r\n");
    ModemEngine().SetReply("AT+TESTCOUNT=1", "\r\nset\r\n");

    EXPECT_EQ(Send("at+testcount?\r\n").reply, "\r\n+TESTCOUNT: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(Send("AT+TESTCOUNT?\r\n").reply, "\r\n+TESTCOUNT: 2\r\n\r\nOK\r\n");
    EXPECT_EQ(Send("AT+TESTCOUNT=1\r\n").reply, "\r\nset\r\n");

    hssim::SimControl::FailWithError("AT+TESTCOUNT?");  // faults come before handlers
    EXPECT_EQ(Send("AT+TESTCOUNT?\r\n").reply, "\r\nERROR\r\n");
}

// Runs simctl.exe (which inherits this process's state folder) and gives its exit code.
int RunSimctl(const std::string& arguments)
{
    std::string line = "\"" + HostPathToWindows(SIMCTL_EXE) + "\" " + arguments;
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!hstest::StartProcess(nullptr, line, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

// This process keeps a copy of script, faults and settings once it has run a command: every
// change another process makes must still reach the next command.
TEST_F(EngineTest, ChangesFromAnotherProcessReachTheNextCommand)
{
    struct Step {
        const char* simctl;
        std::string reply;
        bool answered;
        unsigned delayMs;
    };
    const Step steps[] = {
        {"reply AT+A \\r\\nfirst\\r\\n", "\r\nfirst\r\n", true, 0},
        {"reply AT+A \\r\\nsecond\\r\\n", "\r\nsecond\r\n", true, 0},  // same size as before
        {"set modem.delay_ms 7", "\r\nsecond\r\n", true, 7},
        {"fault AT+A 0 error", "\r\nERROR\r\n", true, 7},
        {"fault * 0 delay 5", "\r\nERROR\r\n", true, 12},
        {"clear-faults", "\r\nsecond\r\n", true, 7},
        {"default-reply \\r\\nDEFAULT\\r\\n", "\r\nsecond\r\n", true, 7},
        {"reset", "\r\nOK\r\n", true, 0},
    };
    EXPECT_EQ(Send("AT+A\r\n").reply, "\r\nOK\r\n");
    for (const Step& step : steps) {
        ASSERT_EQ(RunSimctl(step.simctl), 0) << step.simctl;
        ModemResult r = Send("AT+A\r\n");
        EXPECT_EQ(r.answered, step.answered) << step.simctl;
        if (r.answered) {
            EXPECT_EQ(r.reply, step.reply) << step.simctl;
        }
        EXPECT_EQ(r.delayMs, step.delayMs) << step.simctl;
    }
    // Reset kept the change stamp, so a setting written right after it is not mistaken for old state.
    ASSERT_EQ(RunSimctl("default-reply \\r\\nAFTER\\r\\n"), 0);
    EXPECT_EQ(Send("AT+B\r\n").reply, "\r\nAFTER\r\n");
}

// Runs simctl.exe with its standard output in a file and gives that output ("" when it failed).
std::string SimctlOutput(const std::string& arguments)
{
    char folder[MAX_PATH] = {};
    GetTempPathA(sizeof(folder), folder);
    const std::string path = std::string(folder) + "simctl_output_" + std::to_string(GetCurrentProcessId()) + ".txt";
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return std::string();
    std::string line = "\"" + HostPathToWindows(SIMCTL_EXE) + "\" " + arguments;
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    bool started = hstest::StartProcess(nullptr, line, TRUE, 0, nullptr, nullptr, &si, &pi) != 0;
    CloseHandle(out);
    if (!started) return std::string();
    WaitForSingleObject(pi.hProcess, 60000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    hssim::SimStore store(folder);
    std::string text = store.ReadFile("simctl_output_" + std::to_string(GetCurrentProcessId()) + ".txt");
    DeleteFileA(path.c_str());
    return text;
}

// The journal and the call log live in the folder's shared section: another process reads out what
// this one recorded, and what it read out stays in order before what comes later.
TEST_F(EngineTest, JournalIsSharedWithOtherProcessesInOrder)
{
    Send("AT+ONE\r\n");
    Send("AT+TWO=\"x\"\r\n");
    std::string printed = SimctlOutput("journal");
    EXPECT_NE(printed.find("\tAT+ONE\\r\\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\tAT+TWO\\x3D\"x\"\\r\\n"), std::string::npos) << printed;
    EXPECT_LT(printed.find("AT+ONE"), printed.find("AT+TWO"));
    Send("AT+THREE\r\n");
    EXPECT_EQ(hssim::SimControl::JournalCommands(),
              (std::vector<std::string>{"AT+ONE\r\n", "AT+TWO=\"x\"\r\n", "AT+THREE\r\n"}));
    // The counters go out with the journal.
    auto counters = ModemEngine().Store().ReadKv(hssim::StateFiles::Counters);
    EXPECT_EQ(counters["count.AT+ONE"], "1");
    EXPECT_EQ(counters["count.AT+THREE"], "1");
}

// More than the section's buffer holds, and a command longer than the whole buffer: every command
// is journaled whole and in order, and occurrences keep counting.
TEST_F(EngineTest, JournalBeyondTheSectionsBufferStaysWholeAndInOrder)
{
    hssim::SimControl::FailWithError("AT+FILL", 350);
    std::vector<std::string> sent;
    for (int i = 1; i <= 700; ++i) {
        std::string command = "AT+FILL\r\n";  // every second command: its 350th answers ERROR
        if (i % 2) command = "AT+LONG=" + std::string(6000, static_cast<char>('a' + i % 26)) + "\r\n";
        if (i == 351) command = "AT+HUGE=" + std::string(3u << 20, 'h') + "\r\n";
        ModemResult r = Send(command);
        if (i % 2 == 0) {
            EXPECT_EQ(r.reply, i == 700 ? "\r\nERROR\r\n" : "\r\nOK\r\n") << i;
        }
        sent.push_back(command);
    }
    EXPECT_EQ(hssim::SimControl::JournalCommands(), sent);
}

TEST_F(EngineTest, ResetEmptiesStateAndRequestIdsKeepIncreasing)
{
    ModemEngine().SetReply("AT+A", "x");
    hssim::SimControl::FailWithError("*");
    Send("AT+A\r\n");
    unsigned long first = ModemEngine().NextRequestId();
    EXPECT_EQ(ModemEngine().NextRequestId(), first + 1);

    ASSERT_TRUE(hssim::SimControl::Reset());
    EXPECT_TRUE(hssim::SimControl::Journal().empty());
    EXPECT_EQ(Send("AT+A\r\n").reply, "\r\nOK\r\n");
    EXPECT_EQ(ModemEngine().NextRequestId(), 1u);
}

}  // namespace
