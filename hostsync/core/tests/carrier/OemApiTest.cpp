// The OEM carrier functions through the real MBIM channel against the simulated modem: the exact
// commands in the modem's journal, the values read from scripted replies, failing channels and
// commands, and the OEM lock held over each whole channel use. The program has a folder of its
// own, where it turns its service log on.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "hostsync/core/carrier/OemApi.h"
#include "sim/simctl/SimControl.h"
#include "hostsync/core/tests/TestFiles.h"

using hssim::SimControl;
using Commands = std::vector<std::string>;

namespace {

const char kOk[] = "\r\nOK\r\n";

class OemApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets simulator state in a folder of its own and the service log turned on, so
        // the FileTail checks below can find the program's log lines; a failed ASSERT here stops
        // the test before its body runs.
        ASSERT_TRUE(SimControl::UsePrivateStateDir("hostsync_oem_api"));
        ASSERT_TRUE(testfiles::EnableServiceLog());
    }
};

// Path of the service log that the tests tail for the program's error and progress lines.
std::string ServiceLog()
{
    return testfiles::ProgramFolder() + "Hostsync.log";
}

// True when a thread other than the owner can take the OEM lock at once (it gives it back).
bool OemLockIsFreeForOthers()
{
    // The probe runs on a new thread because a Windows mutex is recursive: the thread that already
    // owns it would get it again at once and always report it free.
    auto probe = std::async(std::launch::async, [] {
        // Opens the mutex if it exists, or creates it unowned, so the probe never has to know
        // whether the program has made it yet.
        HANDLE mutex = CreateMutexA(nullptr, FALSE, "Local\\OemLockMutexABcdef");
        if (mutex == nullptr)
            return false;
        // A zero timeout tests without blocking; WAIT_ABANDONED still hands ownership to this
        // thread, so it counts as free.
        DWORD wait = WaitForSingleObject(mutex, 0);
        bool free = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
        // The probe gives the mutex straight back, so probing never changes who may take the lock
        // next.
        if (free)
            ReleaseMutex(mutex);
        CloseHandle(mutex);
        return free;
    });
    return probe.get();
}

// Waits until the modem's journal holds `count` commands (the last one is then being answered).
bool WaitForJournal(size_t count)
{
    // 600 tries of 50 ms bound the wait at about 30 seconds.
    for (int i = 0; i < 600; ++i) {
        if (SimControl::JournalCommands().size() >= count)
            return true;
        Sleep(50);
    }
    return false;
}

// ---- Carrier switch queries -------------------------------------------------------------------

struct GetCase {
    // Kind of switch: 1 to 4 pick the queries seen in the cases below.
    int type;
    const char* command;
    const char* reply;
    // Expected return of OEM_GetCarrierSwitch: 1 when the reply was read, 0 otherwise.
    int result;
    int carrierId; // expected output; -7 means left untouched
    int enabled;   // 1 true, 0 false, -1 left untouched
};

