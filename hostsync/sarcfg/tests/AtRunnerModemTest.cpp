// The AT command runner and the query getters against the simulated modem, through the real
// Mobile Broadband COM path: containers -> the exact transcript, the result bits and the channel
// uses; scripted replies -> what each getter hands back.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hostsync/core/params/AtContainer.h"
#include "hostsync/sarcfg/CAtExecute.h"
#include "hostsync/core/params/CConfigParam.h"
#include "hostsync/sarcfg/tests/LockStranger.h"
#include "sim/modem/SarTables.h"
#include "sim/simctl/SimControl.h"
#include "sim/modem/SimSettings.h"

using hssim::SimControl;
using Transcript = std::vector<std::string>;

namespace {

// g_pauses counts the pauses the runner asks for. With CountPause as the pause function the tests
// do not really wait.
int g_pauses = 0;
void CountPause(DWORD) { ++g_pauses; }

// Scripts the simulated modem to answer command with reply through a Reply fault at the given
// occurrence.
void ReplyWith(const std::string& command, const std::string& reply, unsigned occurrence = 0)
{
    hssim::Fault fault;
    fault.command = command;
    fault.occurrence = occurrence;
    fault.kind = hssim::FaultKind::Reply;
    fault.reply = reply;
    // ASSERT_TRUE in a void helper leaves only the helper; the test itself goes on.
    ASSERT_TRUE(SimControl::AddFault(fault));
}

class AtRunner : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // COM is initialised once per suite, multithreaded, before any executor is made.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CAtExecute::SetPauseFunction(CountPause);
        // The private state folder keeps this suite's simulated modem state apart from other
        // suites.
        SimControl::UsePrivateStateDir("sarcfg_at_runner_test");
    }
    // nullptr gives the runner back its own pause function for later suites.
    static void TearDownTestSuite() { CAtExecute::SetPauseFunction(nullptr); }
    void SetUp() override
    {
        // Reset clears the journal and the call counts, which each test compares from zero.
        ASSERT_TRUE(SimControl::Reset());
        g_pauses = 0;
    }
};

const Transcript kThree = {"AT+GTFDCAR=5\r\n", "AT+GTTASEN=1\r\n", "AT+GTLOCKCAR=0\r\n"};

} // namespace

TEST_F(AtRunner, ExecuteRunsAContainerOnOneChannel)
{
    // One SendAtCommand: the channel calls of one use with one command.
    CAtExecute executor;
    // A single SendAtCommand is the baseline. Its channel call counts are saved, then cleared by
    // Reset, so the container's counts start from zero.
    ASSERT_EQ(0, executor.SendAtCommand("AT\r\n", nullptr));
    const char* perChannel[] = {"CreateInstance", "Advise", "Unadvise"};
    std::vector<int> single;
    for (const char* name : perChannel) single.push_back(SimControl::CountCalls(name));
    ASSERT_TRUE(SimControl::Reset());

    AtContainer container(0, kThree);
    EXPECT_EQ(0, executor.Execute(&container));
    EXPECT_EQ(kThree, SimControl::JournalCommands());
    // Equal counts show that three commands share one channel use, the same as one command.
    for (size_t i = 0; i < single.size(); ++i) EXPECT_EQ(single[i], SimControl::CountCalls(perChannel[i])) << perChannel[i];
    // The device-service command session is opened and closed around every command.
    EXPECT_EQ(3, SimControl::CountCalls("OpenCommandSession"));
    EXPECT_EQ(3, SimControl::CountCalls("CloseCommandSession"));
    // No command failed, so the runner made no pause.
    EXPECT_EQ(0, g_pauses);
}

