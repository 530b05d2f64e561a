// The AT executor against the simulated modem: the "OK" verdict and the retry loop, whose pauses go
// through a recording pause function instead of Sleep.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "hostsync/core/params/AtContainer.h"
#include "tests/atroad/AtRoadSupport.h"
#include "hostsync/sarcfg/CAtExecute.h"
#include "tools/CMbimDeviceEx.h"
#include "sim/simctl/SimControl.h"

using hssim::SimControl;

// While set, the factory cannot make a channel object: the allocation of one fails as it would
// when memory runs out.
static bool g_noChannelMemory = false;

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (g_noChannelMemory && size == sizeof(CMbimDeviceEx))
        return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

namespace {

std::vector<DWORD> g_pauses;

void RecordPause(DWORD milliseconds)
{
    g_pauses.push_back(milliseconds);
}

int CountOf(const std::string& text, const std::string& what)
{
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

class AtExecuteTest : public atroad::SimulatorTest {
protected:
    void SetUp() override
    {
        atroad::SimulatorTest::SetUp();
        g_pauses.clear();
        CAtExecute::SetPauseFunction(RecordPause);
    }
    void TearDown() override
    {
        CAtExecute::SetPauseFunction(nullptr);
        atroad::SimulatorTest::TearDown();
    }
};

} // namespace

// A reply is OK only when one of its lines, blanks trimmed, is exactly "OK" and none begins with
// "ERROR", "+CME ERROR" or "+CMS ERROR".
TEST_F(AtExecuteTest, OkVerdictWantsAnOkLineAndNoErrorLine)
{
    struct Case {
        const char* name;
        std::string reply;
        int code;
    };
    const std::vector<Case> cases = {
        {"ok", "\r\nOK\r\n", 0},
        {"ok_without_line_end", "OK", 0},
        {"ok_between_blanks", "\r\n+X: 1\r\n \tOK  \r\n", 0},
        {"ok_after_zero_byte", std::string("\r\n+X: \0\r\nOK\r\n", 12), 0},
        {"ok_inside_other_text", "\r\n+COPS: \"BOOKS\"\r\n", 4},
        {"cme_error_with_ok_in_its_text", "\r\n+CME ERROR: NO BOOK\r\n", 4},
        {"cme_error_before_ok", "\r\n+CME ERROR: 3\r\nOK\r\n", 4},
        {"cms_error", "\r\n+CMS ERROR: 500\r\n", 4},
        {"error_after_ok", "\r\nOK\r\nERROR\r\n", 4},
        {"okay_is_no_ok", "\r\nOKAY\r\n", 4},
        {"error", "\r\nERROR\r\n", 4},
        {"lower_case_ok", "\r\nok\r\n", 4},
        {"empty", "", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string command = std::string("AT+") + c.name + "\r\n";
        if (c.reply.empty())
            ASSERT_TRUE(SimControl::AnswerEmpty(std::string("AT+") + c.name));
        else
            ASSERT_TRUE(SimControl::SetReply(command, c.reply));
        CAtExecute executor;
        std::string reply = "stale";
        EXPECT_EQ(executor.SendAtCommand(command, &reply), c.code);
        EXPECT_EQ(reply, c.reply);
    }
}

TEST_F(AtExecuteTest, RetryClampsSendsAndPausesAsTold)
{
    const std::string command = "AT+HSRETRY=1\r\n";
    const std::string modemKey = "AT+HSRETRY=1";
    struct Case {
        const char* name;
        int retries;
        int intervalSeconds;
        std::function<void()> inject;
        int attempts;                // commands the modem receives
        std::vector<DWORD> pauses;   // pauses, in milliseconds
        int code;                    // last code
        std::string reply;           // last reply
    };
    auto alwaysError = [modemKey] { ASSERT_TRUE(SimControl::FailWithError(modemKey)); };
    const std::string error = "\r\nERROR\r\n";
    const std::string ok = "\r\nOK\r\n";
    const std::vector<Case> cases = {
        {"always_failing_3_3", 3, 3, alwaysError, 5, {3000, 3000, 3000, 3000, 3000}, 4, error},
        {"negative_retries_and_interval_above_10", -1, 11, alwaysError, 5, {3000, 3000, 3000, 3000, 3000}, 4, error},
        {"retries_above_10_negative_interval", 11, -1, alwaysError, 5, {3000, 3000, 3000, 3000, 3000}, 4, error},
        {"zero_zero_sends_twice", 0, 0, alwaysError, 2, {0, 0}, 4, error},
        {"upper_bounds_kept", 10, 10, alwaysError, 12, std::vector<DWORD>(12, 10000), 4, error},
        {"lower_bound_retries_kept", 0, 2, alwaysError, 2, {2000, 2000}, 4, error},
        {"first_attempt_succeeds", 3, 3, [] {}, 1, {}, 0, ok},
        {"second_attempt_succeeds", 3, 3, [modemKey] { ASSERT_TRUE(SimControl::FailWithError(modemKey, 1)); }, 2,
         {3000}, 0, ok},
        {"last_attempt_succeeds", 1, 1,
         [modemKey] {
             ASSERT_TRUE(SimControl::FailWithError(modemKey, 1));
             ASSERT_TRUE(SimControl::FailWithError(modemKey, 2));
         },
         3, {1000, 1000}, 0, ok},
        {"last_reply_is_the_last_attempts", 1, 1,
         [modemKey] {
             ASSERT_TRUE(SimControl::FailWithError(modemKey, 1));
             hssim::Fault fault;
             fault.command = modemKey;
             fault.occurrence = 2;
             fault.kind = hssim::FaultKind::Reply;
             fault.reply = "\r\n+CME ERROR: 3\r\n";
             ASSERT_TRUE(SimControl::AddFault(fault));
             ASSERT_TRUE(SimControl::AnswerEmpty(modemKey, 3));
         },
         3, {1000, 1000, 1000}, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SimControl::Reset());
        c.inject();
        g_pauses.clear();
        CAtExecute executor;
        std::string reply = "stale";
        EXPECT_EQ(executor.SendAtCommandRetry(c.retries, c.intervalSeconds, command, &reply), c.code);
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(g_pauses, c.pauses);
        std::vector<std::string> journal = SimControl::JournalCommands();
        EXPECT_EQ(journal.size(), static_cast<size_t>(c.attempts));
        for (const std::string& sent : journal)
            EXPECT_EQ(sent, command);
    }
}

// Attempts that never reach the modem count the same: a channel that does not open gives code 2
// on every attempt, and the reply handed back is empty.
TEST_F(AtExecuteTest, RetryOfAChannelThatNeverOpens)
{
    ASSERT_TRUE(SimControl::SetHr(hssim::ServerKey::CreateDeviceServicesManagerHr, E_FAIL));
    size_t mark = atroad::LogMark();
    CAtExecute executor;
    std::string reply = "stale";
    EXPECT_EQ(executor.SendAtCommandRetry(2, 1, "AT+HSRETRY?\r\n", &reply), 2);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(g_pauses, (std::vector<DWORD>{1000, 1000, 1000, 1000}));
    std::string log = atroad::LogSince(mark);
    EXPECT_EQ(CountOf(log, "[normal] SendAtCommand enter: cmd=AT+HSRETRY?"), 4);
    EXPECT_EQ(CountOf(log, "[normal] OpenMbimChannel Fail."), 4);
    EXPECT_EQ(CountOf(log, "[normal] SendAtCommand done"), 4);
    EXPECT_TRUE(SimControl::JournalCommands().empty());
    EXPECT_TRUE(atroad::OemLockIsFree());
}

// No channel object from the factory: SendAtCommand gives code 1 with an empty reply and no line
// of its own between its enter and done lines; the command runner gives 2, as for a channel that
// did not open, with a level-0 line.
TEST_F(AtExecuteTest, NoChannelObject)
{
    const size_t mark = atroad::LogMark();
    g_noChannelMemory = true;
    CAtExecute executor;
    std::string reply = "stale";
    const int code = executor.SendAtCommand("AT+HSNONE\r\n", &reply);
    AtContainer container(0, std::vector<std::string>{"AT+HSNONE\r\n"});
    const int result = executor.Execute(&container);
    g_noChannelMemory = false;

    EXPECT_EQ(code, 1);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(SimControl::JournalCommands().empty());
    EXPECT_EQ(SimControl::CountCalls("CreateInstance"), 0);
    const std::string log = atroad::LogSince(mark);
    const std::string enter = atroad::AsLogged("[normal] SendAtCommand enter: cmd=AT+HSNONE\r\n\n");
    const std::string done = atroad::AsLogged("[normal] SendAtCommand done\n");
    const size_t enterAt = log.find(enter);
    ASSERT_NE(enterAt, std::string::npos) << log;
    // The done record follows the enter record directly: only its own header stands between them.
    const size_t doneAt = log.find(done, enterAt);
    ASSERT_NE(doneAt, std::string::npos) << log;
    EXPECT_EQ(CountOf(log.substr(enterAt + enter.size(), doneAt - enterAt - enter.size()), " : "), 1) << log;
    EXPECT_EQ(CountOf(log, "[Fail] CAtExecute::Execute GetToolObject Fail"), 1) << log;
    EXPECT_EQ(CountOf(log, "[Fail] CAtExecute::Execute OpenMbimChannel Fail"), 0) << log;
    EXPECT_TRUE(atroad::OemLockIsFree());
}

// The command runner's lines: each command announced, each answered try judged, a try without an
// OK reply retried, a try that did not execute logged with its command.
TEST_F(AtExecuteTest, CommandRunnerLogLines)
{
    ASSERT_TRUE(SimControl::FailWithError("AT+HSRUN=2", 1));
    size_t mark = atroad::LogMark();
    CAtExecute executor;
    AtContainer container(0, std::vector<std::string>{"AT+HSRUN=1\r\n", "AT+HSRUN=2\r\n"});
    EXPECT_EQ(executor.Execute(&container), 4);
    std::string log = atroad::LogSince(mark);
    EXPECT_EQ(CountOf(log, atroad::AsLogged(" >> Run at command : AT+HSRUN=1\r\n \n")), 1) << log;
    EXPECT_EQ(CountOf(log, atroad::AsLogged(" >> Run at command : AT+HSRUN=2\r\n \n")), 1) << log;
    // Results so far: 0 after the first command, 4 after the error, still 4 after the retry.
    EXPECT_EQ(CountOf(log, "CheckResponse result = 0! "), 1) << log;
    EXPECT_EQ(CountOf(log, "CheckResponse result = 4! "), 2) << log;
    EXPECT_EQ(CountOf(log, atroad::AsLogged(" << Run at command is OK!\r\n \n")), 3) << log;
    EXPECT_EQ(CountOf(log, "[Fail]Cannot get OK response. will retry..."), 1) << log;
    EXPECT_EQ(g_pauses, (std::vector<DWORD>{1000}));

    ASSERT_TRUE(SimControl::Reset());
    ASSERT_TRUE(SimControl::SetHr(hssim::ServerKey::SetCommandHr, E_FAIL));
    mark = atroad::LogMark();
    AtContainer one(0, std::string("AT+HSRUN=3\r\n"));
    EXPECT_EQ(executor.Execute(&one), 4);
    log = atroad::LogSince(mark);
    EXPECT_EQ(CountOf(log, atroad::AsLogged("[Fail] ExecuteMsg At command Fail: AT+HSRUN=3\r\n\n")), 3) << log;

    ASSERT_TRUE(SimControl::Reset());
    ASSERT_TRUE(SimControl::SetHr(hssim::ServerKey::CreateInterfaceManagerHr, REGDB_E_CLASSNOTREG));
    mark = atroad::LogMark();
    EXPECT_EQ(executor.Execute(&one), 2);
    log = atroad::LogSince(mark);
    EXPECT_EQ(CountOf(log, "[Fail] CAtExecute::Execute OpenMbimChannel Fail"), 1) << log;
    EXPECT_TRUE(atroad::OemLockIsFree());
}

namespace {

// Sets LOG_LV of the program's "nxconfig.ini" and puts 2 back at the end.
class LogLevel {
public:
    explicit LogLevel(const char* level) { Set(level); }
    ~LogLevel() { Set("2"); }
    LogLevel(const LogLevel&) = delete;
    LogLevel& operator=(const LogLevel&) = delete;

private:
    static void Set(const char* level)
    {
        WritePrivateProfileStringA("BASE_CONFIG", "LOG_LV", level, (atroad::ProgramFolder() + "nxconfig.ini").c_str());
    }
};

// The executor's own texts with their levels (the channel's lines are not the executor's).
struct ExecutorText {
    int level;
    const char* text;
};
const ExecutorText kExecutorTexts[] = {
    {2, "[normal] SendAtCommand enter: cmd="},
    {2, "[normal] OpenMbimChannel Success"},
    {2, "[normal] AT= "},
    {2, "[normal] ExecuteCmd Success,Response Data="},
    {0, "[normal] OpenMbimChannel Fail."},
    {0, "[normal] Execute "},
    {2, "[errorlog] ###ExecuteCmd fail,Response Data="},
    {2, "[normal] SendAtCommand done"},
    {0, "[Fail] CAtExecute::Execute OpenMbimChannel Fail"},
    {0, "[Fail] CAtExecute::Execute GetToolObject Fail"},
    {2, " >> Run at command : "},
    {2, "CheckResponse result = "},
    {2, " << Run at command is OK!"},
    {2, "[Fail]Cannot get OK response. will retry..."},
    {0, "[Fail] ExecuteMsg At command Fail: "},
};

// The records after mark that are the executor's, each cut to the text it starts with.
std::vector<std::string> ExecutorRecords(size_t mark, int maxLevel)
{
    std::vector<std::string> found;
    const std::string log = atroad::LogSince(mark);
    for (size_t at = log.find(" : "); at != std::string::npos; at = log.find(" : ", at + 3)) {
        for (const ExecutorText& t : kExecutorTexts) {
            if (t.level <= maxLevel && log.compare(at + 3, std::strlen(t.text), t.text) == 0)
                found.push_back(t.text);
        }
    }
    return found;
}

} // namespace

// With LOG_LV 0 exactly the executor's level-0 lines remain: a reply without OK (level 2) leaves
// nothing, a channel that does not open or a command that does not execute leaves its line.
TEST_F(AtExecuteTest, LogLevelZeroKeepsOnlyTheLevelZeroLines)
{
    struct Case {
        const char* name;
        std::function<void()> inject;
        std::function<void(CAtExecute&)> run;
        std::vector<std::string> lines;
    };
    auto send = [](CAtExecute& e) { e.SendAtCommand("AT+HSLEVEL\r\n", nullptr); };
    auto runner = [](CAtExecute& e) {
        AtContainer container(0, std::string("AT+HSLEVEL\r\n"));
        e.Execute(&container);
    };
    const std::vector<Case> cases = {
        {"success", [] {}, send, {}},
        {"error reply", [] { ASSERT_TRUE(SimControl::FailWithError("AT+HSLEVEL")); }, send, {}},
        {"no open", [] { ASSERT_TRUE(SimControl::SetHr(hssim::ServerKey::CreateInterfaceManagerHr, REGDB_E_CLASSNOTREG)); },
         send, {"[normal] OpenMbimChannel Fail."}},
        {"no execute", [] { ASSERT_TRUE(SimControl::SetHr(hssim::ServerKey::SetCommandHr, E_FAIL)); }, send,
         {"[normal] Execute "}},
        {"runner, error reply", [] { ASSERT_TRUE(SimControl::FailWithError("AT+HSLEVEL")); }, runner, {}},
        {"runner, no open",
         [] { ASSERT_TRUE(SimControl::SetHr(hssim::ServerKey::CreateInterfaceManagerHr, REGDB_E_CLASSNOTREG)); },
         runner, {"[Fail] CAtExecute::Execute OpenMbimChannel Fail"}},
        {"runner, no execute", [] { ASSERT_TRUE(SimControl::SetHr(hssim::ServerKey::SetCommandHr, E_FAIL)); }, runner,
         {"[Fail] ExecuteMsg At command Fail: ", "[Fail] ExecuteMsg At command Fail: ",
          "[Fail] ExecuteMsg At command Fail: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SimControl::Reset());
        c.inject();
        size_t mark = atroad::LogMark();
        {
            CAtExecute executor;
            c.run(executor);
        }
        // At LOG_LV 2 the case's level-0 lines of the executor are these.
        EXPECT_EQ(ExecutorRecords(mark, 0), c.lines);

        ASSERT_TRUE(SimControl::Reset());
        c.inject();
        LogLevel level("0");
        mark = atroad::LogMark();
        {
            CAtExecute executor;
            c.run(executor);
        }
        EXPECT_EQ(ExecutorRecords(mark, 2), c.lines);
    }
}
