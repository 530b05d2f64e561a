// The setting getters of the configuration object against the simulated modem: "SrvConfig.ini"
// settings and table files beside the program -> the commands the modem received and the
// parameters left for the command containers.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "hostsync/sarcfg/CAtExecute.h"
#include "hostsync/sarcfg/CConfigInfo.h"
#include "hostsync/sarcfg/tests/ConfigPassFixture.h"
#include "hostsync/core/params/IAtInterface.h"
#include "hostsync/sarcfg/tests/LockStranger.h"
#include "sim/simctl/SimControl.h"
#include "tests/support/ImportHook.h"
#include "tests/support/LogRecords.h"
#include "tests/support/WholeFile.h"

using hssim::SimControl;
using Lines = std::vector<std::string>;

namespace {

// Counts only one-second pauses, the waits that follow failed sends, so the tests run without
// sleeping and can still check how many retries waited.
int g_pauses = 0;
void CountPause(DWORD milliseconds)
{
    if (milliseconds == 1000)
        ++g_pauses;
}

// Sets the simulated modem's reply text for one command with a Reply fault of occurrence 0, and
// stops the test if the fault is not accepted.
void ReplyWith(const std::string& command, const std::string& reply)
{
    hssim::Fault fault;
    fault.command = command;
    fault.occurrence = 0;
    fault.kind = hssim::FaultKind::Reply;
    fault.reply = reply;
    ASSERT_TRUE(SimControl::AddFault(fault));
}

// "SrvConfig.ini" with section GENERAL made of the given lines (none: the file is missing).
void WriteSrvConfig(const Lines& general, bool present = true)
{
    // present false removes the file, so reads see every key of the file missing.
    if (!present) {
        configpass::RemoveBesideProgram("SrvConfig.ini");
        return;
    }
    std::string text = "[GENERAL]\r\n";
    // Each setting goes on its own CRLF line under [GENERAL].
    for (const std::string& line : general) text += line + "\r\n";
    configpass::WriteBesideProgram("SrvConfig.ini", text);
}

class SettingGetters : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Set up once for the whole suite: COM for the process, the counting pause in place of
        // both real sleeps, a private modem state folder, and the log settings file beside the
        // program.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CConfigInfo::SetSleepFunction(CountPause);
        CAtExecute::SetPauseFunction(CountPause);
        SimControl::UsePrivateStateDir("sarcfg_setting_getters_test");
        configpass::WriteBesideProgram("nxconfig.ini", "[BASE_CONFIG]\r\nLOG_LV=2\r\n");
    }
    static void TearDownTestSuite()
    {
        CConfigInfo::SetSleepFunction(nullptr);
        CAtExecute::SetPauseFunction(nullptr);
        // Removes the settings file that the tests left beside the program.
        configpass::RemoveBesideProgram("SrvConfig.ini");
    }
    void SetUp() override
    {
        // Each test starts from a new modem state and a zero pause count.
        ASSERT_TRUE(SimControl::Reset());
        g_pauses = 0;
    }
};

// Commands are journaled with the case and the CRLF they were sent with.
const char kLockQuery[] = "AT+gtlockcar?\r\n";
const char kFdQuery[] = "AT+gtfdcar?\r\n";

} // namespace

