// End to end: the pass driver, copied into a folder of its own with "nxconfig.ini", "SrvConfig.ini"
// and the table files beside it, runs one configuration pass against the simulated modem; what the
// modem received is read back from its journal.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostsync/sarcfg/tests/ConfigPassFixture.h"
#include "sim/simctl/SimControl.h"
#include "tests/support/WholeFile.h"
#include "tests/support/ProcessStart.h"

using hssim::SimControl;

namespace {

const char* kProduct = "NB470";

// The prefix's board product as it stood before this program, put back at its end.
configpass::SavedBoardProduct g_savedBoardProduct;

// The driver's path as CTest hands it over (a Unix path, reached through Wine's Z: drive).
std::string DriverPath()
{
    const char* path = std::getenv("HS_CONFIGPASS_DRIVER");
    std::string text = path != nullptr ? path : "";
    if (!text.empty() && text[0] == '/')
        text = "Z:" + text;
    for (char& c : text)
        c = c == '/' ? '\\' : c;
    return text;
}

void WriteFile(const std::string& path, const std::string& content)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file) << path;
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

// The table files of the product alone: the R450 and R470 sections carry different values, so the
// transcript tells which writers ran, and the antenna sections hold keys of both antenna classes.
void WriteProductTables(const std::string& folder)
{
    const std::string prefix = folder + kProduct + "_";
    WriteFile(prefix + "SAR_DPR_PV.ini",
              "[R450_DPR_DOUBLE_TABLE_PARAM]\r\nT0_WCDMA_B1=45\r\nT1_LTE_B3=46\r\n"
              "[R470_DPR_DOUBLE_TABLE_PARAM]\r\nT0_WCDMA_B1=47\r\nT0_WCDMA_B5=12\r\nT0_WCDMA_B2=33\r\nT1_LTE_B3=48\r\n"
              "T1_LTE_B66=9\r\n");
    WriteFile(prefix + "SAR_TAS_PV.ini",
              "[R450_TAS_DOUBLE_TABLE_PARAM]\r\nT0_LTE_B7=25\r\n"
              "[R470_TAS_DOUBLE_TABLE_PARAM]\r\nT0_LTE_B7=27\r\nT1_WCDMA_B8=5\r\nDPR_OFF_OFFSET=1\r\nDPR_ON_OFFSET=2\r\n"
              "TAS_CHECK_PERIOD=3\r\nTAS_ROLL_PERIOD=1000\r\n");
    WriteFile(prefix + "AntConfigTable_PV.ini",
              "[ANT_BASIC_PARAM]\r\nANT_ENABLE=1\r\nANT_CTRLMODE=2\r\nANT_TUNEMODE=3\r\n"
              "[ANT_GPO_TABLE0_PARAM]\r\nB1_0=3\r\nB1_1=4\r\nB66_1=7\r\nB17=5\r\nB1=7\r\nB28A=2\r\n"
              "[ANT_GPO_TABLE1_PARAM]\r\nB1_0=6\r\nB7_0=5\r\nB5=4\r\n");
}

// The table files of the product in country 262.
void WriteCountryTables(const std::string& folder)
{
    const std::string prefix = folder + kProduct + "_262_";
    WriteFile(prefix + "SAR_DPR_PV.ini", "[R470_DPR_DOUBLE_TABLE_PARAM]\r\nT0_WCDMA_B1=479\r\n");
    WriteFile(prefix + "SAR_TAS_PV.ini",
              "[R470_TAS_DOUBLE_TABLE_PARAM]\r\nT0_LTE_B7=279\r\nDPR_OFF_OFFSET=9\r\nDPR_ON_OFFSET=8\r\n"
              "TAS_CHECK_PERIOD=7\r\nTAS_ROLL_PERIOD=600\r\n");
    WriteFile(prefix + "AntConfigTable_PV.ini",
              "[ANT_BASIC_PARAM]\r\nANT_ENABLE=1\r\nANT_CTRLMODE=1\r\nANT_TUNEMODE=1\r\n"
              "[ANT_GPO_TABLE0_PARAM]\r\nB3_0=2\r\n");
}