TEST_F(OemApiTest, GetCarrierSwitchSendsTheQueryOfItsKindAndReadsTheReply)
{
    // In these cases lowercase "ok" or "OKAY" is not an OK line, while a lowercase prefix is
    // accepted. An error line after OK fails, and so does a single value where two are wanted.
    // Kind 2 gives enabled false for 0 and for 65535 and true for 3. Kind 3 sets only enabled, and
    // kind 4 sets only the id.
    const GetCase cases[] = {
        {1, "AT+GTLOCKCAR?\r\n", "\r\n+GTLOCKCAR: 1,12\r\n\r\nOK\r\n", 1, 12, 1},
        {1, "AT+GTLOCKCAR?\r\n", "\r\n+gtlockcar: 0,7\r\n\r\nok\r\n", 0, -7, -1},   // "ok" is no OK line
        {1, "AT+GTLOCKCAR?\r\n", "\r\n+gtlockcar: 0,7\r\n\r\nOK\r\n", 1, 7, 0},    // the value's case is free
        {1, "AT+GTLOCKCAR?\r\n", "\r\n+GTLOCKCAR: 1,12\r\nOK\r\n+CME ERROR: 3\r\n", 0, -7, -1},
        {1, "AT+GTLOCKCAR?\r\n", "\r\n+GTLOCKCAR: 1,12\r\nOKAY", 0, -7, -1},
        {1, "AT+GTLOCKCAR?\r\n", "\r\n+GTLOCKCAR: 1\r\n\r\nOK\r\n", 0, -7, -1},
        {2, "AT+GTMSELCAR?\r\n", "\r\n+GTMSELCAR: 65535\r\n\r\nOK\r\n", 1, 65535, 0},
        {2, "AT+GTMSELCAR?\r\n", "\r\n+GTMSELCAR: 0\r\n\r\nOK\r\n", 1, 0, 0},
        {2, "AT+GTMSELCAR?\r\n", "\r\n+GTMSELCAR: 3\r\n\r\nOK\r\n", 1, 3, 1},
        {3, "AT+GTASELCAR?\r\n", "\r\n+GTASELCAR: 1\r\n\r\nOK\r\n", 1, -7, 1},
        {3, "AT+GTASELCAR?\r\n", "\r\n+GTASELCAR: 0\r\n\r\nOK\r\n", 1, -7, 0},
        {4, "AT+GTFDCAR?\r\n", "\r\n+GTFDCAR: 21\r\n\r\nOK\r\n", 1, 21, -1},
        {4, "AT+GTFDCAR?\r\n", "\r\nOK\r\n", 0, -7, -1},                       // no prefix
        {2, "AT+GTMSELCAR?\r\n", "\r\n+GTMSELCAR: 3\r\n\r\nERROR\r\n", 0, -7, -1}, // no OK
    };
    for (const GetCase& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " <- " + c.reply);
        ASSERT_TRUE(SimControl::Reset());
        ASSERT_TRUE(SimControl::SetReply(c.command, c.reply));
        // The -7 sentinel shows whether the function wrote the id.
        int carrierId = -7;
        bool enabled = true;
        bool enabledBefore = enabled;
        // Where enabled must stay untouched it starts false, so a stray write of true shows;
        // elsewhere it starts true, so a write of false shows.
        if (c.enabled == -1)
            enabled = enabledBefore = false;
        EXPECT_EQ(OEM_GetCarrierSwitch(c.type, &carrierId, &enabled), c.result);
        // Even when the reply fails to parse, the query was sent exactly once.
        EXPECT_EQ(SimControl::JournalCommands(), Commands{c.command});
        EXPECT_EQ(carrierId, c.carrierId);
        if (c.enabled == -1)
            EXPECT_EQ(enabled, enabledBefore);
        else
            EXPECT_EQ(enabled, c.enabled == 1);
        // The OEM lock is given back after every call, whether it succeeded or failed.
        EXPECT_TRUE(OemLockIsFreeForOthers());
    }
}

TEST_F(OemApiTest, GetCarrierSwitchFailuresLeaveTheOutputsAlone)
{
    enum class Fault { CommandFails, NoService, UnknownKind };
    for (Fault fault : {Fault::CommandFails, Fault::NoService, Fault::UnknownKind}) {
        SCOPED_TRACE(static_cast<int>(fault));
        ASSERT_TRUE(SimControl::Reset());
        // The reply is scripted in every round, so only the injected fault can make the call fail.
        SimControl::SetReply("AT+GTMSELCAR?\r\n", "\r\n+GTMSELCAR: 3\r\n\r\nOK\r\n");
        if (fault == Fault::CommandFails)
            SimControl::SetHr(hssim::ServerKey::SetCommandHr, E_FAIL);
        if (fault == Fault::NoService)
            SimControl::SetHr(hssim::ServerKey::CreateInterfaceManagerHr, REGDB_E_CLASSNOTREG);
        // The tail is opened before the call, so its text covers only what this call logs.
        testfiles::FileTail log(ServiceLog());
        int carrierId = -7;
        bool enabled = true;
        // Kind 9 matches no query, so nothing is sent and the outputs stay as set.
        EXPECT_EQ(OEM_GetCarrierSwitch(fault == Fault::UnknownKind ? 9 : 2, &carrierId, &enabled), 0);
        EXPECT_EQ(carrierId, -7);
        EXPECT_TRUE(enabled);
        // Empty in all three faults: a command refused by the server does not reach the journal
        // either.
        EXPECT_TRUE(SimControl::JournalCommands().empty());
        // Only a failing command writes this line; a missing channel or an unknown kind writes
        // none.
        EXPECT_EQ(testfiles::CountOf(log.Text(), "[Info-OEM][Error]OEM_GetCarrierSwitch::Execute AT Command Error."),
                  fault == Fault::CommandFails ? 1u : 0u);
        EXPECT_TRUE(OemLockIsFreeForOthers());
    }
}