TEST_F(SettingGetters, SwitchingLock)
{
    struct Case {
        const char* name;
        Lines general;
        // ERROR stands for a failed query.
        const char* reply;   // of "AT+gtlockcar?"
        // The parameters expected in m_vecParam afterwards.
        Lines params;
    };
    const char* const kError = "\r\nERROR\r\n";
    const Case cases[] = {
        {"off, modem unlocked", {"SwitchingLock=off"}, "\r\n+GTLOCKCAR: 0,101\r\n\r\nOK\r\n", {}},
        {"off, modem locked", {"SwitchingLock=off"}, "\r\n+GTLOCKCAR: 1,101\r\n\r\nOK\r\n", {"switchlock=off"}},
        {"missing, modem unlocked: empty value", {}, "\r\n+GTLOCKCAR: 0,101\r\n\r\nOK\r\n", {"switchlock="}},
        {"missing, query failed: nothing", {}, kError, {}},
        {"on, same state and carrier", {"SwitchingLock=on", "CarrierLocked=12"}, "\r\n+GTLOCKCAR: 1,12\r\n\r\nOK\r\n",
         {}},
        {"on, unlocked on another carrier", {"SwitchingLock=on", "CarrierLocked=12"},
         "\r\n+GTLOCKCAR: 0,101\r\n\r\nOK\r\n", {"switchlock=on", "carrierlock=12"}},
        {"on, CarrierLocked missing reads as 0", {"SwitchingLock=on"}, "\r\n+GTLOCKCAR: 1,5\r\n\r\nOK\r\n",
         {"carrierlock=0"}},
        {"on, query failed", {"SwitchingLock=on", "CarrierLocked=12"}, kError, {"switchlock=on", "carrierlock=12"}},
        {"case-sensitive: ON wants an empty state", {"SwitchingLock=ON"}, "\r\n+GTLOCKCAR: 1,12\r\n\r\nOK\r\n",
         {"switchlock=ON"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SimControl::Reset());
        WriteSrvConfig(c.general);
        ReplyWith("AT+gtlockcar?", c.reply);
        CConfigInfo info;
        // The getter returns 0 in every case, so only its parameters and the modem journal show
        // the result.
        EXPECT_EQ(0, info.GetSwitchingLock());
        EXPECT_EQ(c.params, info.m_vecParam);
        // Every case sends the lock query once and nothing else; the getters only collect
        // parameters.
        EXPECT_EQ(Lines{kLockQuery}, SimControl::JournalCommands());
    }
    // No "SrvConfig.ini" at all reads as every key missing.
    ASSERT_TRUE(SimControl::Reset());
    WriteSrvConfig({}, false);
    ReplyWith("AT+gtlockcar?", "\r\n+GTLOCKCAR: 0,101\r\n\r\nOK\r\n");
    CConfigInfo info;
    info.GetSwitchingLock();
    EXPECT_EQ(Lines{"switchlock="}, info.m_vecParam);
    // The missing key leaves m_StrSwitchingLock empty.
    EXPECT_EQ("", info.m_StrSwitchingLock);
}

TEST_F(SettingGetters, GpsAndAgps)
{
    // With AGPS on, the parameter carries the quoted supl.xml path in the run folder, whatever GPS
    // says.
    const std::string supl = "gnns=\"" + configpass::ProgramFolder() + "supl.xml\"";
    struct Case {
        Lines general;
        Lines params;
    };
    const Case cases[] = {
        {{"GPS=on", "AGPS=off"}, {"gnns=on"}},
        {{"GPS=off", "AGPS=on"}, {supl}},
        {{"GPS=on", "AGPS=on"}, {supl}},
        {{"GPS=yes"}, {"gnns=off"}},
        {{"AGPS=on"}, {supl}},
        {{"GPS=On", "AGPS=oN"}, {"gnns=off"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.general.empty() ? std::string("none") : c.general[0]);
        ASSERT_TRUE(SimControl::Reset());
        WriteSrvConfig(c.general);
        CConfigInfo info;
        // A parameter already present must stay first, which shows the getter appends and does not
        // replace.
        info.m_vecParam.push_back("keep=1");
        EXPECT_EQ(0, info.GetGPSandAGPS());
        Lines expected = {"keep=1"};
        expected.insert(expected.end(), c.params.begin(), c.params.end());
        EXPECT_EQ(expected, info.m_vecParam);
        // The GNSS getter only reads settings and sends nothing to the modem.
        EXPECT_TRUE(SimControl::JournalCommands().empty());
    }
}

TEST_F(SettingGetters, FactoryCarrier)
{
    struct Case {
        const char* name;
        Lines general;
        const char* reply;   // of "AT+gtfdcar?"
        Lines params;
        Lines journal;
    };
    const Case cases[] = {
        {"missing: no query", {}, "", {}, {}},
        {"same carrier", {"Carrier=5"}, "\r\n+GTFDCAR: 5\r\n\r\nOK\r\n", {}, {kFdQuery}},
        {"another carrier", {"Carrier=5"}, "\r\n+GTFDCAR: 7\r\n\r\nOK\r\n", {"carrierid=5"}, {kFdQuery}},
        {"query failed", {"Carrier=5"}, "\r\nERROR\r\n", {"carrierid=5"}, {kFdQuery}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SimControl::Reset());
        WriteSrvConfig(c.general);
        // The "missing" case adds no reply, since its query is never sent.
        if (c.reply[0] != '\0') ReplyWith("AT+gtfdcar?", c.reply);
        CConfigInfo info;
        EXPECT_EQ(0, info.GetCarrier());
        EXPECT_EQ(c.params, info.m_vecParam);
        EXPECT_EQ(c.journal, SimControl::JournalCommands());
        // m_StrCarrier keeps the setting's text, and stays empty when the key is missing.
        EXPECT_EQ(c.general.empty() ? "" : "5", info.m_StrCarrier);
    }
}

TEST_F(SettingGetters, ParametersBecomeContainers)
{
    WriteSrvConfig({"SwitchingLock=on", "CarrierLocked=12"});
    ReplyWith("AT+gtlockcar?", "\r\n+GTLOCKCAR: 0,101\r\n\r\nOK\r\n");
    CConfigInfo info;
    info.GetSwitchingLock();
    // MakeAtInterfaces returns 1 and fills m_vecAtInterface when there are parameters; the test
    // frees the containers itself.
    EXPECT_EQ(1, info.MakeAtInterfaces());
    EXPECT_FALSE(info.m_vecAtInterface.empty());
    for (IAtInterface* container : info.m_vecAtInterface) delete container;
    info.m_vecAtInterface.clear();

    CConfigInfo empty;
    // With no parameters the result is 0 and no container is made.
    EXPECT_EQ(0, empty.MakeAtInterfaces());
    EXPECT_TRUE(empty.m_vecAtInterface.empty());
}

namespace {

// Body SAR: settings, a table file, the modem's replies -> the commands received.
struct BodySarCase {
    const char* name;
    Lines general;          // BodySarTable is added when table is set
    const char* table;      // content of the table file, nullptr: no file
    const char* sarReply;   // of "AT+BODYSAR?"; nullptr: an error reply
    Lines sent;             // the commands after "AT+bodysaron?", without the "AT+BODYSAR?" queries
    int pauses;
};

// Two tables with two texts each; [Table0]'s AT1 holds two band pairs, so that a reply can miss
// just one of them.
const char kTable01[] =
    "[Table0]\r\nAT1=1,20,\"0x1\",30,\"0x2\"\r\nAT2=2,21,\"0x4\"\r\n"
    "[Table1]\r\nAT1=1,40,\"0x1\"\r\nAT2=2,41,\"0x8\"\r\n";

} // namespace

TEST_F(SettingGetters, BodySar)
{
    // Holds every pair of both tables, so nothing needs to be written.
    const std::string contained = "\r\n+BODYSAR: 1,20,\"0x1\"\r\n+BODYSAR: 1,30,\"0x2\"\r\n+BODYSAR: 2,21,\"0x4\"\r\n"
                                  "+BODYSAR: 1,40,\"0x1\"\r\n+BODYSAR: 2,41,\"0x8\"\r\n\r\nOK\r\n";
    // Lacks 1,30,"0x2", so [Table0]'s AT1 must be sent whole, while AT2's pair is present and is
    // not sent.
    const std::string noPair = "\r\n+BODYSAR: 1,20,\"0x1\"\r\n+BODYSAR: 2,21,\"0x4\"\r\n\r\nOK\r\n";
    const std::string en = "AT+BODYSAREN=1\r\n";
    const std::string p0 = "AT+BODYSARPROFILE=0\r\n";
    const std::string p1 = "AT+BODYSARPROFILE=1\r\n";
    const BodySarCase cases[] = {
        {"profile 2, every table set: enable and profiles only", {"BodySar=on", "BodySarProfile=2"}, kTable01,
         contained.c_str(), {en, p0, p1}, 0},
        {"one pair missing: the whole AT1 text", {"BodySar=on", "BodySarProfile=0"}, kTable01, noPair.c_str(),
         {en, p0, "AT+BODYSAR=1,20,\"0x1\",30,\"0x2\"\r\n"}, 0},
        {"failed query: every table sent", {"BodySar=on", "BodySarProfile=1"}, kTable01, nullptr,
         {en, p1, "AT+BODYSAR=1,40,\"0x1\"\r\n", "AT+BODYSAR=2,41,\"0x8\"\r\n"}, 0},
        {"no complete pair never sends", {"BodySar=on", "BodySarProfile=0"}, "[Table0]\r\nAT1=1,10\r\nAT2=2\r\n",
         nullptr, {en, p0}, 0},
        {"missing table file", {"BodySar=on", "BodySarProfile=2"}, nullptr, nullptr, {en, p0, p1}, 0},
        {"profile outside 0..2", {"BodySar=on", "BodySarProfile=3"}, kTable01, nullptr, {en}, 0},
        {"profile missing", {"BodySar=on"}, kTable01, nullptr, {en}, 0},
        {"off", {"BodySar=off", "BodySarProfile=2"}, kTable01, nullptr, {}, 0},
        {"missing", {"BodySarProfile=2"}, kTable01, nullptr, {}, 0},
        {"case-sensitive On", {"BodySar=On", "BodySarProfile=2"}, kTable01, nullptr, {}, 0},
    };
    // Gives each case its own table file name.
    int index = 0;
    for (const BodySarCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SimControl::Reset());
        g_pauses = 0;
        // A new table file name per case: profile reads are cached by file.
        const std::string tableName = "BodyTable" + std::to_string(index++);
        Lines general = c.general;
        general.push_back("BodySarTable=" + tableName);
        WriteSrvConfig(general);
        configpass::RemoveBesideProgram(tableName + ".ini");
        // The old file is removed first, so a case without a table really finds none.
        if (c.table != nullptr) configpass::WriteBesideProgram(tableName + ".ini", c.table);
        // With no reply given, the table query fails with ERROR, which counts as nothing set.
        if (c.sarReply != nullptr)
            ReplyWith("AT+BODYSAR?", c.sarReply);
        else
            SimControl::FailWithError("AT+BODYSAR?", 0);

        CConfigInfo info;
        EXPECT_EQ(0, info.GetBodySar());
        // The state query always comes first, so the journal is never empty.
        Lines journal = SimControl::JournalCommands();
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ("AT+bodysaron?\r\n", journal[0]);
        Lines sent;
        // The table queries are left out, so each case lists only the commands that change the
        // modem.
        for (size_t i = 1; i < journal.size(); ++i)
            if (journal[i] != "AT+BODYSAR?\r\n") sent.push_back(journal[i]);
        EXPECT_EQ(c.sent, sent);
        EXPECT_EQ(c.pauses, g_pauses);
        // The expected m_StrBodySar is the text after "BodySar=" in the first setting: "On" gives
        // "On", while "BodySarProfile=2" first gives "", since it starts "BodySarP".
        EXPECT_EQ(c.general.empty() ? "" : c.general[0].substr(0, 8) == "BodySar=" ? c.general[0].substr(8) : "",
                  info.m_StrBodySar);
        configpass::RemoveBesideProgram(tableName + ".ini");
    }
}

// Another user of the modem's channel that waits for the OEM lock while a getter selects profile 0
// sends after the getter's whole sequence (state query, enable, profile selects, table queries
// and table commands), never between a profile select and its tables.
TEST_F(SettingGetters, AnotherChannelUserNeverSendsInsideTheSarSequences)
{
    // The stranger's command is not in the table, so its place in the journal is unambiguous.
    const std::string stranger = "AT+STRANGER\r\n";
    struct Case {
        const char* name;
        Lines general;
        const char* trigger;
        Lines sequence;
    };
    const Case cases[] = {
        {"body SAR", {"BodySar=on", "BodySarProfile=2", "BodySarTable=BodyTableStranger"}, "AT+BODYSARPROFILE=0\r\n",
         {"AT+bodysaron?\r\n", "AT+BODYSAREN=1\r\n", "AT+BODYSARPROFILE=0\r\n", "AT+BODYSAR?\r\n",
          "AT+BODYSAR=1,20,\"0x1\",30,\"0x2\"\r\n", "AT+BODYSAR=2,21,\"0x4\"\r\n", "AT+BODYSARPROFILE=1\r\n",
          "AT+BODYSAR?\r\n", "AT+BODYSAR=1,40,\"0x1\"\r\n", "AT+BODYSAR=2,41,\"0x8\"\r\n"}},
        {"TAS SAR", {"TASar=on", "TaSarProfile=2", "TASarTable=BodyTableStranger"}, "AT+GTTASPROFILE=0\r\n",
         {"AT+GTTASEN?\r\n", "AT+GTTASEN=1\r\n", "AT+GTTASPROFILE=0\r\n", "AT+GTTAS?\r\n",
          "AT+GTTAS=1,20,\"0x1\",30,\"0x2\"\r\n", "AT+GTTAS=2,21,\"0x4\"\r\n", "AT+GTTASPROFILE=1\r\n",
          "AT+GTTAS?\r\n", "AT+GTTAS=1,40,\"0x1\"\r\n", "AT+GTTAS=2,41,\"0x8\"\r\n", "AT+GTTASCFG?\r\n"}},
    };
    // Both getters read the same table file, written once for both cases.
    configpass::WriteBesideProgram("BodyTableStranger.ini", kTable01);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SimControl::Reset());
        WriteSrvConfig(c.general);
        // Nothing in the modem yet; the profile 0 select takes long enough for the stranger to be
        // waiting for the lock.
        ReplyWith("AT+BODYSAR?", "\r\nOK\r\n");
        ReplyWith("AT+GTTAS?", "\r\nOK\r\n");
        // The half-second delay on the profile 0 select leaves the stranger waiting for the lock
        // before the sequence ends.
        ASSERT_TRUE(SimControl::Delay(c.trigger, 500));
        {
            sarcfgtest::LockStranger other(c.trigger, 1, stranger);
            CConfigInfo info;
            // The first setting chooses the getter under test.
            EXPECT_EQ(0, c.general[0] == "BodySar=on" ? info.GetBodySar() : info.GetTaSar());
            // Finish joins the stranger; its code 0 shows that its command was sent and answered.
            other.Finish();
            EXPECT_EQ(0, other.Code());
        }
        Lines expected = c.sequence;
        expected.push_back(stranger);
        // The stranger's command is only at the end, after the last table or parameter command.
        EXPECT_EQ(expected, SimControl::JournalCommands());
    }
    configpass::RemoveBesideProgram("BodyTableStranger.ini");
}