struct Pass {
    std::string folder;
    int exitCode = -1;
    std::vector<std::string> commands;
};

// Prepares the folder, runs the driver in it and collects what the modem received in this pass.
// A fresh modem is an empty one of its own; otherwise the modem of the previous pass is kept.
Pass RunPass(const std::string& caseName, const std::string& strategy, const std::string& oemObj,
             const std::string& srvConfig, const std::string& provider, bool freshModem = true)
{
    Pass pass;
    char temp[MAX_PATH] = {0};
    GetTempPathA(sizeof(temp), temp);
    std::string root = std::string(temp) + "hs_configpass\\";
    CreateDirectoryA(root.c_str(), nullptr);
    pass.folder = root + caseName + "\\";
    CreateDirectoryA(pass.folder.c_str(), nullptr);

    std::string driver = pass.folder + "ConfigPassDriver.exe";
    EXPECT_TRUE(CopyFileA(DriverPath().c_str(), driver.c_str(), FALSE)) << DriverPath();
    WriteFile(pass.folder + "nxconfig.ini",
              "[BASE_CONFIG]\r\nLOG_LV=2\r\n[OEM_CONFIG]\r\nALG_STRATESY=" + strategy + "\r\nOEM_OBJ=" + oemObj +
                  "\r\n");
    WriteFile(pass.folder + "SrvConfig.ini", srvConfig);
    WriteProductTables(pass.folder);
    WriteCountryTables(pass.folder);

    if (freshModem) {
        EXPECT_TRUE(SimControl::UsePrivateStateDir("configpass_e2e"));   // the driver inherits it
        SimControl::SetProviderId(0, provider);
    }
    const size_t before = SimControl::JournalCommands().size();
    configpass::SetBoardProduct(configpass::BoardValue::Text, kProduct);

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    std::string commandLine = "\"" + driver + "\"";
    if (!hstest::StartProcess(driver.c_str(), commandLine, FALSE, 0, nullptr, pass.folder.c_str(),
                        &startup, &process)) {
        ADD_FAILURE() << "driver did not start: " << GetLastError();
        return pass;
    }
    WaitForSingleObject(process.hProcess, 120000);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    pass.exitCode = static_cast<int>(code);
    const std::vector<std::string> journal = SimControl::JournalCommands();
    if (journal.size() >= before)
        pass.commands.assign(journal.begin() + static_cast<std::ptrdiff_t>(before), journal.end());
    return pass;
}

// The service log the pass wrote beside the driver ("nxconfig.ini" sets LOG_LV=2).
std::string ReadLog(const std::string& folder)
{
    return hstest::ReadWholeFile(folder + "Hostsync.log");
}

// A whole record's message: after the record's time stamp, up to its line end.
bool Logged(const std::string& log, const std::string& line)
{
    return log.find(" : " + line + "\r\n") != std::string::npos;
}

std::string Joined(const std::vector<std::string>& commands)
{
    std::string text;
    for (const std::string& command : commands)
        text += hssim::EscapeBytes(command) + "\n";
    return text;
}

const std::string kProductOnly = std::string("[GENERAL]\r\nBaseBoardProduct=XX1|") + kProduct + "\r\n";
const std::string kPerCountry =
    std::string("[GENERAL]\r\nNetBoardProduct=") + kProduct + "\r\nNetMccId=" + kProduct + "_262\r\n";

using Transcript = std::vector<std::string>;

// Line by line against the modem's journal, with the whole journal shown on a difference.
void ExpectTranscript(const Transcript& expected, const Transcript& got)
{
    SCOPED_TRACE(Joined(got));
    for (size_t i = 0; i < expected.size() || i < got.size(); ++i) {
        EXPECT_EQ(i < expected.size() ? hssim::EscapeBytes(expected[i]) : std::string("(nothing)"),
                  i < got.size() ? hssim::EscapeBytes(got[i]) : std::string("(nothing)"))
            << "command " << i + 1;
    }
}

