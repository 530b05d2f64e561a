// CIniFile, the section readers and the "[key]=value" file reader and writer, on real files through
// the Windows profile functions. Every case writes its own file name: Wine caches a profile file
// by its write time, so a file replaced within the same second could be read stale.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hostsync/core/env/CIniFile.h"
#include "hostsync/core/env/FlashCfg.h"
#include "hostsync/core/env/IniReaders.h"
#include "hostsync/core/tests/TestFiles.h"

using testfiles::TempFolder;
using Map = std::map<std::string, std::string>;

namespace {

// One GetSectionMap case: the file's whole text, the expected return value and the expected map
// for section [S].
struct SectionCase {
    const char* name;
    std::string text;   // the whole file; the section read is [S]
    int result;
    Map expected;
};

std::string Repeat(char c, size_t count)
{
    return std::string(count, c);
}

} // namespace

// Table of the rules GetSectionMap applies to each "key=value" line of one section.
TEST(CIniFileSectionMap, SplitsEntriesByTheRules)
{
    // Boundary lengths: a 49-character key is kept and a 50-character one skipped; a 48-character
    // value is kept and a 49-character one skipped.
    const std::string key49 = Repeat('K', 49), key50 = Repeat('L', 50);
    const std::string value48 = Repeat('v', 48), value49 = Repeat('w', 49);
    // A duplicate key keeps its first value. The split is at the last '=', so "a=b=c" gives key
    // "a=b" and value "c", while "d=e=" leaves an empty value and is dropped like "K=".
    const std::vector<SectionCase> cases = {
        {"first value wins", "[S]\nT0_LTE_B1=10\nT0_LTE_B1=20\n", 1, {{"T0_LTE_B1", "10"}}},
        {"empty value, then usual", "[S]\nK=\nA=1\n", 1, {{"A", "1"}}},
        {"bare word, then usual", "[S]\nword\nB=2\n", 1, {{"B", "2"}}},
        {"empty key", "[S]\n=v\nC=3\n", 1, {{"C", "3"}}},
        {"split at the last equals sign", "[S]\na=b=c\n", 1, {{"a=b", "c"}}},
        {"trailing equals sign", "[S]\nd=e=\nf=g\n", 1, {{"f", "g"}}},
        {"key of 49 characters", "[S]\n" + key49 + "=1\n", 1, {{key49, "1"}}},
        {"key of 50 characters skipped, next read", "[S]\n" + key50 + "=1\nX=2\n", 1, {{"X", "2"}}},
        {"value of 48 characters", "[S]\nV=" + value48 + "\n", 1, {{"V", value48}}},
        {"value of 49 characters skipped, next read", "[S]\nW=" + value49 + "\nY=3\n", 1, {{"Y", "3"}}},
        {"comment line", "[S]\n; a comment\nZ=4\n", 1, {{"Z", "4"}}},
        {"other sections stay out", "[R]\nr=1\n[S]\ns=2\n[T]\nt=3\n", 1, {{"s", "2"}}},
        {"only entries that add nothing", "[S]\nK=\n", 1, {}},
        {"empty section", "[S]\n[T]\nt=1\n", 0, {}},
        {"missing section", "[T]\nt=1\n", 0, {}},
    };

    TempFolder folder;
    for (const SectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file name for each case, as the opening comment requires.
        std::string path = folder.NewFile(c.text, ".ini");
        ASSERT_FALSE(path.empty());
        CIniFile ini(path.c_str());
        // The stale pair never appears in any expected map, which proves the map is cleared before
        // reading.
        Map map = {{"stale", "pair"}};   // every call starts from an empty map
        // The result is 1 when the section holds any line, even one that adds nothing, and 0 when
        // it is empty or missing.
        EXPECT_EQ(c.result, ini.GetSectionMap("S", map));
        EXPECT_EQ(c.expected, map);
    }
}

TEST(CIniFileSectionMap, MissingFileClearsAFilledMap)
{
    TempFolder folder;
    CIniFile ini;
    ini.SetFilePath(folder / "absent.ini");
    Map map = {{"T0_LTE_B1", "10"}, {"T0_LTE_B2", "20"}};
    // A missing file returns 0 and still empties a map that held entries.
    EXPECT_EQ(0, ini.GetSectionMap("S", map));
    EXPECT_TRUE(map.empty());
}

// Checks that a section bigger than one read buffer comes back complete.
TEST(CIniFileSectionMap, SectionLargerThanTheBufferIsReadWhole)
{
    // About 150 KB of entries: more than twice the 64 KiB first read.
    TempFolder folder;
    std::string text = "[S]\n";
    Map expected;
    // Every value stays under the value-length limit, so all 3000 pairs must come back. At over 50
    // bytes a line, they fill more than 150 KB.
    const int kEntries = 3000;
    for (int i = 0; i < kEntries; ++i) {
        char key[32], value[64];
        snprintf(key, sizeof(key), "T0_LTE_B%05d", i);
        snprintf(value, sizeof(value), "%05d,aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", i);
        text += std::string(key) + "=" + value + "\n";
        expected[key] = value;
    }
    // A section after [S] checks that reading stops at the section's end.
    text += "[Next]\nx=1\n";
    std::string path = folder / "large.ini";
    ASSERT_TRUE(testfiles::WriteText(path, text));
    // Guards the premise: the text must really exceed two 64 KiB reads.
    ASSERT_GT(text.size(), 2u * 65536u);

    CIniFile ini(path.c_str());
    Map map;
    EXPECT_EQ(1, ini.GetSectionMap("S", map));
    EXPECT_EQ(expected.size(), map.size());
    EXPECT_EQ(expected, map);
}

