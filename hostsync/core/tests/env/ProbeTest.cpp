// The modem probes through the real AT channel against the simulated Mobile Broadband server:
// attempts are counted in the modem's journal; pauses are recorded by a stand-in for Sleep; the
// service log beside this program (in a folder of its own) shows the lines of each run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostsync/core/env/CRegistryHelper.h"
#include "sim/simctl/SimControl.h"
#include "hostsync/core/tests/TestFiles.h"

using hssim::SimControl;

namespace {

std::vector<DWORD> g_pauses;

void RecordPause(DWORD milliseconds)
{
    g_pauses.push_back(milliseconds);
}

class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SimControl::UsePrivateStateDir("hostsync_core_probes"));
        ASSERT_TRUE(testfiles::EnableServiceLog());
        g_pauses.clear();
        m_previousPause = RegistryHelperHooks::SetPause(RecordPause);
    }
    void TearDown() override { RegistryHelperHooks::SetPause(m_previousPause); }

    RegistryHelperHooks::PauseFn m_previousPause = nullptr;
};

// Absent: no modem interface (the channel opens, the command fails); NoService: the Mobile
// Broadband service cannot be reached (the channel does not open).
enum class Modem { Answers, AnswersLowerCase, AnswersCmeError, Errors, FailsTwice, Absent, NoService };

void Prepare(Modem modem, const std::string& command)
{
    switch (modem) {
    case Modem::Answers:
        break;
    case Modem::AnswersLowerCase:
        SimControl::SetReply(command, "\r\nok\r\n");
        break;
    case Modem::AnswersCmeError:   // "OK" stands inside the error text
        SimControl::SetReply(command, "\r\n+CME ERROR: NO BOOK\r\n");
        break;
    case Modem::Errors:
        SimControl::FailWithError(command);
        break;
    case Modem::FailsTwice:
        SimControl::FailWithError(command, 1);
        SimControl::FailWithError(command, 2);
        break;
    case Modem::Absent:
        SimControl::SetInterfaceCount(0);
        break;
    case Modem::NoService:
        SimControl::SetHr(hssim::ServerKey::CreateInterfaceManagerHr, REGDB_E_CLASSNOTREG);
        break;
    }
}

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
    std::vector<std::pair<std::string, size_t>> logLines;   // line, how often the run writes it
};

// Runs each case: the modem prepared for command, then the probe; checks its result, the commands
// that reached the modem (each command followed by CR LF), the pauses and the log lines.
template <typename Probe>
void RunProbeCases(const std::vector<ProbeCase>& cases, const std::string& command, Probe probe)
{
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SimControl::Reset());
        Prepare(c.modem, command);
        g_pauses.clear();
        testfiles::FileTail log(testfiles::ProgramFolder() + "Hostsync.log");
        EXPECT_EQ(c.result, probe());
        std::vector<std::string> sent = SimControl::JournalCommands();
        EXPECT_EQ(c.commandsSent, sent.size());
        for (const std::string& one : sent)
            EXPECT_EQ(command + "\r\n", one);
        EXPECT_EQ(c.pauses, g_pauses);
        std::string text = log.Text();
        for (const auto& line : c.logLines)
            EXPECT_EQ(line.second, testfiles::CountOf(text, line.first)) << line.first << " in\n" << text;
    }
}

} // namespace

