// One configuration pass chosen by class name: ALG_STRATESY and OEM_OBJ in "nxconfig.ini" beside the
// program decide which configuration entry runs. The entry is told apart by what the simulated modem
// receives (the R450 and R470 body SAR sections of the table file hold different values) and by the
// 20 s wait of the delayed entry, which a recording stand-in replaces.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "hostsync/sarcfg/CAtExecute.h"
#include "hostsync/sarcfg/CConfigInfo.h"
#include "hostsync/core/env/CGlobalEnv.h"
#include "hostsync/core/classes/CStrategyInterface.h"
#include "hostsync/sarcfg/tests/ConfigPassFixture.h"
#include "hostsync/core/env/IniReaders.h"
#include "sim/simctl/SimControl.h"

using configpass::BoardValue;
using hssim::SimControl;

namespace {

// The prefix's board product as it stood before this program, put back at its end.
configpass::SavedBoardProduct g_savedBoardProduct;

enum class Entry { None, Default, Delayed, R450 };

struct NameCase {
    const char* name;
    const char* strategy;   // ALG_STRATESY
    const char* oemObj;     // OEM_OBJ
    Entry expected;
};

const NameCase kCases[] = {
    // every registered strategy, every registered OEM object
    {"brask_r450_with_r450_brask", "ConcreteStrategyBraskR450", "CR450BraskObj", Entry::Default},
    {"brask_r470_with_r470_brask", "ConcreteStrategyBraskR470", "CR470BraskObj", Entry::Default},
    {"oakum_r450_with_r470_brask", "ConcreteStrategyOakumR450", "CR470BraskObj", Entry::Default},
    {"oakum_r450_with_r470_oakum", "ConcreteStrategyOakumR450", "CR470OakumObj", Entry::Delayed},
    {"oakum_r470_with_r450_oakum", "ConcreteStrategyOakumR470", "CR450OakumObj", Entry::R450},
    {"slatebook_r450_with_r450_carvell", "ConcreteStrategySlateBookR450", "CR450CarvellObj", Entry::Default},
    {"slatebook_r470_with_r470_carvell", "ConcreteStrategySlateBookR470", "CR470CarvellObj", Entry::Default},
    {"brask_r450_with_r450_slatebook", "ConcreteStrategyBraskR450", "CR450SlatebookObj", Entry::Default},
    {"oakum_r470_with_r470_slatebook", "ConcreteStrategyOakumR470", "CR470SlatebookObj", Entry::Default},
    // names that configure nothing
    {"unregistered_r430_object", "ConcreteStrategyOakumR470", "CR430OakumObj", Entry::None},
    {"object_name_in_other_case", "ConcreteStrategyOakumR470", "cr470oakumobj", Entry::None},
    {"strategy_name_in_other_case", "concretestrategyoakumr470", "CR470BraskObj", Entry::None},
    {"unregistered_strategy", "ConcreteStrategyOakumR430", "CR470BraskObj", Entry::None},
    {"empty_strategy", "", "CR470BraskObj", Entry::None},
    {"empty_object", "ConcreteStrategyBraskR470", "", Entry::None},
    {"strategy_name_as_object", "ConcreteStrategyOakumR470", "ConcreteStrategyOakumR470", Entry::None},
    {"other_strategy_name_as_object", "ConcreteStrategyBraskR450", "ConcreteStrategySlateBookR470", Entry::None},
    // an OEM object named as the strategy runs its own entry once; OEM_OBJ is not read
    {"r450_oakum_as_strategy", "CR450OakumObj", "CR470OakumObj", Entry::R450},
    {"r470_oakum_as_strategy", "CR470OakumObj", "CR450OakumObj", Entry::Delayed},
    {"r470_brask_as_strategy", "CR470BraskObj", "", Entry::Default},
};

// The recording stand-in of the 20 s wait: how long, and how many modem commands came before it.
struct Wait {
    DWORD ms;
    size_t commandsBefore;
};
std::vector<Wait> g_waits;

// The board product of the machine; a delayed pass starts with one that no list names, and the
// wait puts the listed one in place: only a decision read after the wait configures anything.
const char* const kListedProduct = "XB9";
const char* const kUnlistedProduct = "EARLY1";

void RecordWait(DWORD ms)
{
    g_waits.push_back({ms, SimControl::JournalCommands().size()});
    configpass::SetBoardProduct(BoardValue::Text, kListedProduct);
}

void NoPause(DWORD) {}

// One pass as the work thread runs it.
void RunOnePass()
{
    CGlobalEnv env;
    char name[260] = {0};
    GetOemConfigString("ALG_STRATESY", name, sizeof(name), env.GetNxConfigIni().c_str());
    CStrategyInterface* strategy = CreateStrategy(name);
    RunStrategy(strategy);
    EXPECT_EQ(nullptr, strategy);
}

int CountContaining(const std::vector<std::string>& commands, const std::string& text)
{
    int count = 0;
    for (const std::string& command : commands)
        count += command.find(text) != std::string::npos ? 1 : 0;
    return count;
}

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClassNamePass : public ::testing::TestWithParam<NameCase> {
protected:
    static void SetUpTestSuite()
    {
        configpass::WriteBesideProgram("SrvConfig.ini", std::string("[GENERAL]\r\nBaseBoardProduct=") +
                                                            kListedProduct + "\r\n");
        configpass::WriteBesideProgram(std::string(kListedProduct) + "_SAR_DPR_PV.ini",
                                       "[R450_DPR_DOUBLE_TABLE_PARAM]\r\nT0_WCDMA_B1=45\r\n"
                                       "[R470_DPR_DOUBLE_TABLE_PARAM]\r\nT0_WCDMA_B1=47\r\n");
        CConfigInfo::SetSleepFunction(&RecordWait);
        CAtExecute::SetPauseFunction(&NoPause);
    }
    static void TearDownTestSuite()
    {
        CConfigInfo::SetSleepFunction(nullptr);
        CAtExecute::SetPauseFunction(nullptr);
    }
};

} // namespace

