// The AT executor against the simulated modem: the "OK" verdict and the retry loop, whose pauses go
// through a recording pause function instead of Sleep.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AtRoadSupport.h"
#include "CAtExecute.h"
#include "SimControl.h"

using hssim::SimControl;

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

// The verdict is a plain search for "OK" anywhere in the reply bytes.
TEST_F(AtExecuteTest, OkVerdictSearchesTheWholeReply)
{
    struct Case {
        const char* name;
        std::string reply;
        int code;
    };
    const std::vector<Case> cases = {
        {"ok", "\r\nOK\r\n", 0},
        {"ok_without_line_end", "OK", 0},
        {"ok_inside_other_text", "\r\n+COPS: \"BOOKS\"\r\n", 0},
        {"ok_after_zero_byte", std::string("\r\n+X: \0\r\nOK\r\n", 12), 0},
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
