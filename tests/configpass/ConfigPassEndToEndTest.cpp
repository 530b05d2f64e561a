// End to end: the pass driver, copied into a folder of its own with "nxconfig.ini", "SrvConfig.ini"
// and the table files beside it, runs one configuration pass against the simulated modem; what the
// modem received is read back from its journal.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConfigPassFixture.h"
#include "SimControl.h"
#include "../support/WholeFile.h"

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

// Body SAR, TAS and antenna tables; the R450 and R470 sections carry different values so that the
// journal tells which writers ran, and `tag` marks which file was read.
void WriteTables(const std::string& folder, const std::string& prefix, const std::string& tag)
{
    WriteFile(folder + prefix + "SAR_DPR_PV.ini",
              "[R450_DPR_DOUBLE_TABLE_PARAM]\r\nT0_WCDMA_B1=45" + tag + "\r\nT1_LTE_B3=46" + tag +
                  "\r\n[R470_DPR_DOUBLE_TABLE_PARAM]\r\nT0_WCDMA_B1=47" + tag + "\r\nT1_LTE_B3=48" + tag + "\r\n");
    WriteFile(folder + prefix + "SAR_TAS_PV.ini",
              "[R450_TAS_DOUBLE_TABLE_PARAM]\r\nT0_LTE_B7=25" + tag +
                  "\r\n[R470_TAS_DOUBLE_TABLE_PARAM]\r\nT0_LTE_B7=27" + tag + "\r\n");
    WriteFile(folder + prefix + "AntConfigTable_PV.ini",
              "[ANT_BASIC_PARAM]\r\nANT_ENABLE=1\r\nANT_CTRLMODE=2\r\nANT_TUNEMODE=3\r\n");
}

struct Pass {
    std::string folder;
    int exitCode = -1;
    std::vector<std::string> commands;
};

// Prepares the folder, runs the driver in it and collects the modem's journal.
Pass RunPass(const std::string& caseName, const std::string& strategy, const std::string& oemObj,
             const std::string& srvConfig, const std::string& provider)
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
    WriteTables(pass.folder, std::string(kProduct) + "_", "");
    WriteTables(pass.folder, std::string(kProduct) + "_262_", "9");

    EXPECT_TRUE(SimControl::UsePrivateStateDir("configpass_e2e"));   // the driver inherits it
    SimControl::SetProviderId(0, provider);
    configpass::SetBoardProduct(configpass::BoardValue::Text, kProduct);

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    std::string commandLine = "\"" + driver + "\"";
    if (!CreateProcessA(driver.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, pass.folder.c_str(),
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
    pass.commands = SimControl::JournalCommands();
    return pass;
}

// Index of the first command that starts with `text`, or -1.
int IndexOf(const std::vector<std::string>& commands, const std::string& text)
{
    for (size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].compare(0, text.size(), text) == 0)
            return static_cast<int>(i);
    }
    return -1;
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

} // namespace

TEST(ConfigPassEndToEnd, R470PassWritesTheR470Tables)
{
    Pass pass = RunPass("r470", "ConcreteStrategyBraskR470", "CR470BraskObj", kProductOnly, "310410");
    ASSERT_EQ(0, pass.exitCode);
    const std::vector<std::string>& c = pass.commands;
    SCOPED_TRACE(Joined(c));

    const int bodySar0 = IndexOf(c, "AT+BODYSAR =1,47,\"0x1\"\r\n");
    const int bodySar1 = IndexOf(c, "AT+BODYSAR =2,48,\"0x4\"\r\n");
    const int tas = IndexOf(c, "AT+GTTAS=2,27,\"0x40\"\r\n");
    const int antenna = IndexOf(c, "AT+GTANTTUNINGEN = 1\r\n");
    EXPECT_GE(bodySar0, 0);
    EXPECT_GT(bodySar1, bodySar0);
    EXPECT_GT(tas, bodySar1);
    EXPECT_GT(antenna, tas);
    EXPECT_EQ(-1, IndexOf(c, "AT+BODYSAR =1,45"));
    EXPECT_EQ(-1, IndexOf(c, "AT+GTTAS=2,25"));

    const std::string log = ReadLog(pass.folder);
    EXPECT_TRUE(Logged(log, "[Info][CConfigInfo]CfgEnable begin.")) << log;
    EXPECT_TRUE(Logged(log, "[Info][CConfigInfo]CfgEnable done BASEBOARDPRODUCT-REG=NB470, "
                            "BASEBOARDPRODUCT-Config=XX1|NB470 retValue=1."))
        << log;
}

TEST(ConfigPassEndToEnd, R450PassWritesTheR450Tables)
{
    Pass pass = RunPass("r450", "ConcreteStrategyOakumR450", "CR450OakumObj", kProductOnly, "310410");
    ASSERT_EQ(0, pass.exitCode);
    const std::vector<std::string>& c = pass.commands;
    SCOPED_TRACE(Joined(c));

    const int bodySar0 = IndexOf(c, "AT+BODYSAR =1,45,\"0x1\"\r\n");
    const int bodySar1 = IndexOf(c, "AT+BODYSAR =2,46,\"0x4\"\r\n");
    const int tas = IndexOf(c, "AT+GTTAS=2,25,\"0x40\"\r\n");
    const int antenna = IndexOf(c, "AT+GTANTTUNINGEN = 1\r\n");
    EXPECT_GE(bodySar0, 0);
    EXPECT_GT(bodySar1, bodySar0);
    EXPECT_GT(tas, bodySar1);
    EXPECT_GT(antenna, tas);
    EXPECT_EQ(-1, IndexOf(c, "AT+BODYSAR =1,47"));
}

// The product is configured per country: the provider ID's MCC picks the country's own table file
// when "SrvConfig.ini" lists the pair, and the product's file otherwise.
TEST(ConfigPassEndToEnd, ProviderIdChoosesTheCountryTables)
{
    Pass listed = RunPass("mcc262", "ConcreteStrategyBraskR470", "CR470BraskObj", kPerCountry, "262010");
    ASSERT_EQ(0, listed.exitCode);
    {
        SCOPED_TRACE(Joined(listed.commands));
        EXPECT_GE(IndexOf(listed.commands, "AT+BODYSAR =1,479,\"0x1\"\r\n"), 0);
        EXPECT_GE(IndexOf(listed.commands, "AT+GTTAS=2,279,\"0x40\"\r\n"), 0);
        EXPECT_EQ(-1, IndexOf(listed.commands, "AT+BODYSAR =1,47,"));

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
    {
        SCOPED_TRACE(Joined(other.commands));
        EXPECT_GE(IndexOf(other.commands, "AT+BODYSAR =1,47,\"0x1\"\r\n"), 0);
        EXPECT_EQ(-1, IndexOf(other.commands, "AT+BODYSAR =1,479,"));
    }
}