// What a configuration pass of the R470 model sends to an empty modem: the body SAR writer's
// query (enable, each profile and its table), then its set sequence (enable, profile 0 with table
// 0's groups, profile 1 with table 1's groups, each group in mask-text order); the TAS writer's
// query (with the parameter query) and set sequence (the parameters last); the antenna writer's
// query, the three basic parameters and both GPO tables, the pairs in index order.
const Transcript kR470FirstPass = {
    "AT+BODYSAREN=1\r\n",
    "AT+BODYSARPROFILE=0\r\n",
    "AT+BODYSAR?\r\n",
    "AT+BODYSARPROFILE=1\r\n",
    "AT+BODYSAR?\r\n",
    "AT+BODYSAREN=1\r\n",
    "AT+BODYSARPROFILE=0\r\n",
    "AT+BODYSAR =1,47,\"0x1\",12,\"0x10\",33,\"0x2\"\r\n",
    "AT+BODYSARPROFILE=1\r\n",
    "AT+BODYSAR =2,9,\"0x20000000000000000\",48,\"0x4\"\r\n",
    "AT+GTTASEN=1\r\n",
    "AT+GTTASPROFILE=0\r\n",
    "AT+GTTAS?\r\n",
    "AT+GTTASPROFILE=1\r\n",
    "AT+GTTAS?\r\n",
    "AT+GTTASCFG?\r\n",
    "AT+GTTASEN=1\r\n",
    "AT+GTTASPROFILE=0\r\n",
    "AT+GTTAS=2,27,\"0x40\"\r\n",
    "AT+GTTASPROFILE=1\r\n",
    "AT+GTTAS=1,5,\"0x80\"\r\n",
    "AT+GTTASCFG=1,2,3,1000\r\n",
    "AT+GTANTGPOCFG?\r\n",
    "AT+GTANTTUNINGEN = 1\r\n",
    "AT+GTANTCTRLMODE = 2\r\n",
    "AT+GTANTTUNEMODE = 3\r\n",
    "AT+GTANTGPOCFG = 0,0,3,1,4,51,7\r\n",
    "AT+GTANTGPOCFG = 1,0,6,10,5\r\n",
};

// The same pass again on that modem: every band entry is in the modem's tables and both GPO lines
// equal their commands, so only the queries, the TAS parameters (with enable and both profiles)
// and the three antenna basic parameters go out.
const Transcript kR470SecondPass = {
    "AT+BODYSAREN=1\r\n",
    "AT+BODYSARPROFILE=0\r\n",
    "AT+BODYSAR?\r\n",
    "AT+BODYSARPROFILE=1\r\n",
    "AT+BODYSAR?\r\n",
    "AT+GTTASEN=1\r\n",
    "AT+GTTASPROFILE=0\r\n",
    "AT+GTTAS?\r\n",
    "AT+GTTASPROFILE=1\r\n",
    "AT+GTTAS?\r\n",
    "AT+GTTASCFG?\r\n",
    "AT+GTTASEN=1\r\n",
    "AT+GTTASPROFILE=0\r\n",
    "AT+GTTASPROFILE=1\r\n",
    "AT+GTTASCFG=1,2,3,1000\r\n",
    "AT+GTANTGPOCFG?\r\n",
    "AT+GTANTTUNINGEN = 1\r\n",
    "AT+GTANTCTRLMODE = 2\r\n",
    "AT+GTANTTUNEMODE = 3\r\n",
};

