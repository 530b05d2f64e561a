// The configuration decision against the simulated Mobile Broadband server: board product in the
// registry, product lists of "SrvConfig.ini" and the provider IDs of the modem's interfaces.
#include <gtest/gtest.h>

#include <objbase.h>

#include <ostream>
#include <string>
#include <thread>

#include "hostsync/sarcfg/CConfigInfo.h"
#include "hostsync/sarcfg/CDprSarCfg_470.h"
#include "hostsync/sarcfg/tests/ConfigPassFixture.h"
#include "sim/simctl/SimControl.h"
#include "tests/support/WholeFile.h"

using configpass::BoardValue;
using hssim::SimControl;

namespace {

// The prefix's board product as it stood before this program, put back at its end.
configpass::SavedBoardProduct g_savedBoardProduct;

// Fields left at S_OK are never sent to the simulator, so only the failures a case names are
// applied.
struct Interface {
    const char* provider;   // nullptr: the simulator's default
    HRESULT providerHr;     // GetProviderID
    HRESULT registrationHr; // QueryInterface(IMbnRegistration)
};

// One row holds the registry value, the "SrvConfig.ini" keys, the simulated interfaces and the
// decision expected from them.
struct DecisionCase {
    const char* name;
    BoardValue board;
    const char* product;
    bool srvConfig;          // "SrvConfig.ini" present
    const char* netBoardProduct;
    const char* baseBoardProduct;
    const char* netMccId;
    int interfaces;
    Interface if0;
    Interface if1;
    HRESULT createHr;        // CoCreateInstance of the interface manager
    HRESULT getInterfacesHr;
    // expected
    bool enabled;
    const char* boardProduct;
    const char* mcc;
};

// The cases show that the mcc is the provider ID's first three characters: "310410" gives "310",
// "262010" gives "262", and "31" stays "31".
const Interface kOk310 = {"310410", S_OK, S_OK};
const Interface kNone = {nullptr, S_OK, S_OK};

// Products are found in the "|" lists by text and regardless of case: "AB" matches "ABC", and
// "ab12" matches AB12. A "product_mcc" pair hands on the mcc only to the product it names, as R1
// against R2 shows. Without a provider ID the country branch turns the decision off.
const DecisionCase kCases[] = {
    {"product_without_country_lower_case_registry", BoardValue::Text, "ab12", true, "XY77", "CD1|ab12", "", 1,
     kOk310, kNone, S_OK, S_OK, true, "AB12", ""},
    {"product_listed_nowhere", BoardValue::Text, "ZZ9", true, "AB12", "CD1", "AB12_310", 1, kOk310, kNone, S_OK,
     S_OK, false, "", ""},
    {"shorter_name_inside_longer_one", BoardValue::Text, "AB", true, "ABC|XYZ", "", "", 1, kOk310, kNone, S_OK,
     S_OK, true, "AB", ""},
    {"listed_in_both_keys_modem_not_registered", BoardValue::Text, "AB12", true, "AB12", "AB12", "", 1,
     {"310410", E_FAIL, S_OK}, kNone, S_OK, S_OK, false, "", ""},
    {"listed_in_both_keys_takes_country_branch", BoardValue::Text, "AB12", true, "AB12", "AB12", "ab12_310", 1,
     kOk310, kNone, S_OK, S_OK, true, "AB12", "310"},
    {"pair_listed_hands_on_mcc", BoardValue::Text, "R1", true, "R1|R2", "", "R1_310", 1, {"31026", S_OK, S_OK},
     kNone, S_OK, S_OK, true, "R1", "310"},
    {"other_product_of_pair_list_gets_no_mcc", BoardValue::Text, "R2", true, "R1|R2", "", "R1_310", 1,
     {"31026", S_OK, S_OK}, kNone, S_OK, S_OK, true, "R2", ""},
    {"empty_product_matches_every_list", BoardValue::NoValue, "", true, "AB12", "", "AB12_310", 1, kOk310, kNone,
     S_OK, S_OK, true, "", "310"},
    {"empty_product_without_mcc_pair", BoardValue::NoKey, "", true, "AB12", "", "AB12_262", 1, kOk310, kNone,
     S_OK, S_OK, true, "", ""},
    {"no_srvconfig", BoardValue::Text, "AB12", false, "", "", "", 1, kOk310, kNone, S_OK, S_OK, false, "", ""},
    {"two_character_provider_id", BoardValue::Text, "AB12", true, "AB12", "", "AB12_31", 1, {"31", S_OK, S_OK},
     kNone, S_OK, S_OK, true, "AB12", "31"},
    {"second_interface_wins", BoardValue::Text, "AB12", true, "AB12", "", "AB12_262", 2, kOk310,
     {"262010", S_OK, S_OK}, S_OK, S_OK, true, "AB12", "262"},
    {"second_interface_fails_first_stays", BoardValue::Text, "AB12", true, "AB12", "", "AB12_310", 2, kOk310,
     {"262010", E_FAIL, S_OK}, S_OK, S_OK, true, "AB12", "310"},
    {"second_interface_without_registration", BoardValue::Text, "AB12", true, "AB12", "", "AB12_310", 2, kOk310,
     {"262010", S_OK, E_NOINTERFACE}, S_OK, S_OK, true, "AB12", "310"},
    {"non_string_registry_value", BoardValue::Number, "", true, "AB12", "", "", 1, kOk310, kNone, S_OK, S_OK,
     true, "", ""},
    {"no_interface", BoardValue::Text, "AB12", true, "AB12", "", "AB12_310", 0, kNone, kNone, S_OK, S_OK, false,
     "", ""},
    {"no_interface_manager", BoardValue::Text, "AB12", true, "AB12", "", "AB12_310", 1, kOk310, kNone,
     REGDB_E_CLASSNOTREG, S_OK, false, "", ""},
    {"interface_list_fails", BoardValue::Text, "AB12", true, "AB12", "", "AB12_310", 1, kOk310, kNone, S_OK,
     E_FAIL, false, "", ""},
};

// The default provider ID is kept when face.provider is nullptr.
void ApplyInterface(int index, const Interface& face)
{
    if (face.provider != nullptr)
        SimControl::SetProviderId(index, face.provider);
    if (face.providerHr != S_OK)
        SimControl::SetHr(hssim::ServerKey::InterfaceKey(index, hssim::ServerKey::IfProviderIdHr), face.providerHr);
    if (face.registrationHr != S_OK)
        SimControl::SetHr(hssim::ServerKey::InterfaceKey(index, hssim::ServerKey::IfRegistrationHr),
                          face.registrationHr);
}

void Arrange(const DecisionCase& c)
{
    // Every case uses the same state folder, so Arrange must set each part a case relies on.
    ASSERT_TRUE(SimControl::UsePrivateStateDir("config_decision"));
    SimControl::SetInterfaceCount(c.interfaces);
    ApplyInterface(0, c.if0);
    ApplyInterface(1, c.if1);
    if (c.createHr != S_OK)
        SimControl::SetHr(hssim::ServerKey::CreateInterfaceManagerHr, c.createHr);
    if (c.getInterfacesHr != S_OK)
        SimControl::SetHr(hssim::ServerKey::GetInterfacesHr, c.getInterfacesHr);

    // board chooses how the registry value is stored: as text, with no value, with no key, or as a
    // number.
    configpass::SetBoardProduct(c.board, c.product);
    if (c.srvConfig) {
        // The three keys are written under [GENERAL] with the case's texts as they stand, empty
        // ones included.
        configpass::WriteBesideProgram("SrvConfig.ini", std::string("[GENERAL]\r\nNetBoardProduct=") +
                                                            c.netBoardProduct + "\r\nBaseBoardProduct=" +
                                                            c.baseBoardProduct + "\r\nNetMccId=" + c.netMccId +
                                                            "\r\n");
    } else {
        configpass::RemoveBesideProgram("SrvConfig.ini");
    }
}

// With PrintTo, a failing case is named instead of being dumped as bytes.
void PrintTo(const DecisionCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConfigDecision : public ::testing::TestWithParam<DecisionCase> {};

} // namespace

TEST_P(ConfigDecision, GivesResultProductAndMcc)
{
    const DecisionCase& c = GetParam();
    Arrange(c);

    CConfigInfo info;
    // The decision's result and the stored flag must agree.
    EXPECT_EQ(c.enabled, info.CfgEnable());
    EXPECT_EQ(c.enabled, info.m_bCfgEnable);
    EXPECT_EQ(c.boardProduct, info.m_StrBoardProduct);
    EXPECT_EQ(c.mcc, info.m_StrMccInfo);
}

// The test names come from the case names, which is why those use underscores only.
INSTANTIATE_TEST_SUITE_P(Table, ConfigDecision, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DecisionCase>& info) { return info.param.name; });