TEST_F(AtRunner, FailuresMidContainer)
{
    struct Case {
        const char* name;
        Transcript commands;
        void (*arrange)();
        int result;
        Transcript journal;
        int pauses;
    };
    // Each case scripts one fault and then checks the result code, the journal with its retries
    // and the pause count. For example, "error once" sends the second command twice and makes one
    // pause, yet the result is still 4. Three tries give two pauses. The last case gives four
    // pauses for two commands.
    const Case cases[] = {
        {"error once, then OK: retried, the bad reply still counts", kThree,
         [] { SimControl::FailWithError("AT+GTTASEN=1", 1); }, 4,
         {kThree[0], kThree[1], kThree[1], kThree[2]}, 1},
        {"error every time: three tries, then the next command", kThree,
         [] { SimControl::FailWithError("AT+GTTASEN=1", 0); }, 4,
         {kThree[0], kThree[1], kThree[1], kThree[1], kThree[2]}, 2},
        {"empty replies", kThree, [] { SimControl::AnswerEmpty("AT+GTTASEN=1", 0); }, 4,
         {kThree[0], kThree[1], kThree[1], kThree[1], kThree[2]}, 2},
        {"OK without a line end: an OK reply", kThree, [] { ReplyWith("AT+GTTASEN=1", "\r\nOK"); }, 0, kThree, 0},
        {"an error with OK in its text: judged bad and retried", kThree,
         [] { ReplyWith("AT+GTTASEN=1", "\r\n+CME ERROR: NO BOOK\r\n"); }, 4,
         {kThree[0], kThree[1], kThree[1], kThree[1], kThree[2]}, 2},
        {"body SAR on is never judged", {"AT+BODYSARON=1\r\n", "AT+GTFDCAR=5\r\n"},
         [] { SimControl::FailWithError("AT+BODYSARON=1", 0); }, 0,
         {"AT+BODYSARON=1\r\n", "AT+BODYSARON=1\r\n", "AT+BODYSARON=1\r\n", "AT+GTFDCAR=5\r\n"}, 2},
        {"channel does not open", kThree,
         [] { SimControl::SetHr(hssim::ServerKey::CreateInterfaceManagerHr, E_FAIL); }, 2, {}, 0},
        {"commands never executed are not a success", {"AT+GTFDCAR=5\r\n", "AT+GTTASEN=1\r\n"},
         [] { SimControl::SetHr(hssim::ServerKey::SetCommandHr, E_FAIL); }, 4, {}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case resets the simulator, so faults and the journal do not carry over from the
        // case before.
        ASSERT_TRUE(SimControl::Reset());
        g_pauses = 0;
        c.arrange();
        CAtExecute executor;
        AtContainer container(0, c.commands);
        EXPECT_EQ(c.result, executor.Execute(&container));
        EXPECT_EQ(c.journal, SimControl::JournalCommands());
        EXPECT_EQ(c.pauses, g_pauses);
    }
}

TEST_F(AtRunner, OemLockIsHeldAroundEveryCommand)
{
    // Every command takes long enough to look at the lock while it is in flight.
    SimControl::Delay("AT+GTFDCAR=5", 2000);
    SimControl::Delay("AT+GTTASEN=1", 2000);
    SimControl::Delay("AT+GTLOCKCAR=0", 2000);
    // The test expects the runner to hold a mutex of this name while it sends.
    HANDLE lock = CreateMutexA(nullptr, FALSE, "Local\\OemLockMutexABcdef");
    ASSERT_NE(nullptr, lock);

    std::atomic<bool> done(false);
    int result = -1;
    std::thread worker([&] {
        CAtExecute executor;
        AtContainer container(0, kThree);
        result = executor.Execute(&container);
        done = true;
    });
    // Polls every 20 ms. The result is true only when exactly count commands are journalled and
    // the worker is still running, so the last of them is in flight.
    auto waitForJournal = [&](size_t count) {
        while (!done && SimControl::JournalCommands().size() < count) Sleep(20);
        return SimControl::JournalCommands().size() == count && !done;
    };

    // While each command is in flight the runner's thread holds the lock (that no other user sends
    // between two of them is the next test's).
    for (size_t n = 1; n <= kThree.size(); ++n) {
        SCOPED_TRACE(kThree[n - 1]);
        ASSERT_TRUE(waitForJournal(n));
        // A zero timeout only probes: WAIT_TIMEOUT means another thread owns the mutex.
        const DWORD taken = WaitForSingleObject(lock, 0);
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), taken);
        // If the probe took the mutex anyway, it is given back so the runner is not blocked.
        if (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED) ReleaseMutex(lock);
    }
    worker.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(kThree, SimControl::JournalCommands());
    // Given back at the end.
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(lock, 0));
    ReleaseMutex(lock);
    CloseHandle(lock);
}