// A pass of the R450 model on an empty modem: the R450 band sections, the TAS parameters of the
// R470 section (the R450 TAS class reads them there too), the antenna keys without suffix, their
// pairs in the order of the index text (27, 33, 8).
const Transcript kR450FirstPass = {
    "AT+BODYSAREN=1\r\n",
    "AT+BODYSARPROFILE=0\r\n",
    "AT+BODYSAR?\r\n",
    "AT+BODYSARPROFILE=1\r\n",
    "AT+BODYSAR?\r\n",
    "AT+BODYSAREN=1\r\n",
    "AT+BODYSARPROFILE=0\r\n",
    "AT+BODYSAR =1,45,\"0x1\"\r\n",
    "AT+BODYSARPROFILE=1\r\n",
    "AT+BODYSAR =2,46,\"0x4\"\r\n",
    "AT+GTTASEN=1\r\n",
    "AT+GTTASPROFILE=0\r\n",
    "AT+GTTAS?\r\n",
    "AT+GTTASPROFILE=1\r\n",
    "AT+GTTAS?\r\n",
    "AT+GTTASCFG?\r\n",
    "AT+GTTASEN=1\r\n",
    "AT+GTTASPROFILE=0\r\n",
    "AT+GTTAS=2,25,\"0x40\"\r\n",
    "AT+GTTASPROFILE=1\r\n",
    "AT+GTTASCFG=1,2,3,1000\r\n",
    "AT+GTANTGPOCFG?\r\n",
    "AT+GTANTTUNINGEN = 1\r\n",
    "AT+GTANTCTRLMODE = 2\r\n",
    "AT+GTANTTUNEMODE = 3\r\n",
    "AT+GTANTGPOCFG = 0,0,0,27,7,33,2,8,5\r\n",
    "AT+GTANTGPOCFG = 1,0,0,17,4\r\n",
};

// The R450 pass again: every probe of both GPO tables is in the modem's lines.
const Transcript kR450SecondPass = {
    "AT+BODYSAREN=1\r\n",
    "AT+BODYSARPROFILE=0\r\n",
    "AT+BODYSAR?\r\n",
    "AT+BODYSARPROFILE=1\r\n",
    "AT+BODYSAR?\r\n",
    "AT+GTTASEN=1\r\n",
    "AT+GTTASPROFILE=0\r\n",
    "AT+GTTAS?\r\n",
    "AT+GTTASPROFILE=1\r\n",
    "AT+GTTAS?\r\n",
    "AT+GTTASCFG?\r\n",
    "AT+GTTASEN=1\r\n",
    "AT+GTTASPROFILE=0\r\n",
    "AT+GTTASPROFILE=1\r\n",
    "AT+GTTASCFG=1,2,3,1000\r\n",
    "AT+GTANTGPOCFG?\r\n",
    "AT+GTANTTUNINGEN = 1\r\n",
    "AT+GTANTCTRLMODE = 2\r\n",
    "AT+GTANTTUNEMODE = 3\r\n",
};

// A pass of the R470 model with the country's own files (product and MCC 262): table 1 of the body
// SAR has no entries, so its profile is selected and nothing follows; table 1 of the antenna has
// none either, so only table 0 is written.
const Transcript kR470CountryPass = {
    "AT+BODYSAREN=1\r\n",
    "AT+BODYSARPROFILE=0\r\n",
    "AT+BODYSAR?\r\n",
    "AT+BODYSARPROFILE=1\r\n",
    "AT+BODYSAR?\r\n",
    "AT+BODYSAREN=1\r\n",
    "AT+BODYSARPROFILE=0\r\n",
    "AT+BODYSAR =1,479,\"0x1\"\r\n",
    "AT+BODYSARPROFILE=1\r\n",
    "AT+GTTASEN=1\r\n",
    "AT+GTTASPROFILE=0\r\n",
    "AT+GTTAS?\r\n",
    "AT+GTTASPROFILE=1\r\n",
    "AT+GTTAS?\r\n",
    "AT+GTTASCFG?\r\n",
    "AT+GTTASEN=1\r\n",
    "AT+GTTASPROFILE=0\r\n",
    "AT+GTTAS=2,279,\"0x40\"\r\n",
    "AT+GTTASPROFILE=1\r\n",
    "AT+GTTASCFG=9,8,7,600\r\n",
    "AT+GTANTGPOCFG?\r\n",
    "AT+GTANTTUNINGEN = 1\r\n",
    "AT+GTANTCTRLMODE = 1\r\n",
    "AT+GTANTTUNEMODE = 1\r\n",
    "AT+GTANTGPOCFG = 0,4,2\r\n",
};

} // namespace