TEST_F(SettingGetters, BodySarTableQueriedOncePerTable)
{
    WriteSrvConfig({"BodySarTable=BodyTableOnce"});
    configpass::WriteBesideProgram("BodyTableOnce.ini", kTable01);
    CConfigInfo info;
    // SetBodySarTable can be called alone, without the enable and profile steps of GetBodySar.
    EXPECT_EQ(0, info.SetBodySarTable(0));
    // The reply is read once before AT1; AT2 is compared with the same reply.
    EXPECT_EQ((Lines{"AT+BODYSAR?\r\n", "AT+BODYSAR=1,20,\"0x1\",30,\"0x2\"\r\n", "AT+BODYSAR=2,21,\"0x4\"\r\n"}),
              SimControl::JournalCommands());
    configpass::RemoveBesideProgram("BodyTableOnce.ini");
}

TEST_F(SettingGetters, FailedSendsAreRetriedFiveTimes)
{
    WriteSrvConfig({"BodySar=on", "BodySarProfile=0", "BodySarTable=BodyTableRetry"});
    configpass::WriteBesideProgram("BodyTableRetry.ini", "[Table0]\r\nAT1=1,20,\"0x1\"\r\n");
    // Both commands fail on every try; the unanswered table query counts as nothing set, so AT1 is
    // still sent.
    SimControl::FailWithError("AT+BODYSARPROFILE=0", 0);
    SimControl::FailWithError("AT+BODYSAR?", 0);
    CConfigInfo info;
    EXPECT_EQ(0, info.GetBodySar());
    const std::string p0 = "AT+BODYSARPROFILE=0\r\n";
    // The failed profile command does not stop the table step; the fifth failure is paused too.
    EXPECT_EQ((Lines{"AT+bodysaron?\r\n", "AT+BODYSAREN=1\r\n", p0, p0, p0, p0, p0, "AT+BODYSAR?\r\n",
                     "AT+BODYSAR=1,20,\"0x1\"\r\n"}),
              SimControl::JournalCommands());
    // Five failed tries of the profile command, one pause after each, 5 × 1000 ms counted.
    EXPECT_EQ(5, g_pauses);
    configpass::RemoveBesideProgram("BodyTableRetry.ini");
}

