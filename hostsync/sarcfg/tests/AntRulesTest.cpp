// The antenna band tables, reply cutting for both reply layouts and GPO command building.
#include <gtest/gtest.h>

#include "hostsync/sarcfg/AntGpoRules.h"

using namespace AntRules;

TEST(AntRules, BandTables)
{
    // The unsuffixed table has 25 rows; the loop below shows that no row maps to index "18".
    ASSERT_EQ(AntBandTable().size(), 25u);
    StringMap byKey(AntBandTable().begin(), AntBandTable().end());
    EXPECT_EQ(byKey["B17"], "8");
    EXPECT_EQ(byKey["B28B"], "15");
    EXPECT_EQ(byKey["B28A"], "33");
    EXPECT_EQ(byKey["B66"], "22");
    for (const auto& row : AntBandTable()) EXPECT_NE(row.second, "18");

    // The 470 table and its index list both have 52 entries, and each band key carries a "_0" or
    // "_1" suffix.
    ASSERT_EQ(AntBandTable470().size(), 52u);
    StringMap byKey470(AntBandTable470().begin(), AntBandTable470().end());
    EXPECT_EQ(byKey470["B1_0"], "0");
    EXPECT_EQ(byKey470["B1_1"], "1");
    EXPECT_EQ(byKey470["B28A_0"], "34");
    EXPECT_EQ(byKey470["B28B_1"], "37");
    EXPECT_EQ(byKey470["B66_1"], "51");
    ASSERT_EQ(AntIndexList470().size(), 52u);
    EXPECT_EQ(AntIndexList470()[10], "10");
}

// Each case gives a reply, a layout and the expected table texts. When only the table 0 marker is
// found, table 1 gets table 0's text.
TEST(AntRules, CutReplyBothLayouts)
{
    const struct {
        const char* name;
        bool layout470;
        std::string reply;
        std::string t0, t1;
    } cases[] = {
        {"unsuffixed: both markers", false,
         "\r\n+GTANTGPOCFG: 0,0,0,27,7,8,5\r\n+GTANTGPOCFG: 1,0,0,9,1\r\n\r\nOK\r\n",
         "0,0,0,27,7,8,5", "1,0,0,9,1"},
        {"unsuffixed: table 0 marker only, table 1 gets table 0's text", false,
         "+GTANTGPOCFG: 0,0,0,27,7\r\nOK\r\n", "0,0,0,27,7", "0,0,0,27,7"},
        {"unsuffixed: no marker, text before the first line end", false,
         "junk\r\nOK\r\n", "junk", "junk"},
        {"unsuffixed: reply starts with a line end", false, "\r\nOK\r\n", "", ""},
        {"unsuffixed: no line end leaves both empty", false, "OK", "", ""},
        {"470: both markers", true,
         "\r\n+GTANTGPOCFG: 0,0,3,1,4\r\n+GTANTGPOCFG: 1,0,5\r\nOK\r\n", "0,0,3,1,4", "1,0,5"},
        {"470: table 0 only", true, "+GTANTGPOCFG: 0,0,3\r\nOK\r\n", "0,0,3", "0,0,3"},
        {"470: unsuffixed layout is not found", true, "0,0,0,1\r\nOK\r\n", "0,0,0,1", "0,0,0,1"},
    };
    for (const auto& c : cases) {
        // t0 and t1 start empty in each case, so an expected "" shows that nothing was written or
        // that an empty text was.
        std::string t0, t1;
        CutGpoReply(c.reply, c.layout470, t0, t1);
        EXPECT_EQ(t0, c.t0) << c.name;
        EXPECT_EQ(t1, c.t1) << c.name;
    }
    // Without a line end the table texts keep what they held.
    std::string t0 = "old0", t1 = "old1";
    CutGpoReply("+GTANTGPOCFG: 0,0,3", true, t0, t1);
    EXPECT_EQ(t0, "old0");
    EXPECT_EQ(t1, "old1");
}