TEST_P(ClassNamePass, RunsTheEntryOfTheNamedClass)
{
    const NameCase& c = GetParam();
    ASSERT_TRUE(SimControl::UsePrivateStateDir("class_name_pass"));
    g_waits.clear();
    configpass::SetBoardProduct(BoardValue::Text,
                                c.expected == Entry::Delayed ? kUnlistedProduct : kListedProduct);
    configpass::WriteBesideProgram("nxconfig.ini", std::string("[OEM_CONFIG]\r\nALG_STRATESY=") + c.strategy +
                                                       "\r\nOEM_OBJ=" + c.oemObj + "\r\n");

    RunOnePass();

    const std::vector<std::string> commands = SimControl::JournalCommands();
    const int writes470 = CountContaining(commands, "AT+BODYSAR =1,47,");
    const int writes450 = CountContaining(commands, "AT+BODYSAR =1,45,");
    // One entry queries the body SAR tables once: profile 0 and profile 1.
    if (c.expected != Entry::None) {
        EXPECT_EQ(2, CountContaining(commands, "AT+BODYSAR?"));
    }
    switch (c.expected) {
    case Entry::None:
        EXPECT_TRUE(commands.empty());
        EXPECT_TRUE(g_waits.empty());
        EXPECT_EQ(0, SimControl::CountCalls("GetInterfaces"));
        break;
    case Entry::Default:
        EXPECT_EQ(1, writes470);
        EXPECT_EQ(0, writes450);
        EXPECT_TRUE(g_waits.empty());
        break;
    case Entry::Delayed:
        EXPECT_EQ(1, writes470);
        EXPECT_EQ(0, writes450);
        ASSERT_EQ(1u, g_waits.size());
        EXPECT_EQ(20000u, g_waits[0].ms);
        EXPECT_EQ(0u, g_waits[0].commandsBefore);   // the wait comes before anything is read
        break;
    case Entry::R450:
        EXPECT_EQ(0, writes470);
        EXPECT_EQ(1, writes450);
        EXPECT_TRUE(g_waits.empty());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ClassNamePass, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });
