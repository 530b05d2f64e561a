/*
 * Table-driven checks of CNembParser's text helpers. They cover unwrapping a payload behind a
 * four-byte little-endian length word, keeping or removing sets of characters, turning "0x" hex
 * text into 32-bit signed decimal text, splitting on a delimiter, and taking the text between two
 * markers. Each table runs through one parser, and the case name or input goes into the failure
 * message. Output parameters start with a marker value so the tests also show that results are
 * appended rather than replacing what was there.
 */
#include "tools/CNembParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each int is cut to a char, so bytes such as 0xFD and embedded zeros end up in the string, where
// a string literal would stop at the first zero.
std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (int v : values)
        bytes += static_cast<char>(v);
    return bytes;
}

} // namespace

TEST(CNembParser, UnwrapPayloadDropsAFittingLengthWordOnly)
{
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // "word fits with room" shows that the word, not the input's length, decides how many bytes
    // come out. A word with its high bit set, or one that wraps when 4 is added, leaves the input
    // whole.
    const Case cases[] = {
        {"word fits", Bytes({3, 0, 0, 0, 'a', 'b', 'c'}), "abc"},
        {"word fits with room", Bytes({2, 0, 0, 0, 'a', 'b', 'c'}), "ab"},
        {"word zero", Bytes({0, 0, 0, 0, 'a'}), ""},
        {"word too long", Bytes({9, 0, 0, 0, 'a', 'b', 'c'}), Bytes({9, 0, 0, 0, 'a', 'b', 'c'})},
        // 0xFFFFFFFD + 4 wraps to 1 in 32 bits: must not pass as fitting.
        {"word wraps", Bytes({0xFD, 0xFF, 0xFF, 0xFF, 'a', 'b'}), Bytes({0xFD, 0xFF, 0xFF, 0xFF, 'a', 'b'})},
        {"word with high bit", Bytes({0, 0, 0, 0x80, 'a'}), Bytes({0, 0, 0, 0x80, 'a'})},
        {"shorter than a word", Bytes({1, 0, 'x'}), Bytes({1, 0, 'x'})},
        {"embedded zero", Bytes({3, 0, 0, 0, 'a', 0, 'c'}), Bytes({'a', 0, 'c'})},
        {"empty", "", ""},
    };
    CNembParser parser;
    for (const Case& c : cases) {
        // UnwrapPayload must append after "kept:", so a case that clears or overwrites the string
        // fails.
        std::string out = "kept:";
        parser.UnwrapPayload(reinterpret_cast<const unsigned char*>(c.input.data()),
                             static_cast<int>(c.input.size()), &out);
        EXPECT_EQ("kept:" + c.expected, out) << c.name;
    }
}

TEST(CNembParser, KeepAndRemoveChars)
{
    CNembParser parser;
    EXPECT_EQ("1234", parser.KeepChars("12:34", "0123456789"));
    EXPECT_EQ("", parser.KeepChars("abc", ""));
    EXPECT_EQ("aa", parser.KeepChars("abca", "a"));
    EXPECT_EQ("OK", parser.RemoveChars("\r\nOK\r\n", "\r\n"));
    EXPECT_EQ("abc", parser.RemoveChars("abc", ""));
    EXPECT_EQ("", parser.RemoveChars("", "x"));
}

TEST(CNembParser, HexToDecimal)
{
    // Digits pile up in 32 bits, so 0x123456789abcdef0 keeps only 0x9abcdef0 = 2596069104, which
    // reads as 2596069104 - 4294967296 = -1698898192. Text without a 0x or 0X prefix gives "0".
    const std::pair<const char*, const char*> cases[] = {
        {"0x1a", "26"},
        {"0X1A", "26"},
        {"0XFFFFFFFF", "-1"},
        {"0x80000000", "-2147483648"},
        {"0x7fffffff", "2147483647"},
        {"0x100000001", "1"},       // wraps round past 32 bits
        {"0x123456789abcdef0", "-1698898192"},
        {"1A", "0"},
        {"0x", "0"},
        {"", "0"},
        {"0xG", "16"},              // no digit check: 'G' counts as 71 - 55
        {"x1", "0"},
    };
    CNembParser parser;
    for (const auto& c : cases)
        EXPECT_EQ(c.second, parser.HexToDecimal(c.first)) << c.first;
}

TEST(CNembParser, SplitString)
{
    struct Case {
        std::string text;
        std::string delimiter;
        std::vector<std::string> pieces;
    };
    // A trailing delimiter adds no empty last piece, yet "," alone still gives one empty piece.
    // Empty text adds nothing.
    const Case cases[] = {
        {"a,b,,c,", ",", {"a", "b", "", "c"}},
        {"a, b", ", ", {"a", " b"}},
        {"", ",", {}},
        {"abc", ",", {"abc"}},
        {",", ",", {""}},
        // An empty delimiter ends at once: the whole text is the one piece.
        {"a,b", "", {"a,b"}},
        {"", "", {}},
    };
    CNembParser parser;
    for (const Case& c : cases) {
        // The pieces must land after "before", not replace it.
        std::vector<std::string> out = {"before"};
        parser.SplitString(c.text, c.delimiter, &out);
        std::vector<std::string> expected = {"before"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(expected, out) << "'" << c.text << "' at '" << c.delimiter << "'";
    }
}

TEST(CNembParser, GetBetween)
{
    struct Case {
        std::string text, begin, end, expected;
    };
    // Whenever begin or end is missing, the result is empty rather than the rest of the text.
    const Case cases[] = {
        {"+CSQ: 20,99\r\n\r\nOK", "+CSQ: ", "\r\n", "20,99"},
        {"xx", "x", "x", ""},               // end is first found where begin stands
        {"[a][b]", "[", "]", "a"},
        {"no begin here", "<", ">", ""},
        {"<no end", "<", ">", ""},
        {"> before <", "<", ">", ""},       // end searched from begin on
        {"<>", "<", ">", ""},
    };
    CNembParser parser;
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, parser.GetBetween(c.text, c.begin, c.end)) << c.text;
}