// Another user of the modem's channel that waits for the OEM lock while the container's first
// command is in flight sends after the container's last command, never in between.
TEST_F(AtRunner, AnotherChannelUserSendsAfterTheContainer)
{
    // The first command is slowed so the other user is already waiting for the lock while it is in
    // flight.
    ASSERT_TRUE(SimControl::Delay(kThree[0], 500));
    const std::string stranger = "AT+STRANGER\r\n";
    int result = -1;
    {
        sarcfgtest::LockStranger other(kThree[0], 1, stranger);
        CAtExecute executor;
        AtContainer container(0, kThree);
        result = executor.Execute(&container);
        // The other user's code is checked only after Finish.
        other.Finish();
        EXPECT_EQ(0, other.Code());
    }
    EXPECT_EQ(0, result);
    Transcript expected = kThree;
    expected.push_back(stranger);
    // The stranger's command is journalled after all three of the container's commands.
    EXPECT_EQ(expected, SimControl::JournalCommands());
}

TEST_F(AtRunner, ParametersToTheModem)
{
    std::vector<std::string> parameters = {"switchlock=on", "carrierlock=12", "sarmode=5"};
    std::vector<IAtInterface*> containers;
    CConfigParam param;
    // BuildAtInterfaces returns 1 and fills containers, which the caller runs and deletes one by
    // one.
    ASSERT_EQ(1, param.BuildAtInterfaces(parameters, containers));
    CAtExecute executor;
    int result = 0;
    for (IAtInterface* container : containers) {
        // The results are ORed, so any nonzero code from any container shows in the total.
        result |= executor.Execute(container);
        delete container;
    }
    EXPECT_EQ(0, result);
    EXPECT_EQ((Transcript{"AT+BODYSAREN=1\r\n", "AT+GTTASEN=1\r\n", "AT+GTLOCKCAR=1,12\r\n"}),
              SimControl::JournalCommands());
    // The simulated tables took the enable flags.
    hssim::SimStore store(SimControl::StateDir());
    // The Guard is held while the simulated tables are read.
    hssim::SimStore::Guard guard(store);
    auto kv = store.ReadKv(hssim::kSarTablesFile);
    EXPECT_EQ("1", kv["dpr.enable"]);
    EXPECT_EQ("1", kv["tas.enable"]);
}

TEST_F(AtRunner, LockAndFactoryCarrierGetters)
{
    struct Case {
        const char* reply;
        int code;
        const char* lockFlag;
        const char* carrier;
    };
    // The flag is the text between "+GTLOCKCAR: " and the ",". The carrier runs to a blank line,
    // or else to the end, as the second case shows. When no "," is found or nothing stands before
    // it, the getter gives 4 and leaves both outputs as they were ("-").
    const Case lockCases[] = {
        {"\r\n+GTLOCKCAR: 1,12\r\n\r\nOK\r\n", 0, "1", "12"},
        {"\r\n+GTLOCKCAR: 0,101\r\nOK\r\n", 0, "0", "101\r\nOK\r\n"},  // no blank line before OK
        {"\r\n+GTLOCKCAR: 0\r\n\r\nOK\r\n", 4, "-", "-"},             // no ","
        {",5\r\n\r\nOK\r\n", 4, "-", "-"},                                // nothing before the ","
        {"\r\nERROR\r\n", 4, "-", "-"},
    };
    for (const Case& c : lockCases) {
        SCOPED_TRACE(c.reply);
        ASSERT_TRUE(SimControl::Reset());
        // The getter sends the query in lower case, as the journal shows.
        SimControl::SetReply("AT+gtlockcar?", c.reply);
        std::string flag = "-", carrier = "-";
        CAtExecute executor;
        EXPECT_EQ(c.code, executor.GetLockCarValue(&flag, &carrier));
        EXPECT_EQ(c.lockFlag, flag);
        EXPECT_EQ(c.carrier, carrier);
        EXPECT_EQ(Transcript{"AT+gtlockcar?\r\n"}, SimControl::JournalCommands());
    }

    // The carrier is handed back only when a blank line follows it. A plain OK gives 0 and leaves
    // the output untouched.
    const Case fdCases[] = {
        {"\r\n+GTFDCAR: 5\r\n\r\nOK\r\n", 0, "", "5"},
        {"\r\n+GTFDCAR: 5\r\nOK\r\n", 0, "", "-"},  // no terminator: nothing handed back
        {"\r\nOK\r\n", 0, "", "-"},
        {"\r\nERROR\r\n", 4, "", "-"},
    };
    for (const Case& c : fdCases) {
        SCOPED_TRACE(c.reply);
        ASSERT_TRUE(SimControl::Reset());
        SimControl::SetReply("AT+gtfdcar?", c.reply);
        std::string carrier = "-";
        CAtExecute executor;
        EXPECT_EQ(c.code, executor.GetFDCarValue(&carrier));
        EXPECT_EQ(c.carrier, carrier);
    }
}

TEST_F(AtRunner, SarQueriesHandBackTheModemsReply)
{
    // Tables seeded in the simulated modem answer the body SAR, TAS and TAS parameter queries.
    {
        hssim::SimStore store(SimControl::StateDir());
        hssim::SimStore::Guard guard(store);
        // The simulated modem builds its query replies from these seeded keys.
        store.WriteKv(hssim::kSarTablesFile, {{"dpr.profile", "0"},
                                              {"dpr.p0.1.0x1", "20"},
                                              {"tas.profile", "1"},
                                              {"tas.p1.2.0x80", "31"},
                                              {"tas.cfg", "1,2,3,4"}});
    }
    CAtExecute executor;
    std::string reply = "-";
    EXPECT_EQ(0, executor.GetBodySarValue(&reply));
    EXPECT_EQ("\r\n+BODYSAR: 1,20,\"0x1\"\r\n\r\nOK\r\n", reply);
    EXPECT_EQ(0, executor.GetGTTASValue(&reply));
    EXPECT_EQ("\r\n+GTTAS: 2,31,\"0x80\"\r\n\r\nOK\r\n", reply);
    EXPECT_EQ(0, executor.GetGTTASCFGValue(&reply));
    EXPECT_EQ("\r\n+GTTASCFG: 1,2,3,4\r\n\r\nOK\r\n", reply);

    // No table answers this query, so the reply is scripted.
    ReplyWith("AT+bodysaron?", "\r\n+BODYSARON: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(0, executor.GetBodySarOnValue(&reply));
    EXPECT_EQ("\r\n+BODYSARON: 1\r\n\r\nOK\r\n", reply);

    // A failed query still hands back what the modem said.
    SimControl::FailWithError("AT+BODYSAR?", 0);
    // The failed query gives 4 but still writes the modem's error text into reply.
    EXPECT_EQ(4, executor.GetBodySarValue(&reply));
    EXPECT_EQ("\r\nERROR\r\n", reply);

    // Each getter sends its query once; the failed query was not retried.
    EXPECT_EQ((Transcript{"AT+BODYSAR?\r\n", "AT+GTTAS?\r\n", "AT+GTTASCFG?\r\n", "AT+bodysaron?\r\n",
                          "AT+BODYSAR?\r\n"}),
              SimControl::JournalCommands());
}

TEST_F(AtRunner, TasEnableGetter)
{
    struct Case { const char* reply; int code; const char* value; };
    // The value is what follows ": ". Nothing after the ":", or a blank only, gives 0 and leaves
    // "-".
    const Case cases[] = {
        {"\r\n+GTTASEN: 1\r\n\r\nOK\r\n", 0, "1"},
        {"\r\n+GTTASEN: 0\r\nOK\r\n", 0, "0"},
        {"\r\nOK\r\n", 0, "-"},
        {"\r\nOK\r\n+GTTASEN:", 0, "-"},   // nothing after the ":"
        {"\r\nOK\r\n+GTTASEN: ", 0, "-"},  // the ":" is followed by a blank only
        {"\r\nERROR\r\n", 4, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ASSERT_TRUE(SimControl::Reset());
        ReplyWith("AT+GTTASEN?", c.reply);
        std::string value = "-";
        CAtExecute executor;
        EXPECT_EQ(c.code, executor.GetTaSarOnValue(&value));
        EXPECT_EQ(c.value, value);
        EXPECT_EQ(Transcript{"AT+GTTASEN?\r\n"}, SimControl::JournalCommands());
    }
}

TEST(FindNthChar, Positions)
{
    // n counts from 1: the first "," is at index 1. An n of 0, or an n beyond the count of commas,
    // gives -1.
    EXPECT_EQ(1, CAtExecute::FindNthChar("a,b,c", ',', 1));
    EXPECT_EQ(3, CAtExecute::FindNthChar("a,b,c", ',', 2));
    EXPECT_EQ(-1, CAtExecute::FindNthChar("a,b,c", ',', 3));
    EXPECT_EQ(-1, CAtExecute::FindNthChar("a,b,c", ',', 0));
    EXPECT_EQ(-1, CAtExecute::FindNthChar("", ',', 1));
}
