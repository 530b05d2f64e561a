// The setting getters of the configuration object against the simulated modem: "SrvConfig.ini"
// settings and table files beside the program -> the commands the modem received and the
// parameters left for the command containers.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "CConfigInfo.h"
#include "ConfigPassFixture.h"
#include "IAtInterface.h"
#include "SimControl.h"

using hssim::SimControl;
using Lines = std::vector<std::string>;

namespace {

int g_pauses = 0;
void CountPause(DWORD milliseconds)
{
    if (milliseconds == 1000)
        ++g_pauses;
}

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
    if (!present) {
        configpass::RemoveBesideProgram("SrvConfig.ini");
        return;
    }
    std::string text = "[GENERAL]\r\n";
    for (const std::string& line : general) text += line + "\r\n";
    configpass::WriteBesideProgram("SrvConfig.ini", text);
}

class SettingGetters : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CConfigInfo::SetSleepFunction(CountPause);
        SimControl::UsePrivateStateDir("sarcfg_setting_getters_test");
    }
    static void TearDownTestSuite()
    {
        CConfigInfo::SetSleepFunction(nullptr);
        configpass::RemoveBesideProgram("SrvConfig.ini");
    }
    void SetUp() override
    {
        ASSERT_TRUE(SimControl::Reset());
        g_pauses = 0;
    }
};

const char kLockQuery[] = "AT+gtlockcar?\r\n";
const char kFdQuery[] = "AT+gtfdcar?\r\n";

} // namespace

TEST_F(SettingGetters, SwitchingLock)
{
    struct Case {
        const char* name;
        Lines general;
        const char* reply;   // of "AT+gtlockcar?"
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
        EXPECT_EQ(0, info.GetSwitchingLock());
        EXPECT_EQ(c.params, info.m_vecParam);
        EXPECT_EQ(Lines{kLockQuery}, SimControl::JournalCommands());
    }
    // No "SrvConfig.ini" at all reads as every key missing.
    ASSERT_TRUE(SimControl::Reset());
    WriteSrvConfig({}, false);
    ReplyWith("AT+gtlockcar?", "\r\n+GTLOCKCAR: 0,101\r\n\r\nOK\r\n");
    CConfigInfo info;
    info.GetSwitchingLock();
    EXPECT_EQ(Lines{"switchlock="}, info.m_vecParam);
    EXPECT_EQ("", info.m_StrSwitchingLock);
}

TEST_F(SettingGetters, GpsAndAgps)
{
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
        info.m_vecParam.push_back("keep=1");
        EXPECT_EQ(0, info.GetGPSandAGPS());
        Lines expected = {"keep=1"};
        expected.insert(expected.end(), c.params.begin(), c.params.end());
        EXPECT_EQ(expected, info.m_vecParam);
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
        if (c.reply[0] != '\0') ReplyWith("AT+gtfdcar?", c.reply);
        CConfigInfo info;
        EXPECT_EQ(0, info.GetCarrier());
        EXPECT_EQ(c.params, info.m_vecParam);
        EXPECT_EQ(c.journal, SimControl::JournalCommands());
        EXPECT_EQ(c.general.empty() ? "" : "5", info.m_StrCarrier);
    }
}

TEST_F(SettingGetters, ParametersBecomeContainers)
{
    WriteSrvConfig({"SwitchingLock=on", "CarrierLocked=12"});
    ReplyWith("AT+gtlockcar?", "\r\n+GTLOCKCAR: 0,101\r\n\r\nOK\r\n");
    CConfigInfo info;
    info.GetSwitchingLock();
    EXPECT_EQ(1, info.MakeAtInterfaces());
    EXPECT_FALSE(info.m_vecAtInterface.empty());
    for (IAtInterface* container : info.m_vecAtInterface) delete container;
    info.m_vecAtInterface.clear();

    CConfigInfo empty;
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

const char kTable01[] =
    "[Table0]\r\nAT1=1,20,\"0x1\",30,\"0x2\"\r\nAT2=2,21,\"0x4\"\r\n"
    "[Table1]\r\nAT1=1,40,\"0x1\"\r\nAT2=2,41,\"0x8\"\r\n";

} // namespace