// COM stays initialised on the thread that made the first decision: the second decision on it meets
// CoInitializeEx's S_FALSE and must come to the same answer.
TEST(ConfigDecisionRepeat, SameDecisionTwiceOnOneThread)
{
    // Case 5 needs the provider ID, so each decision goes through COM.
    const DecisionCase& c = kCases[5];   // pair listed: needs the provider ID
    Arrange(c);

    bool enabled[2] = {false, false};
    std::string mcc[2];
    HRESULT before = E_FAIL;
    // Both decisions run on a fresh thread. Afterwards CoInitializeEx must return S_FALSE, which
    // shows that COM was left initialised on that thread. A successful call is balanced by
    // CoUninitialize.
    std::thread worker([&] {
        for (int pass = 0; pass < 2; ++pass) {
            CConfigInfo info;
            enabled[pass] = info.CfgEnable();
            mcc[pass] = info.m_StrMccInfo;
        }
        before = CoInitializeEx(nullptr, COINIT_MULTITHREADED);   // S_FALSE: still initialised
        if (SUCCEEDED(before))
            CoUninitialize();
    });
    worker.join();

    EXPECT_TRUE(enabled[0]);
    EXPECT_TRUE(enabled[1]);
    EXPECT_EQ("310", mcc[0]);
    EXPECT_EQ("310", mcc[1]);
    EXPECT_EQ(S_FALSE, before);
    // The provider ID is read once per decision.
    EXPECT_EQ(2, SimControl::CountCalls("GetProviderID"));
}

