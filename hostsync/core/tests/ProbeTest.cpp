// The modem probes through the real AT channel against the simulated Mobile Broadband server:
// attempts are counted in the modem's journal; pauses are recorded by a stand-in for Sleep.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CRegistryHelper.h"
#include "SimControl.h"

using hssim::SimControl;

namespace {

// Each pause the code under test asks for while RecordPause is installed, in order; each case
// clears it just before its call, so it holds only that call's pauses.
std::vector<DWORD> g_pauses;

// Installed through SetPause in SetUp, it only notes the length and returns at once, so a probe
// with ten 2000 ms pauses finishes without waiting.
void RecordPause(DWORD milliseconds)
{
    g_pauses.push_back(milliseconds);
}

class ProbeTest : public ::testing::Test {
protected:
    // SetPause hands back the pause function it replaces; TearDown puts that one back so later
    // tests get the earlier behaviour.
    void SetUp() override
    {
        ASSERT_TRUE(SimControl::UsePrivateStateDir("hostsync_core_probes"));
        g_pauses.clear();
        m_previousPause = RegistryHelperHooks::SetPause(RecordPause);
    }
    void TearDown() override { RegistryHelperHooks::SetPause(m_previousPause); }

    RegistryHelperHooks::PauseFn m_previousPause = nullptr;
};

// How the simulated modem is set up for one case; Answers changes nothing after SimControl::Reset.
enum class Modem { Answers, AnswersLowerCase, Errors, FailsTwice, Absent };

void Prepare(Modem modem, const std::string& command)
{
    switch (modem) {
    case Modem::Answers:
        break;
    case Modem::AnswersLowerCase:
        SimControl::SetReply(command, "\r\nok\r\n");
        break;
    case Modem::Errors:
        SimControl::FailWithError(command);
        break;
    case Modem::FailsTwice:
        // Errors on attempts 1 and 2 only, so the third attempt answers: the cases expect three
        // commands and two pauses.
        SimControl::FailWithError(command, 1);
        SimControl::FailWithError(command, 2);
        break;
    case Modem::Absent:
        // With no interface no command reaches the journal (commandsSent 0), yet the retry pauses
        // are still recorded.
        SimControl::SetInterfaceCount(0);
        break;
    }
}

// Builds an expected pause list: an optional leading pause, then `count` equal ones. Pauses(10000,
// 2, 3000) gives {10000, 3000, 3000}; a first of 0 adds nothing, so Pauses(0, 10, 2000) is ten
// pauses of 2000.
std::vector<DWORD> Pauses(DWORD first, size_t count, DWORD each)
{
    std::vector<DWORD> pauses;
    if (first != 0)
        pauses.push_back(first);
    pauses.insert(pauses.end(), count, each);
    return pauses;
}

struct ProbeCase {
    const char* name;
    Modem modem;
    int result;
    size_t commandsSent;
    std::vector<DWORD> pauses;
};

} // namespace

TEST_F(ProbeTest, CheckMBIMokTriesElevenTimesTwoSecondsApart)
{
    // Up to eleven attempts with ten 2000 ms pauses between them and none before the first; a
    // lower-case "ok" reply still counts as an answer here.
    const std::vector<ProbeCase> cases = {
        {"modem answers", Modem::Answers, 1, 1, {}},
        {"reply upper-cased first", Modem::AnswersLowerCase, 1, 1, {}},
        {"third attempt answers", Modem::FailsTwice, 1, 3, Pauses(0, 2, 2000)},
        {"modem answers ERROR", Modem::Errors, 0, 11, Pauses(0, 10, 2000)},
        {"no modem", Modem::Absent, 0, 0, Pauses(0, 10, 2000)},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SimControl::Reset());
        Prepare(c.modem, "AT");
        // Cleared after Reset and Prepare so only pauses taken by checkMBIMok are compared.
        g_pauses.clear();
        EXPECT_EQ(c.result, CRegistryHelper().checkMBIMok());
        std::vector<std::string> sent = SimControl::JournalCommands();
        EXPECT_EQ(c.commandsSent, sent.size());
        for (const std::string& command : sent)
            EXPECT_EQ("AT\r\n", command);
        EXPECT_EQ(c.pauses, g_pauses);
    }
}

TEST_F(ProbeTest, CheckMbimWaitsTenSecondsThenTriesTwelveTimes)
{
    // CheckMbim always pauses 10000 ms first, then makes up to twelve attempts with eleven 3000 ms
    // pauses; a lower-case reply is not accepted, so that case uses all twelve attempts.
    const std::vector<ProbeCase> cases = {
        {"modem answers", Modem::Answers, 1, 1, Pauses(10000, 0, 0)},
        {"reply compared as it is", Modem::AnswersLowerCase, 0, 12, Pauses(10000, 11, 3000)},
        {"third attempt answers", Modem::FailsTwice, 1, 3, Pauses(10000, 2, 3000)},
        {"no modem", Modem::Absent, 0, 0, Pauses(10000, 11, 3000)},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SimControl::Reset());
        Prepare(c.modem, "at");
        g_pauses.clear();
        EXPECT_EQ(c.result, CheckMbim());
        std::vector<std::string> sent = SimControl::JournalCommands();
        EXPECT_EQ(c.commandsSent, sent.size());
        for (const std::string& command : sent)
            EXPECT_EQ("at\r\n", command);
        EXPECT_EQ(c.pauses, g_pauses);
    }
}

// Only the simulated modem is ever told to reset.
TEST_F(ProbeTest, ResetModuleSendsOneFullFunctionalityReset)
{
    // A reset is sent once with no retries, even when the modem answers ERROR, and never pauses.
    const std::vector<ProbeCase> cases = {
        {"modem answers", Modem::Answers, 1, 1, {}},
        {"modem answers ERROR", Modem::Errors, 0, 1, {}},
        {"no modem", Modem::Absent, 0, 0, {}},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SimControl::Reset());
        Prepare(c.modem, "AT+CFUN=1,1");
        EXPECT_EQ(c.result, CRegistryHelper().resetModule());
        std::vector<std::string> sent = SimControl::JournalCommands();
        EXPECT_EQ(c.commandsSent, sent.size());
        // Only the first command is checked; with no modem the journal is empty.
        if (!sent.empty()) {
            EXPECT_EQ("AT+CFUN=1,1\r\n", sent[0]);
        }
        EXPECT_TRUE(g_pauses.empty());
    }
}