TEST(CIniFileValue, ReadsKeysOfASection)
{
    TempFolder folder;
    std::string path = folder / "value.ini";
    ASSERT_TRUE(testfiles::WriteText(path, "[GENERAL]\nBaseBoardProduct=AB12\nLong=" + Repeat('x', 300) + "\n"));
    CIniFile ini;
    ini.SetFilePath(path);
    std::string out = "previous";

    // GetValue returns the length it read: 4 for "AB12".
    EXPECT_EQ(4, ini.GetValue("GENERAL", "BaseBoardProduct", out));
    EXPECT_EQ("AB12", out);
    // A 300-character value comes back cut to 259 characters, and 259 is returned.
    EXPECT_EQ(259, ini.GetValue("GENERAL", "Long", out));
    EXPECT_EQ(Repeat('x', 259), out);
    // A missing key, section or file returns 0 and overwrites the output with an empty string.
    EXPECT_EQ(0, ini.GetValue("GENERAL", "Missing", out));
    EXPECT_EQ("", out);
    EXPECT_EQ(0, ini.GetValue("NoSection", "BaseBoardProduct", out));
    ini.SetFilePath(folder / "absent.ini");
    out = "previous";
    EXPECT_EQ(0, ini.GetValue("GENERAL", "BaseBoardProduct", out));
    EXPECT_EQ("", out);
}

// ReadIniValue returns false when the value does not fit in maxChars, yet still hands back the
// first maxChars characters. A missing key gives the fallback and returns true, and maxChars 0
// never fits.
TEST(IniValueReader, LimitIsAParameterAndAnOverLongValueIsToldApart)
{
    TempFolder folder;
    std::string path = folder / "limit.ini";
    ASSERT_TRUE(testfiles::WriteText(path, "[S]\nTen=" + Repeat('t', 10) + "\nEleven=" + Repeat('e', 11) +
                                               "\nTwelve=" + Repeat('w', 12) + "\n"));
    const struct {
        const char* key;
        const char* fallback;
        size_t maxChars;
        bool fits;
        std::string value;
    } cases[] = {
        {"Ten", "", 10, true, Repeat('t', 10)},        // just fits
        {"Eleven", "", 10, false, Repeat('e', 10)},    // one over: told apart, cut to the limit
        {"Twelve", "", 10, false, Repeat('w', 10)},
        {"Twelve", "", 1023, true, Repeat('w', 12)},
        {"Missing", "dflt", 10, true, "dflt"},
        {"Missing", "", 10, true, ""},
        {"Ten", "", 0, false, ""},
    };
    for (const auto& c : cases) {
        std::string value = "previous";
        EXPECT_EQ(c.fits, ReadIniValue("S", c.key, c.fallback, path.c_str(), c.maxChars, value))
            << c.key << " " << c.maxChars;
        EXPECT_EQ(c.value, value) << c.key << " " << c.maxChars;
    }
}

// Each reader looks only in its own section, and every call returns 1, even for a missing key or
// file.
TEST(SectionReaders, ReadTheirOwnSectionAndAlwaysReturnOne)
{
    TempFolder folder;
    std::string path = folder / "nxconfig.ini";
    ASSERT_TRUE(testfiles::WriteText(path,
                                     "[OEM_CONFIG]\nALG_STRATESY=ConcreteStrategyOakumR470\nOEM_OBJ=Obj\n"
                                     "[Parameter]\nP=p\n[Table0]\nT=zero\n[Table1]\nT=one\n"));
    char out[260];

    EXPECT_EQ(1, GetOemConfigString("ALG_STRATESY", out, sizeof(out), path.c_str()));
    EXPECT_STREQ("ConcreteStrategyOakumR470", out);
    // The size counts the terminator: size 4 holds all of "Obj", size 3 only "Ob".
    EXPECT_EQ(1, GetOemConfigString("OEM_OBJ", out, 4, path.c_str()));
    EXPECT_STREQ("Obj", out);
    EXPECT_EQ(1, GetOemConfigString("OEM_OBJ", out, 3, path.c_str()));   // size - 1 characters
    EXPECT_STREQ("Ob", out);
    EXPECT_EQ(1, GetOemConfigString("P", out, sizeof(out), path.c_str()));   // another section's key
    EXPECT_STREQ("", out);
    EXPECT_EQ(1, GetParameterString("P", out, sizeof(out), path.c_str()));
    EXPECT_STREQ("p", out);
    EXPECT_EQ(1, GetTable0String("T", out, sizeof(out), path.c_str()));
    EXPECT_STREQ("zero", out);
    EXPECT_EQ(1, GetTable1String("T", out, sizeof(out), path.c_str()));
    EXPECT_STREQ("one", out);

    strcpy(out, "previous");
    std::string absent = folder / "absent.ini";
    // The absent file still returns 1 and overwrites "previous" with an empty string.
    EXPECT_EQ(1, GetOemConfigString("OEM_OBJ", out, sizeof(out), absent.c_str()));
    EXPECT_STREQ("", out);
}