TEST_F(SettingGetters, BodySar)
{
    const std::string contained = "\r\n+BODYSAR: 1,20,\"0x1\"\r\n+BODYSAR: 1,30,\"0x2\"\r\n+BODYSAR: 2,21,\"0x4\"\r\n"
                                  "+BODYSAR: 1,40,\"0x1\"\r\n+BODYSAR: 2,41,\"0x8\"\r\n\r\nOK\r\n";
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
        if (c.table != nullptr) configpass::WriteBesideProgram(tableName + ".ini", c.table);
        if (c.sarReply != nullptr)
            ReplyWith("AT+BODYSAR?", c.sarReply);
        else
            SimControl::FailWithError("AT+BODYSAR?", 0);

        CConfigInfo info;
        EXPECT_EQ(0, info.GetBodySar());
        Lines journal = SimControl::JournalCommands();
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ("AT+bodysaron?\r\n", journal[0]);
        Lines sent;
        for (size_t i = 1; i < journal.size(); ++i)
            if (journal[i] != "AT+BODYSAR?\r\n") sent.push_back(journal[i]);
        EXPECT_EQ(c.sent, sent);
        EXPECT_EQ(c.pauses, g_pauses);
        EXPECT_EQ(c.general.empty() ? "" : c.general[0].substr(0, 8) == "BodySar=" ? c.general[0].substr(8) : "",
                  info.m_StrBodySar);
        configpass::RemoveBesideProgram(tableName + ".ini");
    }
}

TEST_F(SettingGetters, BodySarTableQueriedOncePerTable)
{
    WriteSrvConfig({"BodySarTable=BodyTableOnce"});
    configpass::WriteBesideProgram("BodyTableOnce.ini", kTable01);
    CConfigInfo info;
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
    SimControl::FailWithError("AT+BODYSARPROFILE=0", 0);
    SimControl::FailWithError("AT+BODYSAR?", 0);
    CConfigInfo info;
    EXPECT_EQ(0, info.GetBodySar());
    const std::string p0 = "AT+BODYSARPROFILE=0\r\n";
    // The failed profile command does not stop the table step; the fifth failure is paused too.
    EXPECT_EQ((Lines{"AT+bodysaron?\r\n", "AT+BODYSAREN=1\r\n", p0, p0, p0, p0, p0, "AT+BODYSAR?\r\n",
                     "AT+BODYSAR=1,20,\"0x1\"\r\n"}),
              SimControl::JournalCommands());
    EXPECT_EQ(5, g_pauses);
    configpass::RemoveBesideProgram("BodyTableRetry.ini");
}

TEST_F(SettingGetters, TableNameMustBePlain)
{
    // A table name with a folder part reads no file, so nothing is sent.
    CreateDirectoryA((configpass::ProgramFolder() + "sub").c_str(), nullptr);
    configpass::WriteBesideProgram("sub\\BodyTableSub.ini", kTable01);
    WriteSrvConfig({"BodySarTable=sub\\BodyTableSub", "TASarTable=sub\\BodyTableSub"});
    CConfigInfo info;
    info.SetBodySarTable(0);
    info.SetTaSarTable(0);
    EXPECT_EQ((Lines{"AT+BODYSAR?\r\n", "AT+GTTAS?\r\n"}), SimControl::JournalCommands());
    configpass::RemoveBesideProgram("sub\\BodyTableSub.ini");
    RemoveDirectoryA((configpass::ProgramFolder() + "sub").c_str());
}

TEST_F(SettingGetters, EmptyTableNameTakesTheRegistryId)
{
    // The name of the registry's SAR table ID; when there is none the file is ".ini" itself.
    char id[125] = {0};
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\BIOS", 0, KEY_READ | KEY_WOW64_32KEY,
                      &key) == ERROR_SUCCESS) {
        DWORD type = 0;
        DWORD size = sizeof(id) - 1;
        if (RegQueryValueExA(key, "BaseBoardProduct", nullptr, &type, reinterpret_cast<BYTE*>(id), &size) !=
                ERROR_SUCCESS ||
            type != REG_SZ)
            id[0] = '\0';
        RegCloseKey(key);
    }
    const std::string file = std::string(id) + ".ini";
    configpass::WriteBesideProgram(file, "[Table1]\r\nAT1=1,40,\"0x1\"\r\n");
    WriteSrvConfig({"BodySarTable="});
    CConfigInfo info;
    info.SetBodySarTable(1);
    EXPECT_EQ((Lines{"AT+BODYSAR?\r\n", "AT+BODYSAR=1,40,\"0x1\"\r\n"}), SimControl::JournalCommands());
    configpass::RemoveBesideProgram(file);
}

TEST_F(SettingGetters, TaSar)
{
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
        Lines out = {"old"};
        CConfigInfo::SplitByBar(c.text, out);
        EXPECT_EQ(c.parts, out);
    }
}