// Every entry returns 0, also when the decision is false.
TEST(ConfigEntries, ReturnZeroWhenNotConfigured)
{
    Arrange(kCases[1]);   // product listed nowhere: nothing is sent
    DWORD waited = 0;
    // The lambda must capture nothing to pass as a sleep function, so it reaches waited through a
    // static pointer.
    static DWORD* s_waited = nullptr;
    s_waited = &waited;
    CConfigInfo::SetSleepFunction([](DWORD ms) { *s_waited += ms; });

    CConfigInfo info;
    EXPECT_EQ(0, info.SetCfgInfo());
    EXPECT_EQ(0, info.SetCfgInfo_450());
    EXPECT_EQ(0, info.SetCfgInfoDelayed());
    EXPECT_EQ(0, info.GetCfgInfo());
    CConfigInfo::SetSleepFunction(nullptr);

    // The requested sleeps add up to 20000 across the four entries.
    EXPECT_EQ(20000u, waited);   // the full wait, also for a false decision
    EXPECT_TRUE(SimControl::JournalCommands().empty());
}

// The default constructors choose their file by the registry's board product; a product that is no
// plain file-name part reads no file, and the refusal names the product.
TEST(RegistryTableFile, RefusalNamesTheRegistryProduct)
{
    ASSERT_TRUE(SimControl::UsePrivateStateDir("config_decision"));
    configpass::WriteBesideProgram("nxconfig.ini", "[BASE_CONFIG]\r\nLOG_LV=2\r\n");
    // "..\\Ab12" holds path parts, so it is no plain file name.
    configpass::SetBoardProduct(BoardValue::Text, "..\\Ab12");
    const std::string logPath = configpass::ProgramFolder() + "Hostsync.log";
    // The log is deleted first, so only this run's lines are searched.
    DeleteFileA(logPath.c_str());
    {
        CDprSarCfg_470 cfg;
        // The refused file leaves every band command empty, which SetBodySar reports as 5.
        EXPECT_EQ(5, cfg.SetBodySar());
    }
    configpass::RemoveBesideProgram("nxconfig.ini");
    const std::string log = hstest::ReadWholeFile(logPath);
    // The refusal line shows the product upper-cased, as the registry rule reads it.
    EXPECT_NE(std::string::npos,
              log.find(" : [Info][CDprSarCfg_470]CfgFilePath refused, product=..\\AB12 mcc= is no plain file name.\r\n"))
        << log;
}