TEST_F(SettingGetters, TableNameMustBePlain)
{
    // A table name with a folder part reads no file, so nothing is sent.
    CreateDirectoryA((configpass::ProgramFolder() + "sub").c_str(), nullptr);
    // The table file really exists in the sub folder, so nothing is sent only because the name is
    // refused.
    configpass::WriteBesideProgram("sub\\BodyTableSub.ini", kTable01);
    WriteSrvConfig({"BodySarTable=sub\\BodyTableSub", "TASarTable=sub\\BodyTableSub"});
    CConfigInfo info;
    info.SetBodySarTable(0);
    info.SetTaSarTable(0);
    // Each setter still sends its table query, but sends no table command.
    EXPECT_EQ((Lines{"AT+BODYSAR?\r\n", "AT+GTTAS?\r\n"}), SimControl::JournalCommands());
    configpass::RemoveBesideProgram("sub\\BodyTableSub.ini");
    RemoveDirectoryA((configpass::ProgramFolder() + "sub").c_str());
}

TEST_F(SettingGetters, EmptyTableNameTakesTheRegistryId)
{
    // The name of the registry's SAR table ID; when there is none the file is ".ini" itself.
    char id[125] = {0};
    HKEY key = nullptr;
    // Reads the board product from the 32-bit registry view; when the key cannot be opened, id
    // stays empty.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\BIOS", 0, KEY_READ | KEY_WOW64_32KEY,
                      &key) == ERROR_SUCCESS) {
        DWORD type = 0;
        // One byte short of the buffer, so a full value still ends in the zeroed last byte.
        DWORD size = sizeof(id) - 1;
        if (RegQueryValueExA(key, "BaseBoardProduct", nullptr, &type, reinterpret_cast<BYTE*>(id), &size) !=
                ERROR_SUCCESS ||
            type != REG_SZ)
            id[0] = '\0';
        RegCloseKey(key);
    }
    const std::string file = std::string(id) + ".ini";
    configpass::WriteBesideProgram(file, "[Table1]\r\nAT1=1,40,\"0x1\"\r\n");
    // An empty table name makes the getter fall back on the registry ID.
    WriteSrvConfig({"BodySarTable="});
    CConfigInfo info;
    info.SetBodySarTable(1);
    // The file written for the ID is the one read: its [Table1] AT1 is sent.
    EXPECT_EQ((Lines{"AT+BODYSAR?\r\n", "AT+BODYSAR=1,40,\"0x1\"\r\n"}), SimControl::JournalCommands());
    configpass::RemoveBesideProgram(file);
}

TEST_F(SettingGetters, TaSar)
{
    // [Parameter]'s AT0 is the text of the TAS parameter command.
    const char kTas[] = "[Table0]\r\nAT1=1,20,\"0x1\"\r\nAT2=2,21,\"0x4\"\r\n"
                        "[Table1]\r\nAT1=1,40,\"0x1\"\r\n[Parameter]\r\nAT0=1,2,3,4\r\n";
    struct Case {
        const char* name;
        Lines general;
        const char* enReply;    // of "AT+GTTASEN?"
        const char* tasReply;   // of "AT+GTTAS?"
        const char* cfgReply;   // of "AT+GTTASCFG?"
        Lines journal;
    };
    const std::string ok = "\r\nOK\r\n";
    const Case cases[] = {
        {"enabled, table and parameters set", {"TASar=on", "TaSarProfile=0"}, "\r\n+GTTASEN: 1\r\n\r\nOK\r\n",
         "\r\n+GTTAS: 1,20,\"0x1\"\r\n+GTTAS: 2,21,\"0x4\"\r\n\r\nOK\r\n", "\r\n+GTTASCFG: 1,2,3,4\r\n\r\nOK\r\n",
         {"AT+GTTASEN?\r\n", "AT+GTTASPROFILE=0\r\n", "AT+GTTAS?\r\n", "AT+GTTASCFG?\r\n"}},
        {"disabled, nothing set, profile 2", {"TASar=on", "TaSarProfile=2"}, "\r\n+GTTASEN: 0\r\n\r\nOK\r\n",
         "\r\nOK\r\n", "\r\n+GTTASCFG: 0,0,0,0\r\n\r\nOK\r\n",
         {"AT+GTTASEN?\r\n", "AT+GTTASEN=1\r\n", "AT+GTTASPROFILE=0\r\n", "AT+GTTAS?\r\n",
          "AT+GTTAS=1,20,\"0x1\"\r\n", "AT+GTTAS=2,21,\"0x4\"\r\n", "AT+GTTASPROFILE=1\r\n", "AT+GTTAS?\r\n",
          "AT+GTTAS=1,40,\"0x1\"\r\n", "AT+GTTASCFG?\r\n", "AT+GTTASCFG=1,2,3,4\r\n"}},
        {"off: no command", {"TASar=off", "TaSarProfile=2"}, "", "", "", {}},
        {"missing: no command", {"TaSarProfile=2"}, "", "", "", {}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SimControl::Reset());
        const std::string tableName = "TasTable" + std::to_string(index++);
        Lines general = c.general;
        general.push_back("TASarTable=" + tableName);
        WriteSrvConfig(general);
        configpass::WriteBesideProgram(tableName + ".ini", kTas);
        // Cases that send nothing have empty reply texts and get no faults.
        if (c.enReply[0] != '\0') {
            ReplyWith("AT+GTTASEN?", c.enReply);
            ReplyWith("AT+GTTAS?", c.tasReply);
            ReplyWith("AT+GTTASCFG?", c.cfgReply);
        }
        CConfigInfo info;
        EXPECT_EQ(0, info.GetTaSar());
        EXPECT_EQ(c.journal, SimControl::JournalCommands());
        configpass::RemoveBesideProgram(tableName + ".ini");
    }
}