// ---- Carrier switch settings ------------------------------------------------------------------

TEST_F(OemApiTest, SetCarrierSwitchSendsTheCommandOfItsKind)
{
    struct SetCase {
        int type;
        unsigned carrierId;
        bool enable;
        const char* command;
    };
    // Kind 1 with enable false drops the id and sends 0. Kind 2 sends 0 in place of the id when
    // disabled. Kind 3 ignores the id, and kind 4 sends the id whatever enable is. Kind 7 sends a
    // command with no value at all.
    const SetCase cases[] = {
        {1, 12, true, "AT+GTLOCKCAR=1,12\r\n"}, {1, 12, false, "AT+GTLOCKCAR=0\r\n"},
        {2, 5, true, "AT+GTMSELCAR=5\r\n"},     {2, 5, false, "AT+GTMSELCAR=0\r\n"},
        {3, 77, true, "AT+GTASELCAR=1\r\n"},    {3, 77, false, "AT+GTASELCAR=0\r\n"},
        {4, 21, false, "AT+GTFDCAR=21\r\n"},    {7, 3, true, "AT+GTRSTRCAR\r\n"},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(SimControl::Reset());
        EXPECT_EQ(OEM_SetCarrierSwitch(c.type, c.carrierId, c.enable), 1);
        EXPECT_EQ(SimControl::JournalCommands(), Commands{c.command});
    }
}

TEST_F(OemApiTest, SetCarrierSwitchIsDoneOnlyWithAnOkReply)
{
    struct ReplyCase {
        const char* reply; // nullptr: the command fails
        int result;
    };
    // A reply of "OK" without the trailing line break counts as OK, lowercase "ok" does not, and
    // an error line fails; nullptr stands for a command the server refuses.
    for (const ReplyCase& c : {ReplyCase{"\r\nOK\r\n", 1}, ReplyCase{"\r\nok\r\n", 0}, ReplyCase{"\r\nERROR\r\n", 0},
                               ReplyCase{"\r\nOK", 1}, ReplyCase{"\r\n+CME ERROR: NO BOOK\r\n", 0},
                               ReplyCase{nullptr, 0}}) {
        SCOPED_TRACE(c.reply != nullptr ? c.reply : "(fails)");
        ASSERT_TRUE(SimControl::Reset());
        if (c.reply != nullptr)
            SimControl::SetReply("AT+GTFDCAR=4\r\n", c.reply);
        else
            SimControl::SetHr(hssim::ServerKey::SetCommandHr, E_FAIL);
        testfiles::FileTail log(ServiceLog());
        EXPECT_EQ(OEM_SetCarrierSwitch(4, 4, true), c.result);
        // Only a refused command writes the error line; a reply that is not OK fails quietly.
        EXPECT_EQ(testfiles::CountOf(log.Text(), "[Info-OEM][Error]OEM_SetCarrierSwitch::ExecuteCmd Happen Error."),
                  c.reply == nullptr ? 1u : 0u);
    }
}

// ---- Current carrier --------------------------------------------------------------------------

