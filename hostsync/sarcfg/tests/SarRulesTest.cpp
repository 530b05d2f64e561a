// The band key table, mask texts, band command rule, reply parser and table-file rule.
#include <gtest/gtest.h>

#include <set>

#include "hostsync/sarcfg/tests/RecordingLog.h"
#include "hostsync/sarcfg/SarBandKeys.h"
#include "hostsync/sarcfg/SarTableFile.h"

using namespace SarRules;

namespace {

// Builds the band-to-mask map and the four key lists once per object; tests read them directly.
struct KeyTable {
    StringMap bandToMask;
    StringList t03g, t04g, t13g, t14g;
    KeyTable() { BuildBandKeyTable(bandToMask, t03g, t04g, t13g, t14g); }
};

// Runs ComputeBandCommands with log texts whose group digit shows which group wrote each line, so
// the tests can count "need" and "noneed" records per group.
struct RuleRun {
    KeyTable keys;
    StringMap groups[4];
    std::string commands[4];
    RecordingLog log;

    void Run(const StringMap& section, const std::string& reply0, const std::string& reply1)
    {
        // The group order is table 0 WCDMA, table 0 LTE, table 1 WCDMA, table 1 LTE; commands[g]
        // and groups[g] follow that order.
        const StringList* lists[4] = {&keys.t03g, &keys.t04g, &keys.t13g, &keys.t14g};
        StringMap* maps[4] = {&groups[0], &groups[1], &groups[2], &groups[3]};
        std::string* cmds[4] = {&commands[0], &commands[1], &commands[2], &commands[3]};
        BandRuleTexts texts;
        for (int g = 0; g < 4; ++g) {
            // A need line prints its probe through %s, so "need0=1,10,\"0x1\"." names group 0 and
            // one band probe.
            texts.needSet[g] = "need" + std::to_string(g) + "=%s.";
            texts.doNotNeed[g] = "noneed" + std::to_string(g) + ".";
        }
        // A skipped key is logged through %s with the key name, for example "skip T0_WCDMA_B1.".
        texts.skipValue = "skip %s.";
        ComputeBandCommands(section, keys.bandToMask, lists, reply0, reply1, maps, cmds, texts, &log);
    }
};

} // namespace

TEST(SarBandKeys, MaskTexts)
{
    const struct {
        int band;
        const char* mask;
    } cases[] = {
        {1, "0x1"},   {2, "0x2"},    {3, "0x4"},     {4, "0x8"},          {5, "0x10"},
        {8, "0x80"},  {13, "0x1000"}, {32, "0x80000000"}, {41, "0x10000000000"},
        {46, "0x200000000000"}, {64, "0x8000000000000000"},
        {66, "0x20000000000000000"},  // 2^65: 17 hex digits, wider than 64 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BandMaskText(c.band), c.mask) << "band " << c.band;
    }
    // The mask of band 66 is 2^65: "0x" plus 17 hex digits, 19 characters in all.
    EXPECT_EQ(BandMaskText(66).size(), 2u + 17u);
}

TEST(SarBandKeys, TableHasAllKeysInBandOrder)
{
    KeyTable k;
    // 68 keys: five WCDMA and 29 LTE bands for each of the two tables, 2 × (5 + 29) = 68.
    EXPECT_EQ(k.bandToMask.size(), 68u);
    EXPECT_EQ(k.t03g, (StringList{"T0_WCDMA_B1", "T0_WCDMA_B2", "T0_WCDMA_B4", "T0_WCDMA_B5",
                                  "T0_WCDMA_B8"}));
    EXPECT_EQ(k.t13g.front(), "T1_WCDMA_B1");
    ASSERT_EQ(k.t04g.size(), 29u);
    ASSERT_EQ(k.t14g.size(), 29u);
    EXPECT_EQ(k.t04g.front(), "T0_LTE_B1");
    EXPECT_EQ(k.t04g.back(), "T0_LTE_B66");
    EXPECT_EQ(k.t14g.back(), "T1_LTE_B66");
    EXPECT_EQ(k.bandToMask["T1_LTE_B66"], "0x20000000000000000");
    EXPECT_EQ(k.bandToMask["T0_WCDMA_B5"], "0x10");
    EXPECT_EQ(k.bandToMask["T1_LTE_B41"], "0x10000000000");
    // Rebuilding from empty gives the same table, not a doubled one.
    BuildBandKeyTable(k.bandToMask, k.t03g, k.t04g, k.t13g, k.t14g);
    EXPECT_EQ(k.bandToMask.size(), 68u);
    EXPECT_EQ(k.t04g.size(), 29u);
}