TEST(ConfigPassEndToEnd, R470PassOnAnEmptyModemAndAgain)
{
    Pass first = RunPass("r470", "ConcreteStrategyBraskR470", "CR470BraskObj", kProductOnly, "310410");
    ASSERT_EQ(0, first.exitCode);
    ExpectTranscript(kR470FirstPass, first.commands);

    const std::string log = ReadLog(first.folder);
    EXPECT_TRUE(Logged(log, "[Info][CConfigInfo]CfgEnable begin.")) << log;
    EXPECT_TRUE(Logged(log, "[Info][CConfigInfo]CfgEnable done BASEBOARDPRODUCT-REG=NB470, "
                            "BASEBOARDPRODUCT-Config=XX1|NB470 retValue=1."))
        << log;

    Pass second = RunPass("r470", "ConcreteStrategyBraskR470", "CR470BraskObj", kProductOnly, "310410", false);
    ASSERT_EQ(0, second.exitCode);
    ExpectTranscript(kR470SecondPass, second.commands);
}

TEST(ConfigPassEndToEnd, R450PassOnAnEmptyModemAndAgain)
{
    Pass first = RunPass("r450", "ConcreteStrategyOakumR450", "CR450OakumObj", kProductOnly, "310410");
    ASSERT_EQ(0, first.exitCode);
    ExpectTranscript(kR450FirstPass, first.commands);

    Pass second = RunPass("r450", "ConcreteStrategyOakumR450", "CR450OakumObj", kProductOnly, "310410", false);
    ASSERT_EQ(0, second.exitCode);
    ExpectTranscript(kR450SecondPass, second.commands);
}

// The product is configured per country: the provider ID's MCC picks the country's own table files
// when "SrvConfig.ini" lists the pair, and the product's files otherwise.
TEST(ConfigPassEndToEnd, ProviderIdChoosesTheCountryTables)
{
    Pass listed = RunPass("mcc262", "ConcreteStrategyBraskR470", "CR470BraskObj", kPerCountry, "262010");
    ASSERT_EQ(0, listed.exitCode);
    ExpectTranscript(kR470CountryPass, listed.commands);
    {
        const std::string log = ReadLog(listed.folder);
        EXPECT_TRUE(Logged(log, "[info][CConfigInfo::GetMccInfo]GetMccInfo begin")) << log;
        EXPECT_TRUE(Logged(log, "[info][CConfigInfo::GetMccInfo]GetMccInfo strMccInfo=262010")) << log;
        EXPECT_TRUE(Logged(log, "[info][CConfigInfo::GetMccInfo]GetMccInfo END")) << log;
        EXPECT_TRUE(Logged(log, "[info][CStateWork::GetMccInfo]GetMccInfo Exit")) << log;
        EXPECT_TRUE(Logged(log, "[Info][CConfigInfo]CfgEnable done BASEBOARDPRODUCT-REG=NB470, "
                                "strCfgNetBoadProductID-Config=NB470, strCfgNetMccInfo-Config=NB470_262, "
                                "m_StrMccInfo=262, retValue=1."))
            << log;
    }

    Pass other = RunPass("mcc310", "ConcreteStrategyBraskR470", "CR470BraskObj", kPerCountry, "310410");
    ASSERT_EQ(0, other.exitCode);
    ExpectTranscript(kR470FirstPass, other.commands);
}