TEST_F(ProbeTest, CheckMBIMokTriesElevenTimesTwoSecondsApart)
{
    const std::string kWait = "[Error] Open mbim channel fail, wait 2s.";
    const std::vector<ProbeCase> cases = {
        {"modem answers", Modem::Answers, 1, 1, {},
         {{"[Info][CRegistryHelper] checkMBIMok enter. ", 1}, {kWait, 0},
          {"[Info][CRegistryHelper::] checkMBIMok=true done. ", 1}}},
        {"lower-case ok is no OK reply", Modem::AnswersLowerCase, 0, 11, Pauses(0, 10, 2000), {{kWait, 10}}},
        {"error text holding OK", Modem::AnswersCmeError, 0, 11, Pauses(0, 10, 2000),
         {{kWait, 10}, {"[Info][CRegistryHelper::] checkMBIMok=false done. ", 1}}},
        {"third attempt answers", Modem::FailsTwice, 1, 3, Pauses(0, 2, 2000), {{kWait, 2}}},
        {"modem answers ERROR", Modem::Errors, 0, 11, Pauses(0, 10, 2000),
         {{kWait, 10}, {"[Info][CRegistryHelper::] checkMBIMok=false done. ", 1}}},
        {"no modem", Modem::Absent, 0, 0, Pauses(0, 10, 2000),
         {{"[Error] Execute reset cmd fail.", 11}, {kWait, 10}, {"checkMBIMok=false done. ", 1}}},
        {"no Mobile Broadband service", Modem::NoService, 0, 0, Pauses(0, 10, 2000),
         {{"[Error]OpenMbimChannel Fail.", 11}, {"[Error] Execute reset cmd fail.", 0}, {kWait, 10}}},
    };
    RunProbeCases(cases, "AT", [] { return CRegistryHelper().checkMBIMok(); });
}

TEST_F(ProbeTest, CheckMbimWaitsTenSecondsThenTriesTwelveTimes)
{
    // The comma after "count" is the full-width comma of code page 936.
    const std::string kWait = "[Info]CheckMbim done, check 10 count\xA3\xAC" "3S per";
    const std::vector<ProbeCase> cases = {
        {"modem answers", Modem::Answers, 1, 1, Pauses(10000, 0, 0),
         {{"[Infomation][CheckMbim] Check MBIM Port BEGIN", 1}, {kWait, 0},
          {"[Info]CheckMbim done, result=true ", 1}}},
        {"reply compared as it is", Modem::AnswersLowerCase, 0, 12, Pauses(10000, 11, 3000),
         {{"[Fail]Cannot get OK response.", 12}, {kWait, 11}, {"[Info]CheckMbim done, result=false ", 1}}},
        {"error text holding OK", Modem::AnswersCmeError, 0, 12, Pauses(10000, 11, 3000),
         {{"[Fail]Cannot get OK response.", 12}, {kWait, 11}, {"[Info]CheckMbim done, result=false ", 1}}},
        {"third attempt answers", Modem::FailsTwice, 1, 3, Pauses(10000, 2, 3000), {{kWait, 2}}},
        {"no modem", Modem::Absent, 0, 0, Pauses(10000, 11, 3000),
         {{kWait, 11}, {"[Fail]Cannot get OK response.", 0}, {"[Info]CheckMbim done, result=false ", 1}}},
        {"no Mobile Broadband service", Modem::NoService, 0, 0, Pauses(10000, 11, 3000),
         {{kWait, 11}, {"[Fail]Cannot get OK response.", 0}, {"[Info]CheckMbim done, result=false ", 1}}},
    };
    RunProbeCases(cases, "at", [] { return CheckMbim(); });
}

// Only the simulated modem is ever told to reset.
TEST_F(ProbeTest, ResetModuleSendsOneFullFunctionalityReset)
{
    const std::string kDone = "[Info][CRegistryHelper::] resetModule done. ";
    const std::vector<ProbeCase> cases = {
        {"modem answers", Modem::Answers, 1, 1, {}, {{"[Info][CRegistryHelper] resetModule enter. ", 1}, {kDone, 1}}},
        {"modem answers ERROR", Modem::Errors, 0, 1, {}, {{kDone, 1}}},
        {"error text holding OK", Modem::AnswersCmeError, 0, 1, {}, {{kDone, 1}}},
        {"lower-case ok is no OK reply", Modem::AnswersLowerCase, 0, 1, {}, {{kDone, 1}}},
        {"no modem", Modem::Absent, 0, 0, {},
         {{"[Error]CRegistryHelper] Execute AT+CFUN cmd? Error.", 1}, {kDone, 1}}},
        {"no Mobile Broadband service", Modem::NoService, 0, 0, {},
         {{"[Error]OpenMbimChannel Fail.", 1}, {"Execute AT+CFUN cmd? Error.", 0}, {kDone, 1}}},
    };
    RunProbeCases(cases, "AT+CFUN=1,1", [] { return CRegistryHelper().resetModule(); });
}