TEST(AntRules, UnsuffixedCommandOrderAndProbes)
{
    // "b13" differs in case, "B6" has no row and "B1_0" is a 470 key, so only B17, B1 and B28A
    // reach the index map.
    StringMap section{{"B17", "5"}, {"B1", "7"}, {"B28A", "2"}, {"b13", "1"}, {"B6", "1"}, {"B1_0", "1"}};
    StringMap indexMap;
    MapBandValuesToIndices(AntBandTable(), section, indexMap);
    EXPECT_EQ(indexMap, (StringMap{{"8", "5"}, {"27", "7"}, {"33", "2"}}));

    std::vector<std::string> missing;
    // Pairs come out in the map's text order, "27" < "33" < "8". Each missing probe keeps its
    // commas, except that the last pair has no trailing comma.
    EXPECT_EQ(BuildGpoCommand("0,0,0,", indexMap, "", missing), "0,0,0,27,7,33,2,8,5");
    EXPECT_EQ(missing, (std::vector<std::string>{",27,7,", ",33,2,", ",8,5"}));

    // All present: bare prefix back.
    EXPECT_EQ(BuildGpoCommand("0,0,0,", indexMap, "0,0,0,27,7,33,2,8,5", missing), "0,0,0,");
    EXPECT_TRUE(missing.empty());

    // One missing value sends all pairs.
    EXPECT_EQ(BuildGpoCommand("1,0,0,", indexMap, "1,0,0,27,7,33,3,8,5", missing), "1,0,0,27,7,33,2,8,5");
    EXPECT_EQ(missing, (std::vector<std::string>{",33,2,"}));

    // Every row: index text order 10..17, 19..33, 8, 9.
    StringMap all;
    // Every row gets the value "1". The map's text order puts "10".."33" before "8" and "9", which
    // gives the order built below.
    for (const auto& row : AntBandTable()) all[row.first] = "1";
    MapBandValuesToIndices(AntBandTable(), all, indexMap);
    std::string expected = "0,0,0,";
    std::vector<int> order;
    // 18 is skipped because no row maps to it.
    for (int i = 10; i <= 33; ++i) if (i != 18) order.push_back(i);
    order.push_back(8);
    order.push_back(9);
    for (size_t i = 0; i < order.size(); ++i) {
        expected += std::to_string(order[i]) + ",1" + (i + 1 < order.size() ? "," : "");
    }
    EXPECT_EQ(BuildGpoCommand("0,0,0,", indexMap, "", missing), expected);
}

TEST(AntRules, LastPairProbeNeedsADelimiter)
{
    const struct {
        std::string text;
        std::string probe;
        bool present;
    } cases[] = {
        {"0,0,0,9,12", ",9,1", false},
        {"0,0,0,9,12,10,3", ",9,1", false},
        {"0,0,0,9,1", ",9,1", true},
        {"0,0,0,9,1,10,3", ",9,1", true},
        {"0,0,0,9,12,8,5,9,1", ",9,1", true},  // a later exact occurrence counts
        {"0,0,0,27,7,", ",27,7,", true},
        {"0,0,0,27,70", ",27,7,", false},
        {"", ",9,1", false},
    };
    for (const auto& c : cases) {
        // The probe for a last pair has no trailing comma, so the test wants the pair to stand
        // whole: ",9,1" inside ",9,12" does not count.
        EXPECT_EQ(GpoProbePresent(c.text, c.probe), c.present) << c.text << " / " << c.probe;
    }
    StringMap indexMap{{"9", "1"}};
    std::vector<std::string> missing;
    // The modem text holds ",9,12", not the pair ",9,1", so the command carries the pair.
    EXPECT_EQ(BuildGpoCommand("0,0,0,", indexMap, "0,0,0,9,12", missing), "0,0,0,9,1");
}

TEST(AntRules, Command470)
{
    // "B1" and "b1_0" are no 470 keys and are dropped; B1_0 and B1_1 map to indices 0 and 1.
    StringMap section{{"B1_0", "3"}, {"B1_1", "4"}, {"B1", "9"}, {"b1_0", "9"}};
    StringMap indexMap;
    MapBandValuesToIndices(AntBandTable470(), section, indexMap);
    EXPECT_EQ(BuildGpoCommand470("0,", AntIndexList470(), indexMap), "0,0,3,1,4");
    // With no values only the prefix is sent.
    EXPECT_EQ(BuildGpoCommand470("1,", AntIndexList470(), StringMap{}), "1,");

    // Numeric order, not text order; without B66_1 the last pair is index 50's, no comma after it.
    StringMap all;
    // Each value is "v" plus its own index, so the expected text shows where each pair lands.
    for (const auto& row : AntBandTable470()) all[row.first] = "v" + row.second;
    all.erase("B66_1");
    MapBandValuesToIndices(AntBandTable470(), all, indexMap);
    std::string expected = "0,";
    // Indices run in numeric order 0..50, and the comma is left out after index 50's pair.
    for (int i = 0; i <= 50; ++i) expected += std::to_string(i) + ",v" + std::to_string(i) + (i < 50 ? "," : "");
    EXPECT_EQ(BuildGpoCommand470("0,", AntIndexList470(), indexMap), expected);
}