TEST(SplitByBar, Parts)
{
    struct Case {
        const char* text;
        Lines parts;
    };
    const Case cases[] = {
        {"", {}}, {"|", {"", ""}}, {"a", {"a"}}, {"a|b|", {"a", "b", ""}}, {"|a||b", {"", "a", "", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The old content is replaced, not kept.
        Lines out = {"old"};
        CConfigInfo::SplitByBar(c.text, out);
        EXPECT_EQ(c.parts, out);
    }
}

namespace {

// The service log's records written after the log was emptied, without their time stamps, each
// with the line ends that an AT text carries into it taken out.
Lines ServiceLogRecords()
{
    return hstest::LogRecords(hstest::ReadWholeFile(configpass::ProgramFolder() + "Hostsync.log"));
}

void EmptyServiceLog()
{
    // Deleting the log file makes the next read see only the records written after this call.
    DeleteFileA((configpass::ProgramFolder() + "Hostsync.log").c_str());
}

// Records of the setting getters ("[Info][CConfigInfo]" and their refusals).
Lines GetterRecords()
{
    // Keeps records starting with "[Info][CConfigInfo]" (19 characters) or "[Error][CConfigInfo]"
    // (20), the getters' own records and refusals.
    Lines out;
    for (const std::string& record : ServiceLogRecords())
        if (record.compare(0, 19, "[Info][CConfigInfo]") == 0 || record.compare(0, 20, "[Error][CConfigInfo]") == 0)
            out.push_back(record);
    return out;
}

bool HasRecord(const std::string& text)
{
    for (const std::string& record : ServiceLogRecords())
        if (record == text) return true;
    return false;
}

} // namespace

namespace {

// The table files that the getters read while a TableReads lives: every profile read of a file
// other than "SrvConfig.ini" and "nxconfig.ini" is recorded and answered with the empty default, so that a device
// named as a table (COM1 is the modem's port) is never opened.
class TableReads {
public:
    // Hooks GetPrivateProfileStringA in the kernel32 import, with Read as the replacement.
    TableReads() : m_hook("kernel32.dll", "GetPrivateProfileStringA", reinterpret_cast<void*>(&Read))
    {
        // The path list is static and shared with Read, so each TableReads starts from an empty
        // list.
        Paths().clear();
        // The static Read cannot reach a member, so the live hook is published through the static
        // pointer Hook().
        Hook() = &m_hook;
    }
    ~TableReads() { Hook() = nullptr; }
    TableReads(const TableReads&) = delete;
    TableReads& operator=(const TableReads&) = delete;

    bool Installed() const { return m_hook.Installed(); }
    // The table paths that Read saw, in order, kept in a static so the static Read can add to
    // them.
    static std::vector<std::string>& Paths()
    {
        static std::vector<std::string> paths;
        return paths;
    }

private:
    static ImportHook*& Hook()
    {
        static ImportHook* hook = nullptr;
        return hook;
    }
    static DWORD WINAPI Read(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR out, DWORD size, LPCSTR file)
    {
        // A null file name is treated as an empty path, which is recorded like any other table.
        const std::string path = file != nullptr ? file : "";
        for (const char* settings : {"\\SrvConfig.ini", "\\nxconfig.ini"}) {
            const size_t length = strlen(settings);
            // A case-insensitive suffix match on "\SrvConfig.ini" or "\nxconfig.ini" passes the
            // read on to the real function, so settings still come from the files.
            if (path.size() >= length && _stricmp(path.c_str() + path.size() - length, settings) == 0)
                return Hook()->Original<decltype(&GetPrivateProfileStringA)>()(section, key, fallback, out, size,
                                                                                file);
        }
        // Any other read is recorded and answered with an empty string of length 0, so the file is
        // never opened.
        Paths().push_back(path);
        if (out != nullptr && size > 0)
            out[0] = '\0';
        return 0;
    }
    ImportHook m_hook;
};

} // namespace

TEST_F(SettingGetters, TableNamesOfDevicesAndOtherNonPlainNamesReadNoFile)
{
    TableReads reads;
    ASSERT_TRUE(reads.Installed());
    // A plain name is read from the run folder (the hook sees the table reads).
    WriteSrvConfig({"BodySarTable=PlainTable", "TASarTable=PlainTable"});
    {
        CConfigInfo info;
        info.SetBodySarTable(0);
        info.SetTaSarTable(0);
    }
    const std::string plain = configpass::ProgramFolder() + "PlainTable.ini";
    // Four reads, two for each setter, all of the same run-folder path: a plain name is read as
    // itself plus ".ini".
    ASSERT_EQ((Lines{plain, plain, plain, plain}), TableReads::Paths());

    const char* const names[] = {"COM1", "com9", "NUL", "prn", "LPT1", "aux.x", "conout$", "a<b", "a|b",
                                 "a?", "..", "..\\Up", "C:Table", "sub/Table", "Table."};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(SimControl::Reset());
        TableReads::Paths().clear();
        WriteSrvConfig({std::string("BodySarTable=") + name, std::string("TASarTable=") + name,
                        "TASar=on", "TaSarProfile=0"});
        EmptyServiceLog();
        CConfigInfo info;
        info.SetBodySarTable(1);
        info.GetTaSar();
        // Not one profile read reaches a table: every name is refused before its path is made.
        EXPECT_EQ(Lines(), TableReads::Paths());
        EXPECT_TRUE(HasRecord(std::string("[Info][CConfigInfo]SAR table name ") + name + " is not a plain file name."));
        // The refused name leaves an empty file path in the log.
        EXPECT_TRUE(HasRecord("[Info][CConfigInfo]SetBodySarTable Filepath=."));
    }
}

// Every line of a body SAR pass and of a TAS pass, in order.
TEST_F(SettingGetters, LogLinesOfTheSarGetters)
{
    // The records quote full paths, so the expected texts are built from the run folder.
    const std::string srv = configpass::ProgramFolder() + "SrvConfig.ini";
    const std::string table = configpass::ProgramFolder() + "LogTable.ini";
    WriteSrvConfig({"BodySar=on", "BodySarProfile=0", "BodySarTable=LogTable", "TASar=on", "TaSarProfile=1",
                    "TASarTable=LogTable"});
    // AT2 of [Table0] has no mask, so it has no complete pair and is never sent.
    configpass::WriteBesideProgram("LogTable.ini", "[Table0]\r\nAT1=1,20,\"0x1\",30,\"0x2\"\r\nAT2=2,21\r\n"
                                                   "[Table1]\r\nAT1=1,40,\"0x1\"\r\n[Parameter]\r\nAT0=1,2,3,4\r\n");
    // The body SAR state 0 differs from the setting's 1, so the enable is sent, as the journal
    // below shows.
    ReplyWith("AT+bodysaron?", "\r\n+BODYSARON: 0\r\n\r\nOK\r\n");
    ReplyWith("AT+BODYSAR?", "\r\n+BODYSAR: 1,20,\"0x1\"\r\n\r\nOK\r\n");
    ReplyWith("AT+GTTASEN?", "\r\n+GTTASEN: 1\r\n\r\nOK\r\n");
    // The TAS reply holds [Table1]'s only pair, so neither AT1 nor AT2 is sent.
    ReplyWith("AT+GTTAS?", "\r\n+GTTAS: 1,40,\"0x1\"\r\n\r\nOK\r\n");
    ReplyWith("AT+GTTASCFG?", "\r\n+GTTASCFG: 0,0,0,0\r\n\r\nOK\r\n");
    EmptyServiceLog();
    CConfigInfo info;
    info.GetBodySar();
    info.GetTaSar();
    // The reply as the log shows it: its line ends taken out, leaving "OK" against the last entry.
    const std::string bodyReply = "+BODYSAR: 1,20,\"0x1\"OK";
    const Lines expected = {
        "[Info][CConfigInfo]GetBodySar enter.",
        "[Info][CConfigInfo]BodySar=on, filepath=" + srv,
        "[Info][CConfigInfo]bodysaron-verify-this cmd strBodySarOnState=\r\n+BODYSARON: 0\r\n\r\nOK\r\n, "
        "strBodySarOnStateSet=1",
        "[Info][CConfigInfo]SetBodySarTable enter itable=0.",
        "[Info][CConfigInfo]SetBodySarTable Filepath=" + table + ".",
        "[Info][CConfigInfo]GetBodySarValue strSarValue=" + bodyReply + ".",
        "[Info][CConfigInfo]GetSarTable0CfgString AT1 CfgString=1,20,\"0x1\",30,\"0x2\".",
        "[Info][CConfigInfo]GetSarTable0CfgString AT2 CfgString=2,21.",
        "[Info][CConfigInfo]strAt1SetVec[0]1,20,\"0x1\".",
        "[Info][CConfigInfo]strAt1SetVec[1]1,30,\"0x2\".",
        "[Info][CConfigInfo]Need set AT1 strATCmdValue=AT+BODYSAR=1,20,\"0x1\",30,\"0x2\".",
        "[Info][CConfigInfo]SetBodySarTable================================No Need set AT2 strATCmdValue=2,21.",
        "[Info][CConfigInfo]SetBodySarTable done.",
        "[Info][CConfigInfo]GetBodySar done.",
        "[Info][CConfigInfo]GetTaSar enter.",
        "[Info][CConfigInfo]TASar=on, filepath=" + srv,
        "[Info][CConfigInfo]tasaron-verify-this cmd strTaSarOnState=1, strTaSarOnStateSet=1",
        "[Info][CConfigInfo]tasaron-verify-the tasar-on-XXXXXXXXXXXXXXXXXXXX state is same bettwwen modem and config "
        "file",
        "[Info][CConfigInfo]tasaron-verify-the tasar-on-strProfile=1",
        "[Info][CConfigInfo]SetBodySarTable enter itable=1.",
        "[Info][CConfigInfo]SetTaSarINI-filepath=" + table,
        "[Info][CConfigInfo]SetTaSarTable1-GetGTTASValue=+GTTAS: 1,40,\"0x1\"OK",
        "[Info][CConfigInfo]SetTaSarTable-GetSarTable1CfgString-AT1=1,40,\"0x1\"",
        "[Info][CConfigInfo]SetTaSarTable-GetSarTable1CfgString-AT2=",
        "[Info][CConfigInfo]SetTaSarTable-strAt1SetVec[0]=1,40,\"0x1\"",
        "[Info][CConfigInfo]SetTaSarTable-No-Need set AT1",
        "[Info][CConfigInfo]SetTaSarTable-No-Need set AT2",
        "[Info][CConfigInfo]GetTaSar done.",
        "[Info][CConfigInfo]tasaron-verify-this cmd GetGTTASCFGValue=+GTTASCFG: 0,0,0,0OK",
        "[Info][CConfigInfo]tasaron-verify-this cmd strTasarini-filepath=" + table,
        "[Info][CConfigInfo]tasaron- AT0=1,2,3,4",
        "[Info][CConfigInfo]tasaron- Need Set AT0, strATCmdValue=1,2,3,4",
        "[Info][CConfigInfo]GetTaSar done.",
    };
    // The records had their CR and LF taken out when read, so the expectation is stripped the same
    // way.
    Lines got = GetterRecords();
    // The records lose their line ends: compare the expectation the same way.
    Lines want;
    for (const std::string& line : expected) {
        std::string text;
        for (char c : line)
            if (c != '\r' && c != '\n') text += c;
        want.push_back(text);
    }
    EXPECT_EQ(want, got);
    // The TAS pass sends no enable, since the modem reports 1, and only the parameter command
    // follows the TAS configuration query.
    EXPECT_EQ((Lines{"AT+bodysaron?\r\n", "AT+BODYSAREN=1\r\n", "AT+BODYSARPROFILE=0\r\n", "AT+BODYSAR?\r\n",
                     "AT+BODYSAR=1,20,\"0x1\",30,\"0x2\"\r\n", "AT+GTTASEN?\r\n", "AT+GTTASPROFILE=1\r\n",
                     "AT+GTTAS?\r\n", "AT+GTTASCFG?\r\n", "AT+GTTASCFG=1,2,3,4\r\n"}),
              SimControl::JournalCommands());
    configpass::RemoveBesideProgram("LogTable.ini");
}

// TAS edge cases: an empty AT0 counts as already set; a failed "AT+GTTASEN?" gives an empty state,
// which is not "1", so the enable command is sent.
TEST_F(SettingGetters, TaSarEmptyParameterAndFailedStateQuery)
{
    WriteSrvConfig({"TASar=on", "TASarTable=TasEdge"});
    // An empty AT0 is treated as already set, so no parameter command is sent whatever the
    // configuration query replies.
    configpass::WriteBesideProgram("TasEdge.ini", "[Parameter]\r\nAT0=\r\n");
    SimControl::FailWithError("AT+GTTASEN?", 0);
    // The differing configuration reply shows that an empty AT0 is not sent even when the modem's
    // values differ.
    ReplyWith("AT+GTTASCFG?", "\r\n+GTTASCFG: 9,9,9,9\r\n\r\nOK\r\n");
    EmptyServiceLog();
    CConfigInfo info;
    EXPECT_EQ(0, info.GetTaSar());
    // The state query is sent once (no retry); the enable is sent; no profile, no parameter.
    EXPECT_EQ((Lines{"AT+GTTASEN?\r\n", "AT+GTTASEN=1\r\n", "AT+GTTASCFG?\r\n"}), SimControl::JournalCommands());
    EXPECT_TRUE(HasRecord("[Info][CConfigInfo]tasaron-verify-this cmd strTaSarOnState=, strTaSarOnStateSet=1"));
    EXPECT_TRUE(HasRecord("[Info][CConfigInfo]tasaron- AT0="));
    EXPECT_TRUE(HasRecord("[Info][CConfigInfo]tasaron- No Need Set Tas Cfg AT Cmd"));
    configpass::RemoveBesideProgram("TasEdge.ini");
}

// A missing SwitchingLock with an unlocked modem asks for "switchlock=" with an empty value, which
// the parameter commands turn into the lock command for carrier 101.
TEST_F(SettingGetters, MissingSwitchingLockBecomesTheLockForCarrier101)
{
    WriteSrvConfig({});
    // An unlocked modem on carrier 101 together with a missing setting gives the empty switchlock
    // parameter.
    ReplyWith("AT+gtlockcar?", "\r\n+GTLOCKCAR: 0,101\r\n\r\nOK\r\n");
    CConfigInfo info;
    info.GetSwitchingLock();
    ASSERT_EQ(Lines{"switchlock="}, info.m_vecParam);
    info.MakeAtInterfaces();
    ASSERT_EQ(1u, info.m_vecAtInterface.size());
    // The empty value becomes a lock on carrier 101, the carrier the modem reports here.
    EXPECT_EQ(Lines{"AT+GTLOCKCAR=1,101\r\n"}, info.m_vecAtInterface[0]->GetAtCommands());
    CAtExecute executor;
    // Execute sends the container's command through the simulated modem and returns 0.
    EXPECT_EQ(0, executor.Execute(info.m_vecAtInterface[0]));
    EXPECT_EQ((Lines{"AT+gtlockcar?\r\n", "AT+GTLOCKCAR=1,101\r\n"}), SimControl::JournalCommands());
    for (IAtInterface* container : info.m_vecAtInterface) delete container;
    info.m_vecAtInterface.clear();
}

// Table texts from a table file never chain a second command: a ";", a line end or a stray double
// quote refuses the whole text with a level-0 line; it then sends nothing.
TEST_F(SettingGetters, TableTextsThatWouldChainACommandAreRefused)
{
    struct Case {
        const char* name;
        const char* table;
        Lines sent;   // after the state and table queries
    };
    const Case cases[] = {
        {"AT1 chained", "[Table0]\r\nAT1=1,20,\"0x1\";+CFUN=0\r\nAT2=2,21,\"0x4\"\r\n", {"AT+BODYSAR=2,21,\"0x4\"\r\n"}},
        {"AT2 chained", "[Table0]\r\nAT1=1,20,\"0x1\"\r\nAT2=2,21;AT+CFUN=0,\"0x4\"\r\n", {"AT+BODYSAR=1,20,\"0x1\"\r\n"}},
        {"stray quote", "[Table0]\r\nAT1=1,20\",\"0x1\"\r\n", {}},
        {"quotes around whole fields are kept", "[Table0]\r\nAT1=1,20,\"0x1\",\"3 0\",\"0x2\"\r\n",
         {"AT+BODYSAR=1,20,\"0x1\",\"3 0\",\"0x2\"\r\n"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SimControl::Reset());
        const std::string name = "Chained" + std::to_string(index++);
        WriteSrvConfig({"BodySarTable=" + name});
        configpass::WriteBesideProgram(name + ".ini", c.table);
        EmptyServiceLog();
        CConfigInfo info;
        info.SetBodySarTable(0);
        // The table query is sent in every case, before any text is checked.
        Lines expected = {"AT+BODYSAR?\r\n"};
        expected.insert(expected.end(), c.sent.begin(), c.sent.end());
        EXPECT_EQ(expected, SimControl::JournalCommands());
        configpass::RemoveBesideProgram(name + ".ini");
    }

    // AT0 of a TAS table.
    ASSERT_TRUE(SimControl::Reset());
    WriteSrvConfig({"TASar=on", "TASarTable=ChainedAt0"});
    configpass::WriteBesideProgram("ChainedAt0.ini", "[Parameter]\r\nAT0=1,2,3,4;+CFUN=0\r\n");
    ReplyWith("AT+GTTASEN?", "\r\n+GTTASEN: 1\r\n\r\nOK\r\n");
    EmptyServiceLog();
    CConfigInfo info;
    info.GetTaSar();
    // The refused AT0 leaves only the state and configuration queries in the journal; the state
    // was already 1, so no enable was sent.
    EXPECT_EQ((Lines{"AT+GTTASEN?\r\n", "AT+GTTASCFG?\r\n"}), SimControl::JournalCommands());
    EXPECT_TRUE(HasRecord("[Error][CConfigInfo]AT0 of [Parameter] refused: not allowed in an AT command."));
    configpass::RemoveBesideProgram("ChainedAt0.ini");
}

// Values are held whole: a carrier ID of 1023 characters, the longest that counts, reaches its
// parameter whole; a longer value is refused with a level-0 line and asks for nothing.
TEST_F(SettingGetters, LongValuesAreKeptWholeOrRefused)
{
    // 1023 characters is the longest value accepted; 1024 is refused.
    const std::string longest(1023, '7');
    const std::string tooLong(1024, '7');
    const std::string srv = configpass::ProgramFolder() + "SrvConfig.ini";

    WriteSrvConfig({"Carrier=" + longest});
    ReplyWith("AT+gtfdcar?", "\r\n+GTFDCAR: 5\r\n\r\nOK\r\n");
    CConfigInfo whole;
    whole.GetCarrier();
    // The 1023-character value reaches the parameter without being cut.
    EXPECT_EQ(Lines{"carrierid=" + longest}, whole.m_vecParam);

    ASSERT_TRUE(SimControl::Reset());
    WriteSrvConfig({"Carrier=" + tooLong});
    EmptyServiceLog();
    CConfigInfo refused;
    refused.GetCarrier();
    EXPECT_TRUE(refused.m_vecParam.empty());
    // The refused Carrier sends no query either.
    EXPECT_TRUE(SimControl::JournalCommands().empty());
    EXPECT_TRUE(HasRecord("[Error][CConfigInfo]Carrier of " + srv + " refused: value longer than 1023 characters."));

    // CarrierLocked: a lock that would name a carrier asks for nothing (no lock for the default
    // carrier either); a lock "off" names none and still counts.
    struct LockCase {
        const char* name;
        Lines general;
        const char* reply;
        Lines params;
    };
    const LockCase lockCases[] = {
        {"on", {"SwitchingLock=on", "CarrierLocked=" + tooLong}, "\r\n+GTLOCKCAR: 0,101\r\n\r\nOK\r\n", {}},
        {"missing", {"CarrierLocked=" + tooLong}, "\r\n+GTLOCKCAR: 0,101\r\n\r\nOK\r\n", {}},
        {"off", {"SwitchingLock=off", "CarrierLocked=" + tooLong}, "\r\n+GTLOCKCAR: 1,101\r\n\r\nOK\r\n",
         {"switchlock=off"}},
    };
    for (const LockCase& c : lockCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SimControl::Reset());
        WriteSrvConfig(c.general);
        ReplyWith("AT+gtlockcar?", c.reply);
        EmptyServiceLog();
        CConfigInfo lock;
        lock.GetSwitchingLock();
        EXPECT_EQ(c.params, lock.m_vecParam);
        EXPECT_TRUE(HasRecord("[Error][CConfigInfo]CarrierLocked of " + srv + " refused: value longer than 1023 characters."));
        lock.MakeAtInterfaces();
        EXPECT_EQ(c.params.size(), lock.m_vecAtInterface.size());
        for (IAtInterface* container : lock.m_vecAtInterface) {
            // The only container made is for the "off" case; it unlocks with AT+GTLOCKCAR=0.
            EXPECT_EQ(Lines{"AT+GTLOCKCAR=0\r\n"}, container->GetAtCommands());
            delete container;
        }
        lock.m_vecAtInterface.clear();
    }

    // GPS and AGPS: a refused value is not "off"; nothing is asked of the GNSS switch.
    const std::vector<Lines> gnssCases = {
        {"GPS=" + tooLong, "AGPS=off"},
        {"GPS=" + tooLong},
        {"GPS=on", "AGPS=" + tooLong},
        {"GPS=off", "AGPS=" + tooLong},
    };
    for (const Lines& general : gnssCases) {
        SCOPED_TRACE(general.size() > 1 ? general[1] : general[0].substr(0, 8));
        ASSERT_TRUE(SimControl::Reset());
        WriteSrvConfig(general);
        EmptyServiceLog();
        CConfigInfo gnss;
        EXPECT_EQ(0, gnss.GetGPSandAGPS());
        EXPECT_TRUE(gnss.m_vecParam.empty());
        // "GPS=" plus 1024 characters makes 1028, so a first setting over 1024 characters means
        // GPS was refused; otherwise AGPS was.
        const std::string key = general[0].size() > 1024 ? "GPS" : "AGPS";
        EXPECT_TRUE(HasRecord("[Error][CConfigInfo]" + key + " of " + srv + " refused: value longer than 1023 characters."));
        if (general.size() > 1) {   // GPS refused with AGPS missing reads as both empty: no done line
            EXPECT_TRUE(HasRecord("[Info][CConfigInfo]GetGPSandAGPS done."));
        }
    }

    ASSERT_TRUE(SimControl::Reset());
    WriteSrvConfig({"SwitchingLock=" + tooLong});
    ReplyWith("AT+gtlockcar?", "\r\n+GTLOCKCAR: 0,101\r\n\r\nOK\r\n");
    CConfigInfo lockValue;
    lockValue.GetSwitchingLock();
    // A refused SwitchingLock asks for nothing, even though the modem reports unlocked.
    EXPECT_TRUE(lockValue.m_vecParam.empty());

    // A table name refused as over-long reads no table (not the registry-named one); so does a
    // name whose path would reach 260 characters.
    for (const std::string& name : {tooLong, std::string(260 - configpass::ProgramFolder().size() - 4, 'T')}) {
        ASSERT_TRUE(SimControl::Reset());
        WriteSrvConfig({"BodySarTable=" + name});
        EmptyServiceLog();
        CConfigInfo table;
        table.SetBodySarTable(0);
        // Each refused name still sends the table query, but reads no table and sends no command.
        EXPECT_EQ(Lines{"AT+BODYSAR?\r\n"}, SimControl::JournalCommands());
        EXPECT_TRUE(HasRecord("[Info][CConfigInfo]SetBodySarTable Filepath=."));
    }

    // A table text over 1023 characters is refused, never sent cut.
    ASSERT_TRUE(SimControl::Reset());
    WriteSrvConfig({"BodySarTable=LongText"});
    // "1," plus 1100 nines plus ",\"0x1\"" is well over 1023 characters.
    configpass::WriteBesideProgram("LongText.ini", "[Table0]\r\nAT1=1," + std::string(1100, '9') + ",\"0x1\"\r\n");
    EmptyServiceLog();
    CConfigInfo text;
    text.SetBodySarTable(0);
    EXPECT_EQ(Lines{"AT+BODYSAR?\r\n"}, SimControl::JournalCommands());
    EXPECT_TRUE(HasRecord("[Error][CConfigInfo]AT1 of " + configpass::ProgramFolder() +
                          "LongText.ini refused: value longer than 1023 characters."));
    configpass::RemoveBesideProgram("LongText.ini");
}

// Every line of the parameter getters, in order.
TEST_F(SettingGetters, LogLinesOfTheParameterGetters)
{
    const std::string srv = configpass::ProgramFolder() + "SrvConfig.ini";
    WriteSrvConfig({"SwitchingLock=on", "CarrierLocked=12", "Carrier=5", "GPS=off", "AGPS=on"});
    ReplyWith("AT+gtlockcar?", "\r\n+GTLOCKCAR: 0,101\r\n\r\nOK\r\n");
    ReplyWith("AT+gtfdcar?", "\r\n+GTFDCAR: 7\r\n\r\nOK\r\n");
    EmptyServiceLog();
    CConfigInfo info;
    info.GetSwitchingLock();
    info.GetCarrier();
    info.GetGPSandAGPS();
    const std::string supl = "gnns=\"" + configpass::ProgramFolder() + "supl.xml\"";
    const Lines expected = {
        "[Info][CConfigInfo]GetSwitchingLock enter.",
        "[Info][CConfigInfo]GetSwitchingLock=on, filepath=" + srv + ", renturn=2",
        "[Info][CConfigInfo]GetSwitchingLock-this cmd strLockState=0, strLockStateSet=1, strLockCarrierid=101, "
        "strLockCarrieridSet=12",
        "[Info][CConfigInfo]switchlock-switchlock=switchlock=on",
        "[Info][CConfigInfo]switchlock-on-carrierlock=carrierlock=12",
        "[Info][CConfigInfo]GetSwitchingLock done.",
        "[Info][CConfigInfo]GetCarrier enter.",
        "[Info][CConfigInfo]carrierid==5, filepath=" + srv + ", renturn=1",
        "[Info][CConfigInfo]GetCarrier-cmd carrierid=5, DFcarvalue=7",
        "[Info][CConfigInfo]carrierid=carrierid=5",
        "[Info][CConfigInfo]GetCarrier done.",
        "[Info][CConfigInfo]GetGPSandAGPS enter.",
        "[Info][CConfigInfo]GetGPSandAGPS-GPSCFG=off, filepath=" + srv + ", renturn=3",
        "[Info][CConfigInfo]GetGPSandAGPS-AGPSCFG=on, filepath=" + srv + ", renturn=2",
        "[Info][CConfigInfo]GetGPSandAGPS-gnns=" + supl,
        "[Info][CConfigInfo]GetGPSandAGPS done.",
    };
    EXPECT_EQ(expected, GetterRecords());
    // The parameters come in call order: lock, then carrier, then GNSS.
    EXPECT_EQ((Lines{"switchlock=on", "carrierlock=12", "carrierid=5", supl}), info.m_vecParam);
}