// A line counts when, after its spaces are trimmed, it starts with the "[k]" tag. The last such
// line wins, and its text after '=' is the value, with blanks kept.
TEST(FlashCfg, GetReadsTheLastMatchingLine)
{
    struct Case {
        const char* name;
        const char* text;
        const char* defaultValue;
        unsigned size;
        const char* expected;
    };
    // The returned length is strlen of the result. The value is cut to size - 1 characters (5
    // gives "1234"), and an empty value falls back to the default.
    const Case cases[] = {
        {"later line replaces earlier", "[k]=1\n[k]=2\n", nullptr, 64, "2"},
        {"blank after the equals sign stays", "[k] = 3\n", nullptr, 64, " 3"},
        {"line trimmed first", "   [k]=4   \r\n", nullptr, 64, "4"},
        {"default when nothing matched", "[other]=1\n[k]\n", "dflt", 64, "dflt"},
        {"other keys and prefixes", "[kk]=1\n[k=2\nk=3\n", nullptr, 64, ""},
        {"value cut to the buffer", "[k]=123456789\n", nullptr, 5, "1234"},
        {"empty value, then default", "[k]=\n", "d", 64, "d"},
        {"only spaces are trimmed: a trailing tab stays", "[k]=5\t\n", nullptr, 64, "5\t"},
        {"only spaces are trimmed: a leading tab hides the tag", "\t[k]=6\n", nullptr, 64, ""},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = folder.NewFile(c.text, ".cfg");
        ASSERT_FALSE(path.empty());
        char out[64] = {0};
        int length = GetFlashCfgString("k", c.defaultValue, out, c.size, path.c_str());
        EXPECT_STREQ(c.expected, out);
        EXPECT_EQ(static_cast<int>(strlen(c.expected)), length);
    }

    char out[16] = "untouched";
    std::string absent = folder / "absent.cfg";
    // A missing file returns 0 and leaves the buffer untouched; a null key also returns 0.
    EXPECT_EQ(0, GetFlashCfgString("k", "dflt", out, sizeof(out), absent.c_str()));
    EXPECT_STREQ("untouched", out);
    EXPECT_EQ(0, GetFlashCfgString(nullptr, "dflt", out, sizeof(out), absent.c_str()));
}

// SetFlashCfgString rewrites the whole file with CRLF line ends, trimming spaces from each line it
// keeps.
TEST(FlashCfg, SetRewritesOrAppendsTheLine)
{
    TempFolder folder;
    std::string appendPath = folder / "append.cfg";
    ASSERT_TRUE(testfiles::WriteText(appendPath, "  [a]=1  \n[b]=2\n"));
    // With no "[k]" line, "[k]=v" is appended at the end.
    EXPECT_EQ(1, SetFlashCfgString("k", "v", appendPath.c_str()));
    EXPECT_EQ("[a]=1\r\n[b]=2\r\n[k]=v\r\n", testfiles::ReadText(appendPath));

    std::string replacePath = folder / "replace.cfg";
    ASSERT_TRUE(testfiles::WriteText(replacePath, "[k]=old\n[a]=1\n [k] = older\n"));
    EXPECT_EQ(1, SetFlashCfgString("k", "new", replacePath.c_str()));
    // Every matching line is replaced in place, including " [k] = older", which matches once
    // trimmed.
    EXPECT_EQ("[k]=new\r\n[a]=1\r\n[k]=new\r\n", testfiles::ReadText(replacePath));
    char out[32] = {0};
    // 3 is the length of "new".
    EXPECT_EQ(3, GetFlashCfgString("k", nullptr, out, sizeof(out), replacePath.c_str()));
    EXPECT_STREQ("new", out);

    // Spaces are trimmed from every line kept, tabs are not; a tag behind a tab is no tag.
    std::string tabPath = folder / "tabs.cfg";
    ASSERT_TRUE(testfiles::WriteText(tabPath, "\t[k]=tab\n [a]=1\t \n"));
    EXPECT_EQ(1, SetFlashCfgString("k", "v", tabPath.c_str()));
    // The tabbed "[k]" line is kept as it is, and a new one is appended. In " [a]=1\t " only the
    // blanks are stripped, so the tab stays.
    EXPECT_EQ("\t[k]=tab\r\n[a]=1\t\r\n[k]=v\r\n", testfiles::ReadText(tabPath));

    std::string absent = folder / "absent.cfg";
    // A missing file returns 0, and no file is created.
    EXPECT_EQ(0, SetFlashCfgString("k", "v", absent.c_str()));
    EXPECT_FALSE(testfiles::Exists(absent));
}