// Every band of a group set to its own number: the command lists the bands in mask-text order.
TEST(SarBandKeys, EntryOrderFollowsMaskText)
{
    // The mask texts sort as strings: "0x1" < "0x10" < "0x2" < "0x8" < "0x80", which gives bands
    // 1, 5, 2, 4, 8.
    const std::vector<int> order3G = {1, 5, 2, 4, 8};
    // Same string order for LTE: band 41's "0x10000000000" sorts before band 2's "0x2" because of
    // its leading "0x1".
    const std::vector<int> order4G = {1,  5,  13, 17, 21, 25, 29, 41, 2,  14, 18, 26, 30, 38, 42,
                                      46, 66, 3,  7,  11, 19, 39, 4,  8,  12, 20, 28, 32, 40};
    StringMap section;
    // Table 0 gets only WCDMA keys and table 1 only LTE keys, so groups 1 and 2 stay empty.
    for (int b : WcdmaBands()) section[BandKey(0, false, b)] = std::to_string(b);
    for (int b : LteBands()) section[BandKey(1, true, b)] = std::to_string(b);

    RuleRun run;
    // Empty replies for both tables mean no probe is found, so every band of a filled group is
    // sent.
    run.Run(section, "", "");

    auto expected = [](char digit, const std::vector<int>& order) {
        std::string text(1, digit);
        // A command is the group digit (1 for WCDMA, 2 for LTE), then a value and a quoted mask
        // for each band.
        for (int b : order) text += "," + std::to_string(b) + ",\"" + BandMaskText(b) + "\"";
        return text;
    };
    EXPECT_EQ(run.commands[0], expected('1', order3G));
    EXPECT_EQ(run.commands[3], expected('2', order4G));
    EXPECT_EQ(run.commands[1], "");
    EXPECT_EQ(run.commands[2], "");
}

TEST(SarBandKeys, BandCommandRuleCases)
{
    // The probe texts as the modem would list band 1 with value 10 and band 5 with value 12.
    const std::string b1 = "1,10,\"0x1\"";
    const std::string b5 = "1,12,\"0x10\"";
    const struct {
        const char* name;
        StringMap section;
        std::string reply0, reply1;
        std::string cmd[4];
        int needLines;
    } cases[] = {
        {"empty reply sends every group with entries",
         {{"T0_WCDMA_B1", "10"}, {"T0_WCDMA_B5", "12"}, {"T1_LTE_B66", "7"}},
         "", "",
         {"1,10,\"0x1\",12,\"0x10\"", "", "", "2,7,\"0x20000000000000000\""}, 3},
        {"all probes present",
         {{"T0_WCDMA_B1", "10"}, {"T0_WCDMA_B5", "12"}},
         "+BODYSAR: " + b1 + "\r\n+BODYSAR: " + b5 + "\r\nOK\r\n", "",
         {"", "", "", ""}, 0},
        {"one probe missing sends the whole group",
         {{"T0_WCDMA_B1", "10"}, {"T0_WCDMA_B5", "12"}},
         b1 + "\r\n1,13,\"0x10\"\r\nOK", "",
         {"1,10,\"0x1\",12,\"0x10\"", "", "", ""}, 1},
        {"only table 1 keys leave table 0 empty whatever the reply",
         {{"T1_WCDMA_B2", "3"}, {"T1_LTE_B3", "4"}},
         "", "",
         {"", "", "1,3,\"0x2\"", "2,4,\"0x4\""}, 2},
        {"wrong case and out-of-table keys give nothing",
         {{"t0_wcdma_b1", "1"}, {"T0_LTE_B6", "2"}, {"T0_WCDMA_B3", "3"}, {"DPR_ON_OFFSET", "4"}},
         "", "",
         {"", "", "", ""}, 0},
        {"equal values give one entry per band, each probe with its mask",
         {{"T0_LTE_B1", "9"}, {"T0_LTE_B2", "9"}},
         "2,9,\"0x1\"", "",
         {"", "2,9,\"0x1\",9,\"0x2\"", "", ""}, 1},
        {"table 1 compared with table 1's reply only",
         {{"T1_WCDMA_B1", "10"}},
         b1, "",
         {"", "", b1, ""}, 1},
    };
    for (const auto& c : cases) {
        RuleRun run;
        run.Run(c.section, c.reply0, c.reply1);
        for (int g = 0; g < 4; ++g) {
            EXPECT_EQ(run.commands[g], c.cmd[g]) << c.name << " group " << g;
            // Each group left without a command must have logged its level-2 "noneed" line.
            if (c.cmd[g].empty()) {
                EXPECT_TRUE(run.log.Has(2, "noneed" + std::to_string(g) + ".")) << c.name << " group " << g;
            }
        }
        int need = 0;
        // Counts records that begin with "need" (and not "noneed"): one for each probe the reply
        // lacks.
        for (const auto& line : run.log.lines) need += line.second.rfind("need", 0) == 0 ? 1 : 0;
        EXPECT_EQ(need, c.needLines) << c.name;
    }
}

TEST(SarBandKeys, NeedLinesCarryProbesAndComeBeforeDoNotNeedLines)
{
    RuleRun run;
    // With no reply both probes of group 0 are missing, so two need lines come first, then the
    // "noneed" line of group 1.
    run.Run({{"T0_WCDMA_B1", "10"}, {"T0_WCDMA_B5", "12"}}, "", "");
    ASSERT_GE(run.log.lines.size(), 2u);
    EXPECT_EQ(run.log.lines[0], std::make_pair(2, std::string("need0=1,10,\"0x1\".")));
    EXPECT_EQ(run.log.lines[1], std::make_pair(2, std::string("need0=1,12,\"0x10\".")));
    EXPECT_EQ(run.log.lines[2], std::make_pair(2, std::string("noneed1.")));
}

TEST(SarBandKeys, ValuesThatBreakACommandAreSkipped)
{
    // Each value holds a line end, a semicolon, a double quote or a control character, any of
    // which could end the command or start another.
    const char* bad[] = {"1\r", "1\nAT+X", "1;AT+CFUN=0", "1\"", "\x01", "a\tb", "\x7f"};
    for (const char* value : bad) {
        EXPECT_FALSE(IsSafeAtValue(value)) << value;
        RuleRun run;
        // The bad key is dropped and logged at level 0; the other band of the group is still sent
        // on its own.
        run.Run({{"T0_WCDMA_B1", value}, {"T0_WCDMA_B2", "5"}}, "", "");
        EXPECT_EQ(run.commands[0], "1,5,\"0x2\"");
        EXPECT_TRUE(run.log.Has(0, "skip T0_WCDMA_B1."));
    }
    // A comma, a hex form, a minus sign and a space all pass IsSafeAtValue.
    for (const char* value : {"10", "-3", "1,2", "0x1F", "a b"}) {
        EXPECT_TRUE(IsSafeAtValue(value)) << value;
    }
}

TEST(SarBandKeys, AValueWithACommaIsRefusedAsOneField)
{
    // A band value is one field of its band command: "10,20" would make T0_WCDMA_B1 send
    // 1,10,20,"0x1", a malformed command.
    for (const char* value : {"10,20", ",", "10,", ",10"}) {
        EXPECT_TRUE(IsSafeAtValue(value)) << value;   // a whole argument list may hold commas
        EXPECT_FALSE(IsSafeAtField(value)) << value;
        RuleRun run;
        run.Run({{"T0_WCDMA_B1", value}, {"T0_WCDMA_B2", "5"}}, "", "");
        // The comma value is dropped as B1's value, leaving band 2 alone in the group 0 command.
        EXPECT_EQ(run.commands[0], "1,5,\"0x2\"") << value;
        EXPECT_TRUE(run.log.Has(0, "skip T0_WCDMA_B1.")) << value;
    }
    for (const char* value : {"10", "-3", "0x1F", "a b"}) {
        EXPECT_TRUE(IsSafeAtField(value)) << value;
    }
    // What IsSafeAtValue refuses, IsSafeAtField refuses too.
    for (const char* value : {"1;2", "1\"", "1\r"}) {
        EXPECT_FALSE(IsSafeAtField(value)) << value;
    }
}

TEST(SarBandKeys, ParseBandAndMaskReply)
{
    const struct {
        std::string text;
        StringMap expected;
    } cases[] = {
        {"1,10,\"0x1\",12,\"0x10\"", {{"0x1", "10"}, {"0x10", "12"}}},
        {"+X: 1,5,\"0x1\",6,\"0x2\"", {{"0x1", "5"}, {"0x2", "6"}}},
        {"no comma here", {}},
        {"1,5,\"0x1\",6,\"0x1\"", {{"0x1", "5"}}},
        {"1,,\"0x1\",7,\"0x2\"", {{"0x2", "7"}}},
        {"1,5,\"0x1", {}},
    };
    for (const auto& c : cases) {
        // out starts with a "stale" entry, so each case also checks that parsing clears the map
        // before filling it.
        StringMap out{{"stale", "x"}};
        ParseBandAndMaskReply(c.text, out);
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

TEST(SarTableFile, Rule)
{
    const std::string run = "C:\\Svc\\";
    const std::string def = run + "SAR_DPR_PV.ini";
    const struct {
        const char* mcc;
        const char* product;
        TableFileChoice choice;
        std::string path;
    } cases[] = {
        {"", "", TableFileChoice::Default, def},
        {"310", "AB12", TableFileChoice::Named, run + "AB12_310_SAR_DPR_PV.ini"},
        {"310", "", TableFileChoice::Named, run + "_310_SAR_DPR_PV.ini"},
        {"", "AB12", TableFileChoice::Named, run + "AB12_SAR_DPR_PV.ini"},
        {"310", "..", TableFileChoice::Refused, ""},
        {"310", "a\\b", TableFileChoice::Refused, ""},
        {"310", "a/b", TableFileChoice::Refused, ""},
        {"3:0", "AB12", TableFileChoice::Refused, ""},
        {"", "C:", TableFileChoice::Refused, ""},
        {"..\\x", "AB12", TableFileChoice::Refused, ""},
        // Characters no file name may hold: the profile functions would open another file or fail.
        {"", "AB<12", TableFileChoice::Refused, ""},
        {"", "AB|12", TableFileChoice::Refused, ""},
        {"31?", "AB12", TableFileChoice::Refused, ""},
        {"", "AB*", TableFileChoice::Refused, ""},
        {"3\"0", "AB12", TableFileChoice::Refused, ""},
        {"", "AB\t12", TableFileChoice::Refused, ""},
    };
    for (const auto& c : cases) {
        // The run folder ends in a backslash, so the chosen name is simply appended to it.
        TableFilePath p = ChooseTableFilePath(run, def, c.mcc, c.product, "SAR_DPR_PV.ini");
        EXPECT_EQ(p.choice, c.choice) << c.mcc << "/" << c.product;
        if (c.choice != TableFileChoice::Refused) {
            EXPECT_EQ(p.path, c.path) << c.mcc << "/" << c.product;
        } else {
            // Every refusal in these cases is a refusal of the name, never of the length.
            EXPECT_EQ(p.refusal, "name");
        }
    }
}

TEST(SarTableFile, LongPathIsRefusedNotCut)
{
    // "C:\" is 3 characters, 230 'r's and a closing backslash make 234.
    const std::string run = "C:\\" + std::string(230, 'r') + "\\";  // 234 characters
    const std::string name = "SAR_DPR_PV.ini";                      // 14
    // 234 + 5 ("AB12_") + 14 = 253: fits; a longer product reaches 260.
    TableFilePath fits = ChooseTableFilePath(run, run + name, "", "AB12", name);
    EXPECT_EQ(fits.choice, TableFileChoice::Named);
    EXPECT_EQ(fits.path.size(), 253u);

    // "AB12345678_" is 11 characters: 234 + 11 + 14 = 259, the longest path accepted.
    TableFilePath at259 = ChooseTableFilePath(run, run + name, "", "AB12345678", name);
    EXPECT_EQ(at259.path.size(), 259u);
    EXPECT_EQ(at259.choice, TableFileChoice::Named);

    // One more character makes 260, which is refused as "length" and never cut short.
    TableFilePath at260 = ChooseTableFilePath(run, run + name, "", "AB12345678A", name);
    EXPECT_EQ(at260.choice, TableFileChoice::Refused);
    EXPECT_EQ(at260.refusal, "length");

    const std::string longRun = "C:\\" + std::string(250, 'r') + "\\";
    // A 254-character folder plus the 14-character name makes 268, so even the default path is
    // refused.
    TableFilePath def = ChooseTableFilePath(longRun, longRun + name, "", "", name);
    EXPECT_EQ(def.choice, TableFileChoice::Refused);
}

TEST(SarTableFile, RegistryRuleUpperCases)
{
    const std::string run = "C:\\Svc\\";
    // The registry product is upper-cased before it is used: "ab12x" becomes
    // "AB12X_SAR_TAS_PV.ini".
    TableFilePath p = ChooseRegistryTableFilePath(run, run + "SAR_TAS_PV.ini", "ab12x", "SAR_TAS_PV.ini");
    EXPECT_EQ(p.choice, TableFileChoice::Named);
    EXPECT_EQ(p.path, run + "AB12X_SAR_TAS_PV.ini");
    p = ChooseRegistryTableFilePath(run, run + "SAR_TAS_PV.ini", "", "SAR_TAS_PV.ini");
    EXPECT_EQ(p.choice, TableFileChoice::Default);
    EXPECT_EQ(p.path, run + "SAR_TAS_PV.ini");
    // Path and device characters are refused for the registry product too, with the same refusal
    // text "name".
    for (const char* product : {"..\\..\\x", "a<b", "a|b"}) {
        p = ChooseRegistryTableFilePath(run, run + "SAR_TAS_PV.ini", product, "SAR_TAS_PV.ini");
        EXPECT_EQ(p.choice, TableFileChoice::Refused) << product;
        EXPECT_EQ(p.refusal, "name") << product;
    }
}