TEST_F(OemApiTest, GetCurrentCarrierIdReadsTheNumberBeforeTheFirstComma)
{
    struct IdCase {
        const char* reply;
        int id;
    };
    // With a comma the id is the number before it, and without one it is the whole value. A
    // lowercase prefix is read, but lowercase "ok", a missing OK, an error line before OK, or no
    // prefix all give 0.
    for (const IdCase& c : {IdCase{"\r\n+GTCURCAR: 12,\"Alpha\"\r\n\r\nOK\r\n", 12},
                            IdCase{"\r\n+gtcurcar: 7\r\n\r\nOK\r\n", 7}, IdCase{"\r\n+GTCURCAR: 7\r\n\r\nok\r\n", 0},
                            IdCase{"\r\n+GTCURCAR: 9\r\n", 0},
                            IdCase{"\r\n+GTCURCAR: 5\r\n+CME ERROR: 4\r\n\r\nOK\r\n", 0},
                            IdCase{"\r\nOK\r\n", 0}}) {
        SCOPED_TRACE(c.reply);
        ASSERT_TRUE(SimControl::Reset());
        SimControl::SetReply("AT+GTCURCAR?\r\n", c.reply);
        testfiles::FileTail log(ServiceLog());
        EXPECT_EQ(OEM_GetCurrentCarrierId(), c.id);
        EXPECT_EQ(SimControl::JournalCommands(), Commands{"AT+GTCURCAR?\r\n"});
        // The "done" line is written once whether or not the id could be read.
        EXPECT_EQ(testfiles::CountOf(log.Text(), "[Info-OEM] Get Current CarrierId done."), 1u);
    }
}

TEST_F(OemApiTest, GetCurrentCarrierIdIsMinusOneWhenTheChannelOrCommandFails)
{
    for (const char* key : {hssim::ServerKey::SetCommandHr, hssim::ServerKey::CreateInterfaceManagerHr}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(SimControl::Reset());
        SimControl::SetReply("AT+GTCURCAR?\r\n", "\r\n+GTCURCAR: 12\r\n\r\nOK\r\n");
        SimControl::SetHr(key, E_FAIL);
        testfiles::FileTail log(ServiceLog());
        // -1 for a failed channel or command, apart from the 0 returned for a reply that cannot be
        // read.
        EXPECT_EQ(OEM_GetCurrentCarrierId(), -1);
        const bool commandFails = std::string(key) == hssim::ServerKey::SetCommandHr;
        // Which of the two error lines appears tells where the call stopped: at the command or at
        // opening the channel.
        EXPECT_EQ(testfiles::CountOf(log.Text(), "[Info-OEM][Error]Execute AT+GTCURCAR? Error."), commandFails ? 1u : 0u);
        EXPECT_EQ(testfiles::CountOf(log.Text(), "[Info-OEM][Error]OpenMbimChannel Fail."), commandFails ? 0u : 1u);
        EXPECT_TRUE(OemLockIsFreeForOthers());
    }
}

// ---- Firmware and customer package check ------------------------------------------------------

const char kFwCommand[] = " AT+GTMCFWVER?\r\n";
// Older firmware query, sent only after the first firmware reply is not an OK reply.
const char kOldFwCommand[] = "ati8\r\n";
const char kPackCommand[] = "AT+GTCUSTPACKVER?\r\n";

struct CheckCase {
    const char* name;
    const char* fwReply;
    const char* oldReply;  // reply to "ati8"
    const char* packReply;
    // Versions of the image about to be flashed, compared with what the modem reports.
    const char* newModem;
    const char* newNvm;
    // Commands expected in the journal, in the order sent.
    Commands commands;
    OemFlashCheckResult expected;
};

TEST_F(OemApiTest, CheckFlashComparesFirmwareAndCustomerPackage)
{
    // Leading parts differ in the "same versions" case, yet nothing is to be flashed, so those
    // parts are not compared here; letter case is ignored too. In the last case "BOOK" holds the
    // letters OK, yet the reply is still taken as an error and falls back to ati8.
    const CheckCase cases[] = {
        {"same versions", "\r\n+GTMCFWVER: \"a.b.81600.0000.00.01\"\r\n\r\nOK\r\n", nullptr,
         "\r\n+GTCUSTPACKVER: \"p.q.r.3.s.7\"\r\n\r\nOK\r\n", "x.y.81600.0000.00.01", "3.7",
         {kFwCommand, kPackCommand}, {true, false, false}},
        {"new firmware, new package", "\r\n+GTMCFWVER: \"a.b.81600.0000.00.01\"\r\n\r\nOK\r\n", nullptr,
         "\r\n+GTCUSTPACKVER: \"p.q.r.3.s.7\"\r\n\r\nOK\r\n", "x.y.81600.0000.00.02", "3.8",
         {kFwCommand, kPackCommand}, {true, true, true}},
        {"package of three parts compared whole", "\r\n+GTMCFWVER: \"a.b.c1\"\r\n\r\nOK\r\n", nullptr,
         "\r\n+GTCUSTPACKVER: \"Cust.Ab.1\"\r\n\r\nOK\r\n", "x.y.C1", "CUST.AB.1", {kFwCommand, kPackCommand},
         {true, false, false}},
        {"firmware reply without OK falls back to ati8", "\r\n+GTMCFWVER: \"a.b.c\"\r\n\r\nERROR\r\n",
         "\r\nRevision: \"m.n.o.7560.01\"\r\n\r\nOK\r\n", "\r\n+GTCUSTPACKVER: \"1.2.3\"\r\n\r\nOK\r\n",
         "u.v.w.7560.02", "1.2.3", {kFwCommand, kOldFwCommand, kPackCommand}, {true, true, false}},
        {"error reply holding OK in its text falls back to ati8", "\r\n+CME ERROR: NO BOOK\r\n",
         "\r\nRevision: \"m.n.o.7560.01\"\r\n\r\nOK\r\n", "\r\n+GTCUSTPACKVER: \"1.2.3\"\r\n\r\nOK\r\n",
         "u.v.w.7560.02", "1.2.3", {kFwCommand, kOldFwCommand, kPackCommand}, {true, true, false}},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SimControl::Reset());
        SimControl::SetReply(kFwCommand, c.fwReply);
        if (c.oldReply != nullptr)
            SimControl::SetReply(kOldFwCommand, c.oldReply);
        SimControl::SetReply(kPackCommand, c.packReply);
        OemFlashCheckResult result = OEM_Check_If_FlashCurrentCarrier(c.newModem, c.newNvm);
        // The journal is compared whole, so a missing or extra ati8 fails the case.
        EXPECT_EQ(SimControl::JournalCommands(), c.commands);
        EXPECT_EQ(result.Result, c.expected.Result);
        EXPECT_EQ(result.FlashModemImage, c.expected.FlashModemImage);
        EXPECT_EQ(result.FlashNVMImage, c.expected.FlashNVMImage);
    }
}

// A firmware command that fails (the server refuses every command) is not followed by the older
// firmware query; the customer package is still asked for.
TEST_F(OemApiTest, CheckFlashHasNoFallbackAfterAFailingFirmwareCommand)
{
    // Every command is refused from here on, the package query included.
    SimControl::SetHr(hssim::ServerKey::SetCommandHr, E_FAIL);
    testfiles::FileTail log(ServiceLog());
    OemFlashCheckResult result = OEM_Check_If_FlashCurrentCarrier("a.b.c", "1.2.3");
    EXPECT_FALSE(result.Result);
    // Two calls: the firmware query and the package query, with no ati8 between them.
    EXPECT_EQ(SimControl::CountCalls("SetCommand"), 2);
    const std::string text = log.Text();
    EXPECT_EQ(testfiles::CountOf(text, "[Info-OEM][Error]ExecuteCmd AT+GTMCFWVER Error."), 1u);
    // The older query's text appears nowhere in the log, not even in a failure line.
    EXPECT_EQ(testfiles::CountOf(text, "ati8"), 0u);
    EXPECT_EQ(testfiles::CountOf(text, "[Info-OEM][Error]ExecuteCmd GTCUSTPACKVER Error."), 1u);
    EXPECT_TRUE(OemLockIsFreeForOthers());
}

TEST_F(OemApiTest, CheckFlashWithoutChannelSendsNothingAndReadsNothing)
{
    // The interface manager cannot be created, so the channel never opens and no command is sent.
    SimControl::SetHr(hssim::ServerKey::CreateInterfaceManagerHr, REGDB_E_CLASSNOTREG);
    testfiles::FileTail log(ServiceLog());
    OemFlashCheckResult result = OEM_Check_If_FlashCurrentCarrier("a.b.c", "1.2.3");
    EXPECT_FALSE(result.Result);
    EXPECT_FALSE(result.FlashModemImage);
    EXPECT_FALSE(result.FlashNVMImage);
    EXPECT_TRUE(SimControl::JournalCommands().empty());
    const std::string text = log.Text();
    EXPECT_EQ(testfiles::CountOf(text, "[Info-OEM][Error]OpenMbimChannel Fail."), 1u);
    // The result is logged even when nothing could be asked.
    EXPECT_EQ(testfiles::CountOf(text, "[Info-OEM] Result: false, FlashModemImage: false, FlashNVMImage: false"), 1u);
    EXPECT_EQ(testfiles::CountOf(text, "[Info-OEM] Out OEM_Check_If_FlashCurrentCarrier done."), 1u);
    EXPECT_TRUE(OemLockIsFreeForOthers());
}

// ---- The OEM lock over the whole use ----------------------------------------------------------

// The channel gives its own hold of the lock back after the first command; the function's hold
// keeps other owners out until its last command is answered.
TEST_F(OemApiTest, CheckFlashHoldsTheOemLockUntilItsLastCommandIsAnswered)
{
    SimControl::SetReply(kFwCommand, "\r\n+GTMCFWVER: \"a.b.c\"\r\n\r\nOK\r\n");
    SimControl::SetReply(kPackCommand, "\r\n+GTCUSTPACKVER: \"1.2.3\"\r\n\r\nOK\r\n");
    // Holding the package reply back 3 seconds keeps the function inside its last command while
    // the probe runs.
    SimControl::Delay(kPackCommand, 3000);
    auto check = std::async(std::launch::async, [] { return OEM_Check_If_FlashCurrentCarrier("x.y.c", "1.2.3"); });
    // Two commands in the journal mean the package query is now being answered.
    ASSERT_TRUE(WaitForJournal(2));
    // Here the channel has already given back its own hold of the lock, so only the function's
    // hold keeps the probe out.
    EXPECT_FALSE(OemLockIsFreeForOthers());
    OemFlashCheckResult result = check.get();
    EXPECT_TRUE(result.Result);
    // "a.b.c" and "x.y.c" count as the same firmware, so no modem image is due.
    EXPECT_FALSE(result.FlashModemImage);
    EXPECT_TRUE(OemLockIsFreeForOthers());
}

// Each function waits for an owner in another thread before it touches the channel.
TEST_F(OemApiTest, ModemFunctionsWaitForTheOemLock)
{
    // Unnamed manual-reset events, so once set they stay set for every waiter.
    HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The owner thread takes the same named mutex and holds it until release is set.
    auto owner = std::async(std::launch::async, [&] {
        HANDLE mutex = CreateMutexA(nullptr, FALSE, "Local\\OemLockMutexABcdef");
        WaitForSingleObject(mutex, INFINITE);
        SetEvent(taken);
        WaitForSingleObject(release, INFINITE);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    // Blocks until the owner really holds the lock, so the call below must meet it taken.
    ASSERT_EQ(WaitForSingleObject(taken, 30000), WAIT_OBJECT_0);
    auto set = std::async(std::launch::async, [] { return OEM_SetCarrierSwitch(3, 0, true); });
    // After 500 ms the call is still waiting for the lock.
    EXPECT_EQ(set.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    // Nothing reached the modem while the lock was held elsewhere.
    EXPECT_TRUE(SimControl::JournalCommands().empty());
    SetEvent(release);
    owner.get();
    // Once the owner lets go, the call goes on and succeeds; kind 3 with enable sends "=1".
    EXPECT_EQ(set.get(), 1);
    EXPECT_EQ(SimControl::JournalCommands(), Commands{"AT+GTASELCAR=1\r\n"});
    CloseHandle(taken);
    CloseHandle(release);
}

// ---- Text operations --------------------------------------------------------------------------

TEST(OemTextTest, VersionComparisons)
{
    struct CompareCase {
        int kind;
        const char* current;
        const char* coming;
        // Expected return: true when the versions count as different.
        bool differs;
    };
    // Kind 3 compares the whole text without case. Kind 4 ignores the first three parts and case.
    // An unknown kind reports a difference even for equal text.
    const CompareCase cases[] = {
        {3, "carrier.1.a", "CARRIER.1.A", false}, {3, "carrier.1.a", "carrier.1.b", true},
        {4, "a.b.c.Rel.2", "x.y.z.REL.2", false}, {4, "a.b.c.1", "a.b.c.2", true},
        {5, "same", "same", true},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " / " + c.coming);
        EXPECT_EQ(CompareVersion(c.kind, c.current, c.coming), c.differs);
    }
    // Package versions that differ only in their first three parts count as equal.
    EXPECT_FALSE(OEM_ComparePackageVersion("a.b.c.1", "d.e.f.1"));
    EXPECT_FALSE(OEM_CompareCarrierVersion("v1", "V1"));

    // OemTextTest has no fixture, so the log is turned on here for the check below.
    ASSERT_TRUE(testfiles::EnableServiceLog());
    testfiles::FileTail log(ServiceLog());
    // An empty current version counts as different, and nothing is written to the log.
    EXPECT_TRUE(OEM_CompareCarrierVersion("", "v1"));
    EXPECT_TRUE(log.Text().empty());
}

TEST(OemTextTest, SplittersAndTextBetween)
{
    std::vector<std::string> parts;
    // The reply's line breaks and OK line are dropped, and the dot-separated parts are kept in
    // upper case.
    SplitVersion("\r\n81600.ab.01\r\n\r\nOK\r\n", parts);
    EXPECT_EQ(parts, (std::vector<std::string>{"81600", "AB", "01"}));

    // Gives the text after the first start mark up to the next end mark; with the end mark before
    // the start, nothing is found and the result is empty.
    EXPECT_EQ(GetTextBetween("<a>x</a>", "<a>", "</a>"), "x");
    EXPECT_EQ(GetTextBetween("<a></a>", "<a>", "</a>"), "");
    EXPECT_EQ(GetTextBetween("</a><a>x", "<a>", "</a>"), "");

    CSplitResult split;
    std::string out = "untouched";
    int length = -1;
    // The index counts from 1. Return 0 means the part was found, and length is its size: "second"
    // gives 6.
    EXPECT_EQ(SplitAndPick(split, "one,second,three", ",", 2, out, &length), 0);
    EXPECT_EQ(out, "second");
    EXPECT_EQ(length, 6);
    EXPECT_EQ(split.m_count, 3);
    // Return codes: 3 for an index past the parts (three here), 1 for empty text and 2 for an
    // empty separator.
    EXPECT_EQ(SplitAndPick(split, "one,second,three", ",", 4, out, &length), 3);
    EXPECT_EQ(SplitAndPick(split, "", ",", 1, out, &length), 1);
    EXPECT_EQ(SplitAndPick(split, "a", "", 1, out, &length), 2);
    // Text without the separator is one part, the whole text.
    EXPECT_EQ(SplitAndPick(split, "alone", ",", 1, out, &length), 0);
    EXPECT_EQ(out, "alone");
    EXPECT_EQ(split.m_count, 1);
}

} // namespace
