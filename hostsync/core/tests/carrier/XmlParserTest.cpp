// package_info.xml read and written, switchtable.xml look-ups, the carrier merge and the loader that
// guards every XML read against files too large or nested too deep for the parser. The program
// has a folder of its own: its ConfigData holds the default package_info.xml, switchtable.xml lies
// beside it, and its service log is turned on there.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "hostsync/core/common/XmlFileLoader.h"
#include "hostsync/core/env/CGlobalEnv.h"
#include "hostsync/core/carrier/CPackageInfo.h"
#include "hostsync/core/service/CPacketUpdate.h"
#include "hostsync/core/carrier/CXmlParser.h"
#include "hostsync/core/tests/TestFiles.h"
#include <tinyxml.h>

using testfiles::Exists;
using testfiles::FileTail;
using testfiles::ReadText;
using testfiles::TempFolder;
using testfiles::WriteText;

namespace {

// The program's own folder, where the service under test looks for its files. SetUpTestSuite
// checks it against CGlobalEnv's run path. Every helper below appends a name straight onto this
// text, with no separator of its own.
std::string RunFolder()
{
    return testfiles::ProgramFolder();
}

std::string DataFolder()
{
    // ConfigData under the program folder, made once in SetUpTestSuite. It holds the default
    // package_info.xml and the files the carrier merge copies from.
    return RunFolder() + "ConfigData\\";
}

std::string DefaultPackageInfo()
{
    // GetPacketXmlInfo falls back on this file when handed an empty path, and GetCarrierXmlInfo
    // reads it with no path given. TearDown deletes it after every test, so one test's copy never
    // feeds the next.
    return DataFolder() + "package_info.xml";
}

std::string SwitchTablePath()
{
    // switchtable.xml lies beside the program, not in ConfigData. The three carrier-ID look-ups
    // take no path and read it from here, so each test writes it before looking up, and TearDown
    // deletes it afterwards.
    return RunFolder() + "switchtable.xml";
}

std::string ServiceLog()
{
    // The service log that the tests tail with FileTail, to find the Enter, Done, range and
    // refusal lines written by the parser and the merge.
    return RunFolder() + "Hostsync.log";
}

// Fixture for every test that touches the program folder. The suite set-up prepares logging and
// ConfigData once. The per-test tear-down removes the two fixed files, so a test never depends on
// what an earlier one left there.
class XmlFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The logs' settings file in the program folder. LOG_LV=2 is the level the tests run at;
        // LogLevel below rewrites only this key for a while and then puts back the same 2.
        ASSERT_TRUE(WriteText(RunFolder() + "nxconfig.ini", "[BASE_CONFIG]\r\nLOG_LV=2\r\nLOG_PATH=HsXmlTests\r\n"));
        // The result is ignored because the folder may be left from an earlier run. A folder that
        // truly could not be made shows up at the first WriteText assertion into it.
        CreateDirectoryA(DataFolder().c_str(), nullptr);
        // If the singleton's run path differed, the parser would read and write files away from
        // where these helpers put them, and every later check would test the wrong files. So the
        // suite stops here.
        ASSERT_EQ(RunFolder(), CGlobalEnv::GetInstance()->GetRunPath());
    }
    void TearDown() override
    {
        // Deleting a file that was never written just fails quietly, so this runs after every test
        // whatever the test wrote.
        DeleteFileA(DefaultPackageInfo().c_str());
        DeleteFileA(SwitchTablePath().c_str());
    }
};

// The argument order matches every table in the file: id, carrier version, FWImage file, FWImage
// version, CustPack file, CustPack version. For example, Carrier("102", "", "", "", "", "8.2")
// sets only CustPackVer.
CarrierInfo Carrier(const char* id, const char* ver, const char* fw, const char* fwVer, const char* cust,
                    const char* custVer)
{
    CarrierInfo info;
    info.CarrierId = id;
    info.CarrierVer = ver;
    info.FWImageFile = fw;
    info.FWImageVer = fwVer;
    info.CustPackFile = cust;
    info.CustPackVer = custVer;
    return info;
}

void ExpectCarrier(const CarrierInfo& expected, const CarrierInfo& actual, const std::string& where)
{
    // Each field is an EXPECT, not an ASSERT, so one mismatch does not hide the others. The where
    // text tags each failure with the case it belongs to.
    EXPECT_EQ(expected.CarrierId, actual.CarrierId) << where;
    EXPECT_EQ(expected.CarrierVer, actual.CarrierVer) << where;
    EXPECT_EQ(expected.FWImageFile, actual.FWImageFile) << where;
    EXPECT_EQ(expected.FWImageVer, actual.FWImageVer) << where;
    EXPECT_EQ(expected.CustPackFile, actual.CustPackFile) << where;
    EXPECT_EQ(expected.CustPackVer, actual.CustPackVer) << where;
}

void ExpectCarriers(const std::vector<CarrierInfo>& expected, const std::vector<CarrierInfo>& actual,
                    const std::string& where)
{
    // The sizes are asserted first, so the loop never indexes past the shorter list. A failed
    // ASSERT returns from this helper only, and the test goes on. Element i is tagged as where
    // plus " #i", for example "read #2".
    ASSERT_EQ(expected.size(), actual.size()) << where;
    for (size_t i = 0; i < expected.size(); ++i)
        ExpectCarrier(expected[i], actual[i], where + " #" + std::to_string(i));
}

// A record filled with values no file holds, to show that a failed read leaves it alone.
CPackageInfo Sentinel()
{
    CPackageInfo info;
    info.SetPackageVer("untouched-ver");
    info.SetPackageType("untouched-type");
    // A single carrier. ExpectSentinel checks that the list still holds exactly this one. A
    // successful read that appended to the old list instead of replacing it would leave one entry
    // too many for ExpectCarriers.
    info.AddCarrier(Carrier("untouched", "", "", "", "", ""));
    return info;
}

// One carrier-ID look-up of the parser, the key it is given and the ID it finds when the file is read.
struct CarrierIdLookUp {
    const char* title;
    // A member pointer to any of the three look-ups that share this signature (key by value, found
    // ID by reference, int result), so one table of entries can drive all of them.
    int (CXmlParser::*lookUp)(std::string, std::string&);
    const char* key;
    const char* found;
};

// Each look-up finds its ID, or (refused) leaves the caller's text as it was and returns 0.
void ExpectCarrierIdLookUps(CXmlParser& parser, bool refused, std::initializer_list<CarrierIdLookUp> lookUps)
{
    for (const CarrierIdLookUp& lookUp : lookUps) {
        SCOPED_TRACE(lookUp.title);
        // Preset so that a refused look-up can be seen to leave the caller's text as it was.
        std::string carrierId = "untouched";
        // Calls through the member pointer on the caller's one parser. A refused look-up must
        // return 0 and a successful one 1, entry after entry.
        EXPECT_EQ(refused ? 0 : 1, (parser.*lookUp.lookUp)(lookUp.key, carrierId));
        EXPECT_EQ(refused ? "untouched" : lookUp.found, carrierId);
    }
}

void ExpectSentinel(const CPackageInfo& info, const std::string& where)
{
    // Checks each of the four values that Sentinel set. The carrier count is asserted before the
    // list is indexed, so an emptied list ends the helper instead of reading out of range.
    EXPECT_EQ("untouched-ver", info.GetPackageVer()) << where;
    EXPECT_EQ("untouched-type", info.GetPackageType()) << where;
    ASSERT_EQ(1u, info.GetCarrierList().size()) << where;
    EXPECT_EQ("untouched", info.GetCarrierList()[0].CarrierId) << where;
}

// Package information written to exercise the reader. The root is named Pkg, not Package, yet it
// reads. A comment between elements is skipped. Of two PackageVer elements only the first counts.
// A second FWImage in carrier 101 and an Other element in the list are passed over. An escaped
// ampersand is decoded.
const char kPackageInfo[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<Pkg>\n"
    "  <!-- a comment between elements -->\n"
    "  <PackageVer>12.3.4</PackageVer>\n"
    "  <PackageType>DELTA</PackageType>\n"
    "  <PackageVer>ignored</PackageVer>\n"
    "  <CarrierList>\n"
    "    <Carrier id=\"101\" ver=\"1.2\">\n"
    "      <FWImage file=\"fw101.fls\" ver=\"7.1\"/>\n"
    "      <CustPack file=\"cp101.bin\" ver=\"7.2\"/>\n"
    "      <FWImage file=\"second.fls\" ver=\"9\"/>\n"
    "    </Carrier>\n"
    "    <Other id=\"999\"/>\n"
    "    <Carrier id=\"102\">\n"
    "      <CustPack ver=\"8.2\"/>\n"
    "    </Carrier>\n"
    "    <Carrier>\n"
    "      <FWImage file=\"a&amp;b.fls\" ver=\"3\"/>\n"
    "    </Carrier>\n"
    "  </CarrierList>\n"
    "</Pkg>\n";

// What kPackageInfo reads to, in file order. Carrier 101 takes its first FWImage (fw101.fls, 7.1),
// not second.fls. The Other element adds nothing. Carrier 102 has only a CustPack version, so
// every other field is empty. The last carrier has no id, so it reads as an empty id with a&b.fls.
const std::vector<CarrierInfo> kPackageCarriers = {
    Carrier("101", "1.2", "fw101.fls", "7.1", "cp101.bin", "7.2"),
    Carrier("102", "", "", "", "", "8.2"),
    Carrier("", "", "a&b.fls", "3", "", ""),
};

} // namespace

TEST_F(XmlFolder, PackageInfoReadGivesEveryCarrierInFileOrderWithAbsentPartsEmpty)
{
    TempFolder temp;
    // NewFile gives each test its own file name in a temporary folder, so this read never touches
    // the default file.
    std::string path = temp.NewFile(kPackageInfo, ".xml");
    // Starting from the sentinel shows that the read replaces the version, the type and the list
    // rather than adding to them.
    CPackageInfo info = Sentinel();
    // The tail is taken just before the call whose Enter and Done lines are looked for.
    FileTail log(ServiceLog());
    // A return of 1 is success. Here the path is given, so the default file plays no part.
    EXPECT_EQ(1, CXmlParser().GetPacketXmlInfo(path, info));
    EXPECT_EQ("12.3.4", info.GetPackageVer());
    EXPECT_EQ("DELTA", info.GetPackageType());
    ExpectCarriers(kPackageCarriers, info.GetCarrierList(), "read");
    EXPECT_NE(std::string::npos, log.Text().find("[Infomation]CXmlParser::GetPacketXmlInfo() Enter\n"));
    EXPECT_NE(std::string::npos, log.Text().find("[Infomation]CXmlParser::GetPacketXmlInfo(return:TRUE) Done\n"));
}

TEST_F(XmlFolder, PackageInfoReadWithEmptyPathTakesTheDefaultFileAndNamesIt)
{
    ASSERT_TRUE(WriteText(DefaultPackageInfo(), kPackageInfo));
    // Empty on the way in. On the way out it holds the default file's full path, which tells the
    // caller which file was read.
    std::string path;
    CPackageInfo info;
    EXPECT_EQ(1, CXmlParser().GetPacketXmlInfo(path, info));
    EXPECT_EQ(DefaultPackageInfo(), path);
    ExpectCarriers(kPackageCarriers, info.GetCarrierList(), "default");
}

TEST_F(XmlFolder, PackageInfoReadFailsAndLeavesTheRecordAloneWhenAPartIsMissing)
{
    struct Case {
        const char* name;
        const char* text;   // null: no file at all
    };
    // Every case fails the whole read. Some are broken XML: empty, not XML, unclosed, a mismatched
    // tag, or a declaration only. In others a required part is missing: PackageVer, PackageType
    // and CarrierList are each needed, even when carriers are present. In one, a name differs only
    // in case, so names must match exactly. In the last, the parts sit one level deeper, so they
    // must be direct children of the root.
    const Case cases[] = {
        {"no file", nullptr},
        {"empty file", ""},
        {"not XML", "PackageVer=1\r\n"},
        {"unclosed element", "<Package><PackageVer>1</PackageVer><PackageType>FULL</PackageType><CarrierList>"},
        {"mismatched end tag",
         "<Package><PackageVer>1</PackageType><PackageType>FULL</PackageType><CarrierList/></Package>"},
        {"declaration only", "<?xml version=\"1.0\" ?>\n"},
        {"no PackageVer", "<Package><PackageType>FULL</PackageType><CarrierList/></Package>"},
        {"no PackageType", "<Package><PackageVer>1</PackageVer><CarrierList><Carrier id=\"1\"/></CarrierList></Package>"},
        {"no CarrierList", "<Package><PackageVer>1</PackageVer><PackageType>FULL</PackageType></Package>"},
        {"names differ in case", "<Package><packagever>1</packagever><PackageType>FULL</PackageType><CarrierList/></Package>"},
        {"parts one level too deep",
         "<Package><Inner><PackageVer>1</PackageVer><PackageType>FULL</PackageType><CarrierList/></Inner></Package>"},
    };
    TempFolder temp;
    for (const Case& c : cases) {
        // A null text stands for no file: the path names a file in the temporary folder that is
        // never written.
        std::string path = c.text ? temp.NewFile(c.text, ".xml") : temp / "missing.xml";
        // A fresh sentinel for each case, so one case's partial write cannot pass for another's
        // untouched record.
        CPackageInfo info = Sentinel();
        FileTail log(ServiceLog());
        EXPECT_EQ(0, CXmlParser().GetPacketXmlInfo(path, info)) << c.name;
        // Even cases whose PackageVer is well formed leave the sentinel's version in place: a
        // failed read writes nothing into the record.
        ExpectSentinel(info, c.name);
        EXPECT_NE(std::string::npos, log.Text().find("[Infomation]CXmlParser::GetPacketXmlInfo(return:FALSE) Done\n"))
            << c.name;
    }
}

TEST_F(XmlFolder, PackageInfoWithEmptyPartsReadsAsEmptyTexts)
{
    TempFolder temp;
    // A self-closed PackageVer, an empty PackageType and an empty CarrierList all count as
    // present. The read succeeds with empty texts and replaces the sentinel's carrier with none.
    std::string path =
        temp.NewFile("<Package><PackageVer/><PackageType></PackageType><CarrierList></CarrierList></Package>", ".xml");
    CPackageInfo info = Sentinel();
    EXPECT_EQ(1, CXmlParser().GetPacketXmlInfo(path, info));
    EXPECT_EQ("", info.GetPackageVer());
    EXPECT_EQ("", info.GetPackageType());
    EXPECT_TRUE(info.GetCarrierList().empty());
}

// The written file is compared byte for byte with the layout the service writes: declaration,
// four-space indentation, empty elements closed in place, line ends of a text-mode file.
TEST_F(XmlFolder, PackageInfoIsWrittenInItsFixedLayoutAndReadsBack)
{
    CPackageInfo info;
    info.SetPackageVer("2.0.1");
    info.SetPackageType("FULL");
    info.AddCarrier(Carrier("1", "1.0", "fw1.fls", "11", "cp1.bin", "12"));
    // Texts holding &, <, > and a double quote, plus empty FWImage fields. They pin down how the
    // writer escapes and what it writes for empty values. The expected file keeps both FWImage
    // attributes as empty strings.
    info.AddCarrier(Carrier("A&B", "<2>", "", "", "cp \"q\".bin", ""));
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
        "<Package>\r\n"
        "    <PackageVer>2.0.1</PackageVer>\r\n"
        "    <PackageType>FULL</PackageType>\r\n"
        "    <CarrierList>\r\n"
        "        <Carrier id=\"1\" ver=\"1.0\">\r\n"
        "            <FWImage file=\"fw1.fls\" ver=\"11\" />\r\n"
        "            <CustPack file=\"cp1.bin\" ver=\"12\" />\r\n"
        "        </Carrier>\r\n"
        "        <Carrier id=\"A&amp;B\" ver=\"&lt;2&gt;\">\r\n"
        "            <FWImage file=\"\" ver=\"\" />\r\n"
        "            <CustPack file='cp &quot;q&quot;.bin' ver=\"\" />\r\n"
        "        </Carrier>\r\n"
        "    </CarrierList>\r\n"
        "</Package>\r\n";

    TempFolder temp;
    std::string path = temp / "package_info.xml";
    // A longer file is already at the path. Matching the expected text byte for byte then also
    // proves that the writer replaces the file's whole content and leaves no tail of the old one.
    ASSERT_TRUE(WriteText(path, "an older file, longer than the new one will be ..................................."
                                "................................................................................."
                                "................................................................................."
                                "................................................................................."
                                "................................................................................."
                                "................................................................................."));
    EXPECT_EQ(1, CXmlParser().SetPacketXmlInfo(path, info));
    EXPECT_EQ(expected, ReadText(path));

    CPackageInfo back;
    // A separate copy, since the read may write its path argument back. The read-back turns every
    // escape into the original characters, so the carriers compare equal to those written.
    std::string readPath = path;
    EXPECT_EQ(1, CXmlParser().GetPacketXmlInfo(readPath, back));
    EXPECT_EQ("2.0.1", back.GetPackageVer());
    EXPECT_EQ("FULL", back.GetPackageType());
    ExpectCarriers(info.GetCarrierList(), back.GetCarrierList(), "read back");
}

TEST_F(XmlFolder, PackageInfoWithoutCarriersIsWrittenWithAnEmptyCarrierList)
{
    CPackageInfo info;
    info.SetPackageVer("3");
    // With no carriers, the list is written as one empty element closed in place. An unset
    // PackageType is written as an empty element, not left out.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
        "<Package>\r\n"
        "    <PackageVer>3</PackageVer>\r\n"
        "    <PackageType></PackageType>\r\n"
        "    <CarrierList />\r\n"
        "</Package>\r\n";
    TempFolder temp;
    std::string path = temp / "empty.xml";
    EXPECT_EQ(1, CXmlParser().SetPacketXmlInfo(path, info));
    EXPECT_EQ(expected, ReadText(path));
    // The file is read back into the sentinel. The empty list replaces the sentinel's carrier, and
    // the empty type reads as an empty text.
    CPackageInfo back = Sentinel();
    EXPECT_EQ(1, CXmlParser().GetPacketXmlInfo(path, back));
    EXPECT_EQ("3", back.GetPackageVer());
    EXPECT_EQ("", back.GetPackageType());
    EXPECT_TRUE(back.GetCarrierList().empty());
}

TEST_F(XmlFolder, PackageInfoThatCannotBeWrittenIsReportedAsFailed)
{
    TempFolder temp;
    CPackageInfo info;
    info.SetPackageVer("1");
    // The folder does not exist, so the file cannot be made and the write returns 0.
    EXPECT_EQ(0, CXmlParser().SetPacketXmlInfo(temp / "no such folder\\package_info.xml", info));
    // The writer makes no missing folder along the way.
    EXPECT_FALSE(Exists(temp / "no such folder"));
}

TEST_F(XmlFolder, CarrierEntryIsTakenFromTheDefaultFileByItsId)
{
    // A default file with a carrier that lacks an id and two carriers with id 7. It has no
    // PackageVer or PackageType, which shows that this look-up needs only the CarrierList.
    const std::string file =
        "<Package><CarrierList>"
        "<Carrier id=\"7\" ver=\"1\"><FWImage file=\"f7\" ver=\"2\"/><CustPack file=\"c7\" ver=\"3\"/></Carrier>"
        "<Carrier ver=\"no id\"/>"
        "<Carrier id=\"8\"><CustPack file=\"c8\"/></Carrier>"
        "<Carrier id=\"7\" ver=\"second\"/>"
        "</CarrierList></Package>";
    ASSERT_TRUE(WriteText(DefaultPackageInfo(), file));
    struct Case {
        const char* id;
        int result;
        CarrierInfo expected;
    };
    // Every field is preset. A hit then shows that all six are overwritten (carrier 8's absent
    // parts come back empty, not as u2 and so on), and a miss shows that none is.
    const CarrierInfo untouched = Carrier("u1", "u2", "u3", "u4", "u5", "u6");
    // Id 7 matches its first entry: version "1", not the later "second". Id 9 is in no entry. The
    // empty id matches nothing, not even the carrier with no id attribute, and returns 0.
    const Case cases[] = {
        {"7", 1, Carrier("7", "1", "f7", "2", "c7", "3")},
        {"8", 1, Carrier("8", "", "", "", "c8", "")},
        {"9", 0, untouched},
        {"", 0, untouched},
    };
    for (const Case& c : cases) {
        CarrierInfo carrier = untouched;
        EXPECT_EQ(c.result, CXmlParser().GetCarrierXmlInfo(c.id, carrier)) << c.id;
        ExpectCarrier(c.expected, carrier, std::string("id ") + c.id);
    }

    // A file with no CarrierList and an unclosed file both give 0, with the carrier left
    // untouched.
    const char* const broken[] = {"<Package><PackageVer>1</PackageVer></Package>", "<Package><CarrierList>"};
    for (const char* text : broken) {
        ASSERT_TRUE(WriteText(DefaultPackageInfo(), text));
        CarrierInfo carrier = untouched;
        EXPECT_EQ(0, CXmlParser().GetCarrierXmlInfo("7", carrier)) << text;
        ExpectCarrier(untouched, carrier, text);
    }
    // With the default file gone, the look-up fails the same way.
    DeleteFileA(DefaultPackageInfo().c_str());
    CarrierInfo carrier = untouched;
    EXPECT_EQ(0, CXmlParser().GetCarrierXmlInfo("7", carrier));
    ExpectCarrier(untouched, carrier, "no file");
}

namespace {

// A switch table for the look-up cases. The tables sit under the first SelectionRule of the
// SwitchingRule. The MCCMNC items include one with empty text, one with no key and repeated keys.
// The MCC items repeat 460 and hold a two-digit 31. The ICCID ranges include one with no max, one
// whose min equals its max, and ranges whose bounds share long fronts.
const char kSwitchTable[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<Switch>\n"
    " <SwitchingRule>\n"
    "  <SelectionRule>\n"
    "   <MCCMNCTable>\n"
    "    <Item mccmnc=\"46000\">CMCC</Item>\n"
    "    <Item mccmnc=\"46001\"></Item>\n"
    "    <Item>NoKey</Item>\n"
    "    <Item mccmnc=\"46001\">Unicom</Item>\n"
    "    <Item mccmnc=\"46000\">Second</Item>\n"
    "    <Item mccmnc=\"310410\">ATT</Item>\n"
    "   </MCCMNCTable>\n"
    "   <MCCTable>\n"
    "    <Item mcc=\"460\">China</Item>\n"
    "    <Item mcc=\"460\">Later</Item>\n"
    "    <Item mcc=\"31\">Short</Item>\n"
    "   </MCCTable>\n"
    "   <ICCIDTable>\n"
    "    <Range min=\"8986001\">NoMax</Range>\n"
    "    <Range min=\"89860012345678901234\" max=\"89860012345678901234\">Exact</Range>\n"
    "    <Range min=\"8944000000000000001\" max=\"8944000000000000009\">LastDigit</Range>\n"
    "    <Range min=\"898601000\" max=\"898602999\">Middle</Range>\n"
    "   </ICCIDTable>\n"
    "  </SelectionRule>\n"
    "  <SelectionRule><MCCMNCTable><Item mccmnc=\"99999\">SecondRule</Item></MCCMNCTable></SelectionRule>\n"
    " </SwitchingRule>\n"
    "</Switch>\n";

enum class Lookup { Mccmnc, Mcc, Iccid };

// Runs one look-up on a fresh parser. The -1 after the switch is reached only by a value outside
// the enum, which no case uses.
int Find(Lookup kind, const std::string& key, std::string& carrierId)
{
    CXmlParser parser;
    switch (kind) {
    case Lookup::Mccmnc:
        return parser.GetCarrierIdMccmnc(key, carrierId);
    case Lookup::Mcc:
        return parser.GetCarrierIdMcc(key, carrierId);
    case Lookup::Iccid:
        return parser.GetCarrierIdIccid(key, carrierId);
    }
    return -1;
}

const char* NameOf(Lookup kind)
{
    // These names match the function names in the parser's Enter and Done log lines, which the
    // failure test builds from them.
    return kind == Lookup::Mccmnc ? "GetCarrierIdMccmnc" : kind == Lookup::Mcc ? "GetCarrierIdMcc" : "GetCarrierIdIccid";
}

} // namespace

TEST_F(XmlFolder, SwitchTableLookUpsFindTheFirstMatchingEntry)
{
    // Written into the fixed path the look-ups read. TearDown removes it afterwards.
    ASSERT_TRUE(WriteText(SwitchTablePath(), kSwitchTable));
    struct Case {
        Lookup kind;
        const char* key;
        const char* carrier;   // null: no match
    };
    // MCCMNC compares the whole key: 4600 and 460001 both miss 46000. An item with empty text is
    // passed over for the next one with the same key, while a later duplicate (46000, Second) is
    // never reached. MCC takes the key's first three characters, or all of a shorter key. So 46011
    // gives 460 and finds China, 31 matches the two-digit 31, and 31041 gives 310, which matches
    // nothing.
    const Case cases[] = {
        {Lookup::Mccmnc, "46000", "CMCC"},
        {Lookup::Mccmnc, "46001", "Unicom"},   // the first 46001 has no text
        {Lookup::Mccmnc, "310410", "ATT"},
        {Lookup::Mccmnc, "4600", nullptr},
        {Lookup::Mccmnc, "460001", nullptr},
        {Lookup::Mccmnc, "", nullptr},
        {Lookup::Mccmnc, "99999", nullptr},    // only the first SelectionRule is followed
        {Lookup::Mcc, "46011", "China"},
        {Lookup::Mcc, "460", "China"},
        {Lookup::Mcc, "31", "Short"},
        {Lookup::Mcc, "31041", nullptr},
        {Lookup::Mcc, "4", nullptr},
        {Lookup::Iccid, "89860012345678901234", "Exact"},
        {Lookup::Iccid, "89860012345678901235", nullptr},
        {Lookup::Iccid, "8944000000000000001", "LastDigit"},
        {Lookup::Iccid, "8944000000000000005", "LastDigit"},
        {Lookup::Iccid, "8944000000000000009", "LastDigit"},
        {Lookup::Iccid, "8944000000000000000", nullptr},
        {Lookup::Iccid, "8944000000000000010", nullptr},
        {Lookup::Iccid, "894400000000000000", nullptr},     // the front only: the rest reads 0
        {Lookup::Iccid, "898601500", "Middle"},
        {Lookup::Iccid, "898602999", "Middle"},
        {Lookup::Iccid, "898603000", nullptr},
        {Lookup::Iccid, "898600999", nullptr},
        {Lookup::Iccid, "8986", nullptr},
        {Lookup::Iccid, "", nullptr},
    };
    // ICCID cases. A range with no max never matches. A min equal to its max matches that one
    // text. Otherwise the front that both bounds share must equal the ICCID's front, and the rest
    // is compared with the bounds' rests. For example, 898601500 has front 89860 and rest 1500,
    // which lies between 1000 and 2999. A key shorter than the front (8986), or an empty key,
    // matches nothing.
    for (const Case& c : cases) {
        // Preset so that a miss can be seen to leave the text alone. A hit returns 1 and a miss 0.
        std::string carrierId = "before";
        EXPECT_EQ(c.carrier ? 1 : 0, Find(c.kind, c.key, carrierId)) << NameOf(c.kind) << " " << c.key;
        EXPECT_EQ(c.carrier ? c.carrier : "before", carrierId) << NameOf(c.kind) << " " << c.key;
    }
}

// A range whose min is a prefix of its max has no fixed front: the whole texts are counted, at any
// length.
TEST_F(XmlFolder, IccidRangeWithoutCommonFrontCountsWholeTexts)
{
    ASSERT_TRUE(WriteText(SwitchTablePath(), "<T><SwitchingRule><SelectionRule><ICCIDTable>"
                                             "<Range min=\"8\" max=\"89\">Prefix</Range>"
                                             "<Range min=\"7\" max=\"7FFFFFFFFFFF\">Clamped</Range>"
                                             "</ICCIDTable></SelectionRule></SwitchingRule></T>"));
    struct Case {
        const char* iccid;
        const char* carrier;
    };
    // For Prefix (8 to 89), the whole texts are compared, so both 8 and 89 hit. Read as
    // hexadecimal, the way the range log line prints rests, 8A lies past 89 and falls to Clamped
    // (7 to 7FFFFFFFFFFF). The fourteen-digit 80000000000000 is beyond Clamped's max, and 6 is
    // below both mins.
    const Case cases[] = {
        {"89", "Prefix"}, {"8", "Prefix"}, {"8A", "Clamped"}, {"71234567890", "Clamped"},
        {"7FFFFFFFFFFF", "Clamped"}, {"80000000000000", nullptr}, {"6", nullptr}, {"", nullptr},
    };
    for (const Case& c : cases) {
        std::string carrierId = "before";
        EXPECT_EQ(c.carrier ? 1 : 0, CXmlParser().GetCarrierIdIccid(c.iccid, carrierId)) << c.iccid;
        EXPECT_EQ(c.carrier ? c.carrier : "before", carrierId) << c.iccid;
    }
}

// Rests after the common front longer than 32 bits are compared as whole numbers: an ICCID below
// the first range's min goes on to the range that holds it.
TEST_F(XmlFolder, IccidRestsAreComparedAtAnyLength)
{
    // Two ranges, with High listed first. Both share the front 8986001 and have 13-digit rests,
    // far beyond 32 bits. Letters shares the front 898600, and its rests hold letters.
    ASSERT_TRUE(WriteText(SwitchTablePath(), "<T><SwitchingRule><SelectionRule><ICCIDTable>"
                                             "<Range min=\"89860015000000000000\" max=\"89860019999999999999\">High</Range>"
                                             "<Range min=\"89860010000000000000\" max=\"89860014999999999999\">Low</Range>"
                                             "<Range min=\"898600A0\" max=\"898600F0\">Letters</Range>"
                                             "</ICCIDTable></SelectionRule></SwitchingRule></T>"));
    struct Case {
        const char* iccid;
        const char* carrier;
    };
    // Worked cases. 8986001600000000000 has a 12-digit rest, 600000000000, below High's min of
    // 5000000000000 but within Low's 0 to 4999999999999. 898600110000000000000 has a 14-digit
    // rest, which is above every max. 8986001999999999999A ends in a letter, so in hexadecimal it
    // lies past 9999999999999. 89860000000000000000 misses the front 8986001, and under Letters
    // its rest 0 is below A0.
    const Case cases[] = {
        {"89860011000000000000", "Low"},
        {"89860014999999999999", "Low"},
        {"89860015000000000000", "High"},
        {"89860017000000000000", "High"},
        {"89860019999999999999", "High"},
        {"8986001999999999999A", nullptr},      // past both maxima
        {"898600110000000000000", nullptr},     // one digit longer: larger than every max
        {"8986001600000000000", "Low"},         // one digit shorter: below High's min
        {"898600100000000000000", "Low"},       // leading zeros of the rest do not count
        {"898600b5", "Letters"},                 // letter case ignored
        {"898600F0", "Letters"},
        {"898600F1", nullptr},
        {"89860000000000000000", nullptr},
    };
    for (const Case& c : cases) {
        std::string carrierId = "before";
        EXPECT_EQ(c.carrier ? 1 : 0, CXmlParser().GetCarrierIdIccid(c.iccid, carrierId)) << c.iccid;
        EXPECT_EQ(c.carrier ? c.carrier : "before", carrierId) << c.iccid;
    }

    // The log line keeps showing the rests as 32-bit numbers.
    FileTail log(ServiceLog());
    std::string carrierId;
    CXmlParser().GetCarrierIdIccid("89860011000000000000", carrierId);
    const std::string text = log.Text();
    // The one look-up logs a Rang line for each range whose front matched. High's rests and the
    // target's rest all exceed 32 bits and show as ffffffff. Low's min rest, all zeros, shows as
    // 0. Each line appears exactly once; Letters is never reached because Low matches first.
    EXPECT_EQ(1u, testfiles::CountOf(text, "[Infomation]GetCarrierIdIccid(): Rang nMin=ffffffff,nMax=ffffffff,"
                                           "nTarget=ffffffff\n"));
    EXPECT_EQ(1u, testfiles::CountOf(text, "[Infomation]GetCarrierIdIccid(): Rang nMin=0,nMax=ffffffff,"
                                           "nTarget=ffffffff\n"));
}

TEST_F(XmlFolder, SwitchTableLookUpsFindNothingWithoutAReadableTable)
{
    struct Case {
        const char* file;   // null: no file at all
        bool loadFails;
    };
    // The first three files cannot be loaded at all (no file, an empty file, an unclosed file),
    // and the ICCID look-up logs its load failure for them. The last three load, but the path to
    // the tables is broken: SelectionRule sits straight under the root with no SwitchingRule, a
    // SelectionRule is empty, or table, attribute and element names differ in case.
    const Case cases[] = {
        {nullptr, true},
        {"", true},
        {"<Switch><SwitchingRule><SelectionRule>", true},
        {"<Switch><SelectionRule><MCCMNCTable><Item mccmnc=\"46000\" mcc=\"460\">X</Item></MCCMNCTable>"
         "<MCCTable><Item mcc=\"460\">X</Item></MCCTable><ICCIDTable><Range min=\"1\" max=\"9\">X</Range></ICCIDTable>"
         "</SelectionRule></Switch>",
         false},
        {"<Switch><SwitchingRule><SelectionRule/></SwitchingRule></Switch>", false},
        {"<Switch><SwitchingRule><SelectionRule><mccmncTable><Item mccmnc=\"46000\">X</Item></mccmncTable>"
         "<MCCTable><Item MCC=\"460\">X</Item></MCCTable><ICCIDTable><range min=\"1\" max=\"9\">X</range></ICCIDTable>"
         "</SelectionRule></SwitchingRule></Switch>",
         false},
    };
    for (const Case& c : cases) {
        const char* file = c.file;
        // A null file means no file, so any table left by the previous case is deleted.
        if (file)
            ASSERT_TRUE(WriteText(SwitchTablePath(), file));
        else
            DeleteFileA(SwitchTablePath().c_str());
        const std::string where = file ? file : "no file";
        for (Lookup kind : {Lookup::Mccmnc, Lookup::Mcc, Lookup::Iccid}) {
            std::string carrierId = "before";
            FileTail log(ServiceLog());
            // These keys would match in a well-formed table: 5 lies in the 1 to 9 range, and 46000
            // is both an MCCMNC item and starts with MCC 460. Only the file's shape makes them
            // miss.
            EXPECT_EQ(0, Find(kind, kind == Lookup::Iccid ? "5" : "46000", carrierId)) << NameOf(kind) << where;
            EXPECT_EQ("before", carrierId) << NameOf(kind) << where;
            std::string text = log.Text();
            EXPECT_NE(std::string::npos, text.find(std::string("[Infomation]CXmlParser::") + NameOf(kind) + "() Enter\n"))
                << where;
            EXPECT_NE(std::string::npos,
                      text.find(std::string("[Infomation]CXmlParser::") + NameOf(kind) + "(return:FALSE) Done\n"))
                << where;
            // Only the ICCID look-up is checked for the load-failure line. The line must appear
            // exactly for the files that cannot be loaded, and not for those that load but hold no
            // usable table.
            if (kind == Lookup::Iccid) {
                EXPECT_EQ(c.loadFails, text.find("[Infomation]GetCarrierIdIccid(): Load xml File fail,Please check if "
                                               "switchtable.xml exist.\n") != std::string::npos)
                    << where;
            }
        }
    }
}

TEST_F(XmlFolder, IccidLookUpLogsEachRangeItTries)
{
    ASSERT_TRUE(WriteText(SwitchTablePath(),
                          "<T><SwitchingRule><SelectionRule><ICCIDTable>"
                          "<Range min=\"5\">NoMax</Range>"
                          "<Range min=\"12345\" max=\"12399\">Other</Range>"
                          "<Range min=\"898601000\" max=\"898602999\">Middle</Range>"
                          "</ICCIDTable></SelectionRule></SwitchingRule></T>"));
    std::string carrierId;
    FileTail log(ServiceLog());
    EXPECT_EQ(1, CXmlParser().GetCarrierIdIccid("898601A00", carrierId));
    EXPECT_EQ("Middle", carrierId);
    std::string text = log.Text();
    std::vector<std::string> messages;
    // Splits the tail into lines and keeps what follows the first " : " of each, so the messages
    // can be compared exactly without each line's prefix. A line without " : " is kept whole.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        size_t at = line.find(" : ");
        messages.push_back(at == std::string::npos ? line : line.substr(at + 3));
    }
    // The tail must hold exactly these messages. Each range tried logs the ICCID length first.
    // NoMax logs nothing more, because it is passed over for lacking a max. Range 12345 to 12399
    // has the front 123 (nIndex=3), which differs from the ICCID's 898. Range 898601000 to
    // 898602999 has the front 89860, which the ICCID shares, so the rests are logged (1A00 shown
    // as 1a00) and the look-up ends with Middle.
    const std::vector<std::string> expected = {
        "[Infomation]CXmlParser::GetCarrierIdIccid() Enter",
        "[Infomation]GetCarrierIdIccid(): ICCID length=9.",
        "[Infomation]GetCarrierIdIccid(): ICCID length=9.",
        "[Infomation]GetCarrierIdIccid(); xml Rang-strTableFront=12345,TargetFront=898, nIndex=3",
        "[Infomation]GetCarrierIdIccid(): ICCID length=9.",
        "[Infomation]GetCarrierIdIccid(); xml Rang-strTableFront=898601000,TargetFront=89860, nIndex=5",
        "[Infomation]GetCarrierIdIccid(): Rang nMin=1000,nMax=2999,nTarget=1a00",
        "[Infomation]CXmlParser::GetCarrierIdIccid(return:TRUE) Done",
    };
    EXPECT_EQ(expected, messages);
}

namespace {

// Names the temporary folder that a package update made during [before, after] uses; both
// seconds' names when the construction crossed a second.
std::vector<std::string> TempFolderNames(const SYSTEMTIME& before, const SYSTEMTIME& after)
{
    std::vector<std::string> names;
    for (const SYSTEMTIME* t : {&before, &after}) {
        char name[64];
        // Year-month-day_hour-minute-second_flztmp with no zero padding, then a backslash, built
        // from the local clock.
        snprintf(name, sizeof name, "%d-%d-%d_%d-%d-%d_flztmp\\", t->wYear, t->wMonth, t->wDay, t->wHour, t->wMinute,
                 t->wSecond);
        std::string folder = RunFolder() + name;
        // The second name is added only when the clock moved to another second during
        // construction.
        if (names.empty() || names[0] != folder)
            names.push_back(folder);
    }
    return names;
}

// A package update whose temporary folder exists (the merge copies into it but does not make it).
class UpdateWithTempFolder {
public:
    UpdateWithTempFolder()
    {
        SYSTEMTIME before, after;
        GetLocalTime(&before);
        // The update is made between the two clock readings, so its folder name is one of the
        // names built from them.
        m_update.reset(new CPacketUpdate(RunFolder() + "Unpack\\merge.flz"));
        GetLocalTime(&after);
        m_folders = TempFolderNames(before, after);
        // A folder is made for every candidate name, because the merge needs the folder to exist.
        // The destructor removes them all.
        for (const std::string& folder : m_folders)
            CreateDirectoryA(folder.c_str(), nullptr);
    }
    ~UpdateWithTempFolder()
    {
        for (const std::string& folder : m_folders)
            testfiles::RemoveTree(folder);
    }
    CPacketUpdate& Update() { return *m_update; }
    // The file as copied into whichever folder is the update's; empty when it is in none.
    std::string Copied(const std::string& name) const
    {
        // Returns the file from the first candidate folder that holds it.
        for (const std::string& folder : m_folders)
            if (Exists(folder + name))
                return ReadText(folder + name);
        return std::string();
    }
    void WriteIntoAll(const std::string& name, const std::string& text) const
    {
        for (const std::string& folder : m_folders)
            WriteText(folder + name, text);
    }
    bool AnyHolds(const std::string& name, const std::string& text) const
    {
        for (const std::string& folder : m_folders)
            if (ReadText(folder + name) == text)
                return true;
        return false;
    }
    size_t FileCount() const
    {
        // Counts files, not subfolders, across every candidate folder. The "." and ".." entries
        // are directories and are left out. A folder that cannot be listed adds nothing.
        size_t count = 0;
        for (const std::string& folder : m_folders) {
            WIN32_FIND_DATAA found;
            HANDLE find = FindFirstFileA((folder + "*").c_str(), &found);
            if (find == INVALID_HANDLE_VALUE)
                continue;
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    ++count;
            } while (FindNextFileA(find, &found));
            FindClose(find);
        }
        return count;
    }

private:
    // Held through a pointer, so the update is made at the exact moment between the clock readings
    // rather than along with the other members.
    std::unique_ptr<CPacketUpdate> m_update;
    std::vector<std::string> m_folders;
};

CPackageInfo Package(const char* type, const std::vector<CarrierInfo>& carriers)
{
    CPackageInfo info;
    // Both records in the merge tests get version v. Their types differ, so the tests can see the
    // new record's type changed and the old one's kept.
    info.SetPackageVer("v");
    info.SetPackageType(type);
    info.SetCarrierList(carriers);
    return info;
}

} // namespace

TEST_F(XmlFolder, CarrierMergeAddsTheOldCarriersTheNewPackageLacksWithTheirFiles)
{
    const CarrierInfo a = Carrier("A", "1", "a_fw.fls", "1.1", "a_cust.bin", "1.2");
    const CarrierInfo b = Carrier("B", "2", "b_fw.fls", "2.1", "b_cust.bin", "2.2");
    const CarrierInfo newB = Carrier("B", "3", "b_fw.fls", "3.1", "b_cust.bin", "3.2");
    const CarrierInfo c = Carrier("C", "1", "c_fw.fls", "", "c_cust.bin", "");
    const CarrierInfo lowerA = Carrier("a", "9", "", "", "", "");
    // Only the files of carriers A and B exist in ConfigData. C's two files are never written, to
    // show that a carrier whose files are missing is still merged.
    for (const char* name : {"a_fw.fls", "a_cust.bin", "b_fw.fls", "b_cust.bin"})
        ASSERT_TRUE(WriteText(DataFolder() + name, std::string("data of ") + name));

    struct Case {
        const char* name;
        std::vector<CarrierInfo> newList;
        std::vector<CarrierInfo> oldList;
        std::vector<CarrierInfo> merged;
        std::vector<std::string> copied;
        size_t compared; // carriers in both lists: their versions are compared (log lines only)
    };
    // old {A,B}, new {B,C}: A is only in the old list, so it is appended after the new list's
    // carriers and its two files are copied. B is in both, so the new B stays and one version line
    // is logged. With an empty new list, every old carrier is appended in old order and all four
    // files are copied. Ids differing in case are different carriers. When C's files are missing,
    // C is still added and nothing is copied.
    const Case cases[] = {
        {"old {A,B}, new {B,C}", {newB, c}, {a, b}, {newB, c, a}, {"a_fw.fls", "a_cust.bin"}, 1},
        {"old contained in new", {a, newB, c}, {b, a}, {a, newB, c}, {}, 2},
        {"empty new list", {}, {b, a}, {b, a}, {"b_fw.fls", "b_cust.bin", "a_fw.fls", "a_cust.bin"}, 0},
        {"empty old list", {c}, {}, {c}, {}, 0},
        {"ids differ in case", {lowerA}, {a}, {lowerA, a}, {"a_fw.fls", "a_cust.bin"}, 0},
        {"old carrier's files missing", {}, {c}, {c}, {}, 0},
    };
    for (const Case& test : cases) {
        // A fresh update and a fresh set of temporary folders for each case, so the file count
        // sees only this case's copies.
        UpdateWithTempFolder update;
        FileTail log(ServiceLog());
        CPackageInfo newInfo = Package("DELTA", test.newList);
        CPackageInfo oldInfo = Package("OLD", test.oldList);
        EXPECT_EQ(1, update.Update().MergeCarrierList(newInfo, oldInfo)) << test.name;
        // Whatever it merges, the new record ends with type FULL and keeps its version. The old
        // record comes out unchanged.
        EXPECT_EQ("FULL", newInfo.GetPackageType()) << test.name;
        EXPECT_EQ("v", newInfo.GetPackageVer()) << test.name;
        ExpectCarriers(test.merged, newInfo.GetCarrierList(), test.name);
        ExpectCarriers(test.oldList, oldInfo.GetCarrierList(), std::string(test.name) + " (old)");
        EXPECT_EQ("OLD", oldInfo.GetPackageType()) << test.name;
        for (const std::string& name : test.copied)
            EXPECT_EQ("data of " + name, update.Copied(name)) << test.name << ": " << name;
        // The file count shows that nothing beyond the listed files was copied.
        EXPECT_EQ(test.copied.size(), update.FileCount()) << test.name;
        EXPECT_EQ(test.compared, testfiles::CountOf(log.Text(), "[Info-OEM]Carrier Ver current is:")) << test.name;
    }
    FileTail log(ServiceLog());
    UpdateWithTempFolder update;
    CPackageInfo newInfo = Package("DELTA", {newB});
    CPackageInfo oldInfo = Package("OLD", {b});
    update.Update().MergeCarrierList(newInfo, oldInfo);
    // With old B at version 2 and new B at 3, the compare line names the current version first and
    // the incoming one second.
    EXPECT_EQ(1u, testfiles::CountOf(log.Text(), "[Info-OEM]Carrier Ver current is:2  ,new coming is:3"));
}

TEST_F(XmlFolder, CarrierMergeReplacesAFileAlreadyInTheTemporaryFolder)
{
    ASSERT_TRUE(WriteText(DataFolder() + "d_fw.fls", "new data"));
    UpdateWithTempFolder update;
    // A stale copy is written first into every candidate folder. The merge must overwrite it with
    // ConfigData's copy.
    update.WriteIntoAll("d_fw.fls", "stale");
    CPackageInfo newInfo;
    CPackageInfo oldInfo = Package("X", {Carrier("D", "", "d_fw.fls", "", "", "")});
    EXPECT_EQ(1, update.Update().MergeCarrierList(newInfo, oldInfo));
    EXPECT_TRUE(update.AnyHolds("d_fw.fls", "new data"));
}

// File names come from package_info.xml: a name that leaves the two folders is refused, with a line.
TEST_F(XmlFolder, CarrierMergeRefusesFileNamesOutsideTheFolders)
{
    ASSERT_TRUE(WriteText(DataFolder() + "good.fls", "good data"));
    ASSERT_TRUE(WriteText(RunFolder() + "outside.bin", "outside data"));
    const std::string longName(260, 'n');
    // good.fls is the carrier's other file, and it is copied every time. outside.bin exists one
    // folder up, so a name that reached it would find real data. A file of 200 n's exists in
    // ConfigData, while the long case names 260.
    ASSERT_TRUE(WriteText(DataFolder() + longName.substr(0, 200), "long data"));
    // The names are: parent steps with either slash, a subfolder, a drive prefix, and one that
    // only starts with two dots. Each is refused with a log line, yet the carrier is still merged
    // and its other file copied.
    const char* const refused[] = {"..\\outside.bin", "../outside.bin", "sub\\good.fls", "C:good.fls",
                                   "..outside.bin"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        UpdateWithTempFolder update;
        FileTail log(ServiceLog());
        CPackageInfo newInfo;
        CPackageInfo oldInfo = Package("X", {Carrier("E", "", name, "", "good.fls", "")});
        EXPECT_EQ(1, update.Update().MergeCarrierList(newInfo, oldInfo));
        ASSERT_EQ(1u, newInfo.GetCarrierList().size());
        EXPECT_EQ("good data", update.Copied("good.fls"));
        // Exactly one file: the refused name was not copied anywhere into the temporary folder.
        EXPECT_EQ(1u, update.FileCount());
        EXPECT_EQ(1u, testfiles::CountOf(log.Text(), std::string("[Error][CPacketUpdate::MergeCarrierList] file name "
                                                                 "refused: ") + name + "\n"));
    }

    UpdateWithTempFolder update;
    FileTail log(ServiceLog());
    CPackageInfo newInfo;
    CPackageInfo oldInfo = Package("X", {Carrier("L", "", longName.c_str(), "", "", "")});
    update.Update().MergeCarrierList(newInfo, oldInfo);
    EXPECT_EQ(1u, testfiles::CountOf(log.Text(), "[Error][CPacketUpdate::MergeCarrierList] file name refused: " +
                                                     longName + "\n"));
    // The carrier has no second file: an absent name is no name to refuse.
    EXPECT_EQ(0u, testfiles::CountOf(log.Text(), "[Error][CPacketUpdate::MergeCarrierList] file name refused: \n"));
    // TearDown does not remove these two files, so the test deletes them itself.
    DeleteFileA((DataFolder() + longName.substr(0, 200)).c_str());
    DeleteFileA((RunFolder() + "outside.bin").c_str());
}

// A device name opens the device in every folder ("<folder>\nul" copies into nothing, "COM1" is the
// modem's port): such names are refused like names that leave the folders.
TEST_F(XmlFolder, CarrierMergeRefusesDeviceNames)
{
    ASSERT_TRUE(WriteText(DataFolder() + "good.fls", "good data"));
    // A bare device name, one with an extension, one with a trailing blank, and a port name. Each
    // is refused in the same way as a name that leaves the folders.
    const char* const refused[] = {"nul", "NUL.txt", "nul ", "COM1"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        UpdateWithTempFolder update;
        FileTail log(ServiceLog());
        CPackageInfo newInfo;
        CPackageInfo oldInfo = Package("X", {Carrier("N", "", "good.fls", "", name, "")});
        EXPECT_EQ(1, update.Update().MergeCarrierList(newInfo, oldInfo));
        ASSERT_EQ(1u, newInfo.GetCarrierList().size());
        // The refused name stays in the merged carrier as it was; only the copy is skipped.
        EXPECT_EQ(name, newInfo.GetCarrierList()[0].CustPackFile);
        EXPECT_EQ("good data", update.Copied("good.fls"));
        EXPECT_EQ(1u, update.FileCount());
        EXPECT_EQ(1u, testfiles::CountOf(log.Text(), std::string("[Error][CPacketUpdate::MergeCarrierList] file name "
                                                                 "refused: ") + name + "\n"));
    }
}

namespace {

// depth elements, each holding the next: "<a><a>...</a></a>".
std::string Nested(int depth)
{
    std::string text;
    // Seven characters per level: three for <a> and four for </a>.
    text.reserve(static_cast<size_t>(depth) * 7);
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

// The deepest element of a parsed document (the root is 1), walked without recursion.
int TreeDepth(const TiXmlNode* top)
{
    int deepest = 0;
    // An explicit stack instead of recursion, so measuring a tree as deep as the parser builds
    // cannot itself use up the small thread stack in the last test. The document sits at depth 0,
    // so its root element is 1.
    std::vector<std::pair<const TiXmlNode*, int>> pending{{top, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        // Only elements count. Text, comments and declarations take a depth but never raise the
        // result.
        if (node->ToElement() != nullptr && depth > deepest)
            deepest = depth;
        for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling())
            pending.push_back({child, depth + 1});
    }
    return deepest;
}

// Sets LOG_LV of the logs' "nxconfig.ini" for the object's life, then 2 again.
class LogLevel {
public:
    explicit LogLevel(const char* level) { Set(level); }
    ~LogLevel() { Set("2"); }
    LogLevel(const LogLevel&) = delete;
    LogLevel& operator=(const LogLevel&) = delete;

private:
    static void Set(const char* level)
    {
        // Rewrites only LOG_LV in the nxconfig.ini that SetUpTestSuite wrote, leaving LOG_PATH as
        // it was. The refusal tests run at level 0 to show that their lines are still written
        // there.
        WritePrivateProfileStringA("BASE_CONFIG", "LOG_LV", level, (RunFolder() + "nxconfig.ini").c_str());
    }
};

std::string DeepRefusal(const std::string& path)
{
    // The refusal line a reader logs for a file nested too deep, newline included, which is the
    // form CountOf looks for.
    return "XML file nested deeper than " + std::to_string(kMaxXmlDepth) + " elements refused: " + path + "\n";
}

} // namespace

// The loader's depth count walks a text as the parser does: for each text it is the depth of the
// tree the parser builds (also where the parser stops half-way, keeping what it had linked).
TEST(XmlLoader, DepthCountFollowsTheParser)
{
    // Each text is parsed by the library itself, and the loader's count must equal the depth of
    // the tree that came out. The hard cases are these. An unterminated comment leaves depth 1. A
    // DOCTYPE with an internal subset leaves no element at all. A mismatched end tag still counts
    // the elements linked before it. The UTF-8 cases depend on which encoding the parser settles
    // on.
    const struct {
        const char* title;
        std::string text;
        int depth;
    } cases[] = {
        {"empty", "", 0},
        {"one element", "<r/>", 1},
        {"self-closing children", "<r><a/><a /><a><b/></a></r>", 3},
        {"comment holding tags", "<r><!-- <a><a><a> --><b/></r>", 2},
        {"unterminated comment", "<r><!-- <a><a>", 1},
        {"CDATA holding tags", "<r><![CDATA[<a><a></a>]]><b/></r>", 2},
        {"processing instruction ends at its first '>'", "<r><?pi <a> ?><b/></r>", 2},
        {"'>' and '/>' in quoted values", "<r x='>' y=\"<a>\" z=\"/>\"><a><b/></a></r>", 3},
        {"'<' in a quoted value", "<r x=\"<a><a><a>\"/>", 1},
        {"unquoted value", "<r a=b><c/></r>", 2},
        {"DOCTYPE", "<!DOCTYPE r><r><a/></r>", 2},
        {"DOCTYPE with an internal subset stops the parse", "<!DOCTYPE r [<!ELEMENT r ANY>]><r><a/></r>", 0},
        {"'<' and a blank is unknown markup", "<r>< a><b/></r>", 2},
        {"'>' in the declaration's quoted encoding",
         "<?xml version='1.0' encoding='x>y'?><r><a/></r>", 2},
        {"entities in text", "<r>&#60;a&#62;&lt;a&gt;<a/></r>", 2},
        {"end tag with a blank", "<r><a></a ></r>", 2},
        {"mismatched end tag", "<r><a><b></c></a></r>", 3},
        {"byte order mark", "\xEF\xBB\xBF<r><a/></r>", 2},
        // A UTF-8 lead byte takes the next two bytes with it: the quote and the '>' belong to the
        // value, which then ends at the next quote; the parser stops at "1'".
        {"UTF-8: a lead byte takes the quote", "<?xml version='1.0'?><r a='\xE9'><b/><c x='1'/></r>", 1},
        {"legacy: the same bytes", "<?xml version='1.0' encoding='ISO-8859-1'?><r a='\xE9'><b/><c x='1'/></r>", 2},
        {"UTF-8: a lead byte takes a '<' of the text", "<?xml version='1.0'?><r>\xE9<a><b/></r>", 2},
        {"UTF-8 encoding named in an entity", "<?xml version='1.0' encoding='UTF&#45;8'?><r a='\xE9'><b/></r>", 1},
        {"nested 100", Nested(100), 100},
        {"text after the root", "<r/>text<a><b/></a>", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        TiXmlDocument document;
        // TIXML_ENCODING_UNKNOWN lets the parser choose the encoding from the mark or the
        // declaration, so the UTF-8 and legacy versions of the same bytes can build different
        // trees.
        document.Parse(c.text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
        EXPECT_EQ(c.depth, TreeDepth(&document));
        // The loader's count runs on the raw text without a parse and must land on the same
        // number.
        EXPECT_EQ(c.depth, XmlNestingDepth(c.text));
    }
    // Past the limit the count stops.
    EXPECT_EQ(kMaxXmlDepth, XmlNestingDepth(Nested(kMaxXmlDepth)));
    EXPECT_EQ(kMaxXmlDepth + 1, XmlNestingDepth(Nested(kMaxXmlDepth + 1)));
    EXPECT_EQ(kMaxXmlDepth + 1, XmlNestingDepth(Nested(100000)));
}

TEST(XmlLoader, EncodingOfTheTextsIsTheParsers)
{
    const struct {
        std::string text;
        XmlTextEncoding encoding;
    } cases[] = {
        {"<r/>", XmlTextEncoding::Unknown},
        {"\xEF\xBB\xBF<r/>", XmlTextEncoding::Utf8},
        {"<?xml version='1.0'?><r/>", XmlTextEncoding::Utf8},
        {"<?xml version='1.0' encoding='utf-8'?><r/>", XmlTextEncoding::Utf8},
        {"<?xml version='1.0' encoding='UTF8'?><r/>", XmlTextEncoding::Utf8},
        {"<?xml version='1.0' encoding='ISO-8859-1'?><r/>", XmlTextEncoding::Legacy},
        {"<?xml version='1.0' encoding='windows-1252'?><r/>", XmlTextEncoding::Legacy},
        {"<r/><?xml version='1.0' encoding='ISO-8859-1'?>", XmlTextEncoding::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        XmlTextEncoding encoding = XmlTextEncoding::Unknown;
        XmlNestingDepth(c.text, &encoding);
        EXPECT_EQ(static_cast<int>(c.encoding), static_cast<int>(encoding));
    }
}

// Every reader of package_info.xml and switchtable.xml reads a file nested 100 deep and refuses one
// nested 10,000 deep (which the parser's recursion would not survive) with its failure result and a
// level-0 line, the outputs untouched.
TEST_F(XmlFolder, DeeplyNestedFilesAreRefusedByEveryReader)
{
    for (const int depth : {100, 10000}) {
        SCOPED_TRACE(depth);
        // Depth 100 must read and 10,000 must be refused. refused follows from the constant, so
        // the case with 10,000 is the one past the limit.
        const bool refused = depth > kMaxXmlDepth;
        // The Package root, plus depth - 1 nested elements after the real content, makes the file
        // exactly depth levels deep. Every part the readers need comes before the nesting.
        ASSERT_TRUE(WriteText(DefaultPackageInfo(),
                              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Package><PackageVer>1.0</PackageVer>"
                              "<PackageType>FULL</PackageType><CarrierList><Carrier id=\"7\" ver=\"2\">"
                              "<FWImage file=\"f.fls\" ver=\"3\"/><CustPack file=\"c.mbn\" ver=\"4\"/></Carrier>"
                              "</CarrierList>" + Nested(depth - 1) + "</Package>\n"));
        ASSERT_TRUE(WriteText(SwitchTablePath(),
                              "<Root><SwitchingRule><SelectionRule><MCCMNCTable><Item mccmnc=\"310410\">101</Item>"
                              "</MCCMNCTable><MCCTable><Item mcc=\"310\">102</Item></MCCTable><ICCIDTable>"
                              "<Range min=\"8901\" max=\"8909\">103</Range></ICCIDTable></SelectionRule>"
                              "</SwitchingRule>" + Nested(depth - 1) + "</Root>"));
        // Level 0 only while refusing, since the refusal lines must appear even at the lowest
        // level. When not refusing, the unique_ptr is empty and the level stays 2.
        std::unique_ptr<LogLevel> levelZero(refused ? new LogLevel("0") : nullptr);
        FileTail log(ServiceLog());
        // One parser serves all five reads in turn.
        CXmlParser parser;

        std::string path = DefaultPackageInfo();
        CPackageInfo info = Sentinel();
        EXPECT_EQ(refused ? 0 : 1, parser.GetPacketXmlInfo(path, info));
        if (refused)
            ExpectSentinel(info, "package information");
        else
            ExpectCarriers({Carrier("7", "2", "f.fls", "3", "c.mbn", "4")}, info.GetCarrierList(), "read");

        CarrierInfo carrier = Carrier("untouched", "", "", "", "", "");
        EXPECT_EQ(refused ? 0 : 1, parser.GetCarrierXmlInfo("7", carrier));
        EXPECT_EQ(refused ? "untouched" : "7", carrier.CarrierId);

        ExpectCarrierIdLookUps(parser, refused, {{"MCCMNC", &CXmlParser::GetCarrierIdMccmnc, "310410", "101"},
                                                 {"MCC", &CXmlParser::GetCarrierIdMcc, "310410", "102"},
                                                 {"ICCID", &CXmlParser::GetCarrierIdIccid, "8905", "103"}});

        const std::string text = log.Text();
        // Two reads go through package_info.xml (the package read and the carrier look-up) and
        // three through switchtable.xml (the three ID look-ups). Each refused read logs its own
        // line.
        EXPECT_EQ(refused ? 2u : 0u, testfiles::CountOf(text, DeepRefusal(DefaultPackageInfo()))) << text;
        EXPECT_EQ(refused ? 3u : 0u, testfiles::CountOf(text, DeepRefusal(SwitchTablePath()))) << text;
    }
}

// A file larger than the loader takes is refused unread, with a level-0 line.
TEST_F(XmlFolder, PackageInfoLargerThanTheLimitIsRefused)
{
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Package><PackageVer>1.0</PackageVer>"
        "<PackageType>FULL</PackageType><CarrierList/></Package>\n";
    for (const size_t size : {kMaxXmlFileSize, kMaxXmlFileSize + 1}) {
        SCOPED_TRACE(size);
        // The document is padded with blanks to exactly the limit, then to one byte over. Only the
        // larger file is refused, before it is read.
        ASSERT_TRUE(WriteText(DefaultPackageInfo(), document + std::string(size - document.size(), ' ')));
        LogLevel levelZero("0");
        FileTail log(ServiceLog());
        std::string path = DefaultPackageInfo();
        CPackageInfo info = Sentinel();
        const bool refused = size > kMaxXmlFileSize;
        EXPECT_EQ(refused ? 0 : 1, CXmlParser().GetPacketXmlInfo(path, info));
        EXPECT_EQ(refused ? 1u : 0u,
                  testfiles::CountOf(log.Text(), "XML file larger than " + std::to_string(kMaxXmlFileSize) +
                                                     " bytes refused: " + DefaultPackageInfo() + "\n"));
    }
}

// Package information read from a file in a legacy encoding holds its bytes as they are (the
// system's code page); written, its texts are in UTF-8 as the declaration says, markup characters
// and control characters escaped, and the written file reads back to the same record.
TEST_F(XmlFolder, PackageInfoIsWrittenInUtf8AndReadsBackTheSame)
{
    // The byte values in these cases mean the characters the test needs only in code page 1252, so
    // the test stops on any other system code page.
    ASSERT_EQ(1252u, GetACP()) << "the cases hold bytes of the Western code page";
    ASSERT_TRUE(WriteText(DefaultPackageInfo(),
                          "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<Package><PackageVer>1.\xE9</PackageVer>"
                          "<PackageType>FULL</PackageType><CarrierList><Carrier id=\"7\" ver=\"2\">"
                          "<FWImage file=\"caf\xE9.fls\" ver=\"3\"/><CustPack file=\"c.mbn\" ver=\"4\"/></Carrier>"
                          "</CarrierList></Package>\n"));
    CXmlParser parser;
    std::string path = DefaultPackageInfo();
    CPackageInfo legacy;
    ASSERT_EQ(1, parser.GetPacketXmlInfo(path, legacy));
    // The legacy file's bytes come through unchanged: 0xE9 stays one byte.
    EXPECT_EQ("1.\xE9", legacy.GetPackageVer());
    ASSERT_EQ(1u, legacy.GetCarrierList().size());
    EXPECT_EQ("caf\xE9.fls", legacy.GetCarrierList()[0].FWImageFile);

    TempFolder folder;
    const std::string written = folder / "package_info.xml";
    ASSERT_EQ(1, parser.SetPacketXmlInfo(written, legacy));
    // Written back, the code-page byte 0xE9 becomes the two bytes C3 A9 in UTF-8, matching the
    // written declaration.
    EXPECT_EQ(1u, testfiles::CountOf(ReadText(written), "file=\"caf\xC3\xA9.fls\""));
    // A separate copy of the written path, since the read may write its path argument back.
    std::string writtenPath = written;
    CPackageInfo back;
    ASSERT_EQ(1, parser.GetPacketXmlInfo(writtenPath, back));
    EXPECT_EQ(legacy.GetPackageVer(), back.GetPackageVer());
    ExpectCarriers(legacy.GetCarrierList(), back.GetCarrierList(), "legacy file written and read back");

    // Every text holding a byte of the code page above 0x7F, markup characters and a tab.
    const std::string mixed = "\xE9 & < > \" ' \tx";
    CPackageInfo info;
    info.SetPackageVer("v" + mixed);
    info.SetPackageType("t" + mixed);
    info.AddCarrier(Carrier(("i" + mixed).c_str(), ("v" + mixed).c_str(), ("f" + mixed).c_str(),
                            ("w" + mixed).c_str(), ("c" + mixed).c_str(), ("p" + mixed).c_str()));
    // Texts that look like markup or escapes must come back literally: an escape written as text,
    // a comment opener, a CDATA closer, two code-page bytes that also form a UTF-8 sequence, and a
    // byte 0xFF followed by tabs.
    info.AddCarrier(Carrier("&amp;", "&#xE9;", "<!--", "]]>", "\xC3\xA9", "\xFF\t\t"));
    ASSERT_EQ(1, parser.SetPacketXmlInfo(written, info));
    CPackageInfo read;
    ASSERT_EQ(1, parser.GetPacketXmlInfo(writtenPath, read));
    EXPECT_EQ(info.GetPackageVer(), read.GetPackageVer());
    EXPECT_EQ(info.GetPackageType(), read.GetPackageType());
    ExpectCarriers(info.GetCarrierList(), read.GetCarrierList(), "written and read back");

    // The default file too, through the carrier look-up.
    ASSERT_EQ(1, parser.SetPacketXmlInfo(DefaultPackageInfo(), info));
    CarrierInfo carrier;
    ASSERT_EQ(1, parser.GetCarrierXmlInfo("i" + mixed, carrier));
    ExpectCarrier(info.GetCarrierList()[0], carrier, "looked up");
}

// A UTF-8 file whose text has no place in the system's code page cannot be read into the record:
// the read fails with a level-0 line, the record untouched.
TEST_F(XmlFolder, PackageInfoWithTextsOutsideTheCodePageIsNotRead)
{
    ASSERT_EQ(1252u, GetACP()) << "the case holds a character the Western code page lacks";
    // A UTF-8 character that code page 1252 cannot hold sits in a FWImage file name. Converting it
    // to the code page fails, and with it the whole read.
    ASSERT_TRUE(WriteText(DefaultPackageInfo(),
                          "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Package><PackageVer>1</PackageVer>"
                          "<PackageType>FULL</PackageType><CarrierList><Carrier id=\"7\" ver=\"2\">"
                          "<FWImage file=\"\xE4\xB8\xAD.fls\" ver=\"3\"/></Carrier></CarrierList></Package>\n"));
    LogLevel levelZero("0");
    FileTail log(ServiceLog());
    std::string path = DefaultPackageInfo();
    CPackageInfo info = Sentinel();
    EXPECT_EQ(0, CXmlParser().GetPacketXmlInfo(path, info));
    ExpectSentinel(info, "outside the code page");
    EXPECT_EQ(1u, testfiles::CountOf(log.Text(), "[Error]CXmlParser::GetPacketXmlInfo() a text of " +
                                                     DefaultPackageInfo() +
                                                     " is not valid UTF-8 or not in the system code page\n"));
    // The carrier look-up reads the same file and fails in the same way.
    CarrierInfo carrier = Carrier("untouched", "", "", "", "", "");
    EXPECT_EQ(0, CXmlParser().GetCarrierXmlInfo("7", carrier));
    EXPECT_EQ("untouched", carrier.CarrierId);
}

namespace {

// The text (in the Western code page) in UTF-8.
std::string Utf8Of(const std::string& ansi)
{
    // Each 1252 byte becomes exactly one UTF-16 unit, so a buffer of the input's length is enough.
    // Each unit becomes at most three UTF-8 bytes, hence three times the length, trimmed to what
    // was written.
    std::wstring wide(ansi.size(), L'\0');
    const int wideLength = MultiByteToWideChar(1252, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0],
                                               static_cast<int>(wide.size()));
    std::string utf8(ansi.size() * 3, '\0');
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, &utf8[0], static_cast<int>(utf8.size()), nullptr,
                            nullptr);
    utf8.resize(static_cast<size_t>(length));
    return utf8;
}

// The text (in the Western code page) in UTF-16 with its byte-order mark, little- or big-endian
// (Notepad's "Unicode" and "Unicode big endian").
std::string Utf16Of(const std::string& ansi, bool bigEndian)
{
    std::wstring wide(ansi.size(), L'\0');
    const int wideLength = MultiByteToWideChar(1252, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0],
                                               static_cast<int>(wide.size()));
    // The mark comes first, then each unit's two bytes in the chosen order. Code page 1252 maps
    // only to single units, so no surrogate pairs arise.
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (int i = 0; i < wideLength; ++i) {
        const char low = static_cast<char>(wide[i] & 0xFF);
        const char high = static_cast<char>((wide[i] >> 8) & 0xFF);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// Declares UTF-16 whatever bytes follow. In the UTF-8 and code-page forms the declaration does not
// match the bytes; in the UTF-16 forms it does.
const char kUtf16Declaration[] = "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n";

// The forms a file takes: UTF-8 with a byte-order mark, with a declaration of UTF-8, with neither,
// and with a declaration of an encoding the readers do not hold (UTF-16, as a tool that declares
// the encoding of its in-memory text writes it in UTF-8; another code page; a name no encoding
// has); the Western code page with neither, with a declaration of it and with one of UTF-16; and
// UTF-16 with its byte-order mark, which no reader takes (refused names the encoding).
struct FileForm {
    const char* title;
    std::string (*write)(const std::string& ansiBody);
    const char* refused;
};

// Each form's write turns the same code-page body into the file's bytes. refused is null for the
// forms every reader takes, and names the encoding for the two UTF-16 forms.
const FileForm kFileForms[] = {
    {"UTF-8, byte-order mark", [](const std::string& body) { return "\xEF\xBB\xBF" + Utf8Of(body); }, nullptr},
    {"UTF-8, declaration",
     [](const std::string& body) { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + Utf8Of(body); }, nullptr},
    {"UTF-8, neither mark nor declaration", [](const std::string& body) { return Utf8Of(body); }, nullptr},
    {"UTF-8, declaration of UTF-16", [](const std::string& body) { return kUtf16Declaration + Utf8Of(body); },
     nullptr},
    {"UTF-8, declaration of another code page",
     [](const std::string& body) { return "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\n" + Utf8Of(body); },
     nullptr},
    {"UTF-8, declaration of no encoding there is",
     [](const std::string& body) { return "<?xml version='1.0' encoding='x-hs-none'?>\n" + Utf8Of(body); }, nullptr},
    {"code page, neither mark nor declaration", [](const std::string& body) { return body; }, nullptr},
    {"code page, declaration of it",
     [](const std::string& body) { return "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n" + body; }, nullptr},
    {"code page, declaration of UTF-16", [](const std::string& body) { return kUtf16Declaration + body; }, nullptr},
    {"UTF-16, little-endian mark",
     [](const std::string& body) { return Utf16Of(kUtf16Declaration + body, false); }, "UTF-16LE"},
    {"UTF-16, big-endian mark", [](const std::string& body) { return Utf16Of(kUtf16Declaration + body, true); },
     "UTF-16BE"},
};

std::string EncodingRefusal(const char* encoding, const std::string& path)
{
    // The refusal text as logged. LoadXmlFile's refusal field carries the same text without the
    // newline.
    return std::string("XML file in ") + encoding + " refused (only UTF-8 and the system code page are read): " +
           path + "\n";
}

} // namespace

// A file in UTF-8 reads the same with a byte-order mark, with a declaration and with neither (the
// XML default), and with a declaration of an encoding the readers do not hold; a file of the code
// page, whose bytes are not valid UTF-8, reads as before whatever it declares; a UTF-16 file is
// refused by every reader with a level-0 line naming its encoding, the outputs untouched. Every
// reader: package information, the carrier look-up and the three switch-table look-ups, the texts
// handed over in the system's code page.
TEST_F(XmlFolder, EveryReaderTakesTheFormsOfAFileAndRefusesUtf16)
{
    ASSERT_EQ(1252u, GetACP()) << "the cases hold bytes of the Western code page";
    // The package holds code-page bytes in element texts, an id, versions and file names, plus one
    // character reference that must read as the byte 0xE9. Every accepted form must deliver all of
    // them as the same code-page bytes.
    const std::string package =
        "<Package><PackageVer>Tel\xE9 1</PackageVer><PackageType>T&#xE9;l</PackageType><CarrierList>"
        "<Carrier id=\"Tel\xE9\" ver=\"\xE9\xE8\"><FWImage file=\"caf\xE9.fls\" ver=\"3\"/>"
        "<CustPack file=\"\xFC.mbn\" ver=\"4\"/></Carrier></CarrierList></Package>\n";
    const CarrierInfo carrier = Carrier("Tel\xE9", "\xE9\xE8", "caf\xE9.fls", "3", "\xFC.mbn", "4");
    // The table gives one hit per look-up, and each found ID holds code-page bytes. The MCC
    // look-up is given 31041 and finds item 310 through its first three characters.
    const std::string table =
        "<Root><SwitchingRule><SelectionRule><MCCMNCTable><Item mccmnc=\"310410\">Tel\xE9</Item></MCCMNCTable>"
        "<MCCTable><Item mcc=\"310\">\xE9\xE8</Item></MCCTable><ICCIDTable>"
        "<Range min=\"8901\" max=\"8909\">caf\xE9</Range></ICCIDTable></SelectionRule></SwitchingRule></Root>";
    for (const FileForm& form : kFileForms) {
        SCOPED_TRACE(form.title);
        const bool refused = form.refused != nullptr;
        // Both files are written in the same form, so each form is checked for both kinds of
        // reader.
        ASSERT_TRUE(WriteText(DefaultPackageInfo(), form.write(package)));
        ASSERT_TRUE(WriteText(SwitchTablePath(), form.write(table)));
        std::unique_ptr<LogLevel> levelZero(refused ? new LogLevel("0") : nullptr);
        FileTail log(ServiceLog());
        CXmlParser parser;
        std::string path = DefaultPackageInfo();
        CPackageInfo info = Sentinel();
        EXPECT_EQ(refused ? 0 : 1, parser.GetPacketXmlInfo(path, info));
        CarrierInfo found = Carrier("untouched", "", "", "", "", "");
        EXPECT_EQ(refused ? 0 : 1, parser.GetCarrierXmlInfo("Tel\xE9", found));
        ExpectCarrierIdLookUps(parser, refused, {{"MCCMNC", &CXmlParser::GetCarrierIdMccmnc, "310410", "Tel\xE9"},
                                                 {"MCC", &CXmlParser::GetCarrierIdMcc, "31041", "\xE9\xE8"},
                                                 {"ICCID", &CXmlParser::GetCarrierIdIccid, "8905", "caf\xE9"}});
        const std::string text = log.Text();
        if (refused) {
            ExpectSentinel(info, "package information");
            EXPECT_EQ("untouched", found.CarrierId);
            EXPECT_EQ(2u, testfiles::CountOf(text, EncodingRefusal(form.refused, DefaultPackageInfo()))) << text;
            EXPECT_EQ(3u, testfiles::CountOf(text, EncodingRefusal(form.refused, SwitchTablePath()))) << text;
            // A refused form has nothing more to check.
            continue;
        }
        EXPECT_EQ("Tel\xE9 1", info.GetPackageVer());
        EXPECT_EQ("T\xE9l", info.GetPackageType());
        ExpectCarriers({carrier}, info.GetCarrierList(), "package information");
        ExpectCarrier(carrier, found, "carrier look-up");
        // In the forms that are read, no line of the tail mentions a refusal of any kind.
        EXPECT_EQ(0u, testfiles::CountOf(text, "refused")) << text;
    }
}

// The loader's encoding: a mark or a declaration of UTF-8 or of the system's code page decides; with
// neither, or with a declaration of an encoding the readers do not hold, UTF-8 when the whole text
// is valid UTF-8 (ASCII too), else the bytes as they stand.
TEST(XmlLoader, AFileWithoutAnEncodingIsUtf8WhenItsTextIsValidUtf8)
{
    TempFolder folder;
    const struct {
        const char* title;
        std::string text;
        XmlTextEncoding encoding;
    } cases[] = {
        {"ASCII", "<r a='1'>x</r>", XmlTextEncoding::Utf8},
        {"UTF-8", "<r a='\xC3\xA9'>\xE2\x82\xAC</r>", XmlTextEncoding::Utf8},
        {"UTF-8 with a four-byte sequence", "<r>\xF0\x9F\x98\x80</r>", XmlTextEncoding::Utf8},
        {"a lone lead byte", "<r a='\xE9'/>", XmlTextEncoding::Unknown},
        {"a lone continuation byte", "<r>\x80</r>", XmlTextEncoding::Unknown},
        {"an overlong sequence", "<r>\xC0\xAF</r>", XmlTextEncoding::Unknown},
        {"an encoded surrogate", "<r>\xED\xA0\x80</r>", XmlTextEncoding::Unknown},
        {"above U+10FFFF", "<r>\xF4\x90\x80\x80</r>", XmlTextEncoding::Unknown},
        {"a sequence cut at the end", "<r/>\xE2\x82", XmlTextEncoding::Unknown},
        {"a legacy declaration", "<?xml version='1.0' encoding='ISO-8859-1'?><r>\xC3\xA9</r>",
         XmlTextEncoding::Legacy},
        {"a declaration of ASCII", "<?xml version='1.0' encoding='US-ASCII'?><r>\xC3\xA9</r>",
         XmlTextEncoding::Legacy},
        {"a declaration of UTF-16", "<?xml version='1.0' encoding='UTF-16'?><r>\xC3\xA9</r>", XmlTextEncoding::Utf8},
        {"a declaration of UTF-16, not valid UTF-8", "<?xml version='1.0' encoding='UTF-16'?><r>\xE9</r>",
         XmlTextEncoding::Legacy},
        {"a declaration of no encoding there is", "<?xml version='1.0' encoding='x-hs-none'?><r>\xC3\xA9</r>",
         XmlTextEncoding::Utf8},
        {"a declaration after the root", "<r>\xC3\xA9</r><?xml version='1.0' encoding='ISO-8859-1'?>",
         XmlTextEncoding::Utf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string path = folder.NewFile(c.text, ".xml");
        TiXmlDocument document;
        const XmlFileLoad load = LoadXmlFile(document, path);
        // Every case loads. A text that is not valid UTF-8 is still parsed, with its bytes as they
        // stand.
        ASSERT_TRUE(load.Loaded());
        EXPECT_EQ(static_cast<int>(c.encoding), static_cast<int>(load.encoding));
    }
}

// A file that starts with a byte-order mark of UTF-16 or UTF-32 is refused unparsed, the refusal
// naming the encoding; the bytes after the mark do not matter.
TEST(XmlLoader, AFileWithAWideByteOrderMarkIsRefusedNamingItsEncoding)
{
    TempFolder folder;
    const struct {
        std::string text;
        const char* encoding;
    } cases[] = {
        {std::string("\xFF\xFE<\0r\0/\0>\0", 10), "UTF-16LE"},
        {std::string("\xFE\xFF\0<\0r\0/\0>", 10), "UTF-16BE"},
        {std::string("\xFF\xFE\0\0<\0\0\0/\0\0\0", 12), "UTF-32LE"},
        {std::string("\0\0\xFE\xFF\0\0\0<", 8), "UTF-32BE"},
        {"\xFF\xFE<r/>", "UTF-16LE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        const std::string path = folder.NewFile(c.text, ".xml");
        TiXmlDocument document;
        const XmlFileLoad load = LoadXmlFile(document, path);
        EXPECT_EQ(static_cast<int>(XmlFileLoad::Outcome::Refused), static_cast<int>(load.outcome));
        // load.refusal is the log line's text without its newline. A null root element shows that
        // nothing was parsed.
        EXPECT_EQ(std::string("XML file in ") + c.encoding + " refused (only UTF-8 and the system code page are read): " +
                      path,
                  load.refusal);
        EXPECT_EQ(nullptr, document.RootElement());
    }
}

namespace {

// count attributes "a0" to "a<count - 1>", each with an empty value.
std::string Attributes(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=\"\"";
    return text;
}

std::string AttributeRefusal(const std::string& path)
{
    return "XML file with more than " + std::to_string(kMaxXmlAttributes) + " attributes on one element refused: " +
           path + "\n";
}

} // namespace

// An element with more attributes than the loader takes is refused before the parse (the document
// stays empty), on the root or further down, whatever the encoding; up to the limit it loads.
TEST(XmlLoader, AnElementWithTooManyAttributesIsRefusedUnparsed)
{
    TempFolder folder;
    // utf8 picks the leading r0 element's byte: either valid UTF-8 or a lone code-page byte. This
    // runs the check under both encodings the loader can settle on. nested puts the crowded
    // element two levels down.
    for (const bool utf8 : {false, true}) {
        for (const bool nested : {false, true}) {
            for (const int count : {kMaxXmlAttributes, kMaxXmlAttributes + 1, 30000}) {
                SCOPED_TRACE(std::string(utf8 ? "UTF-8" : "code page") + (nested ? ", nested" : ", root") + ", " +
                             std::to_string(count));
                const std::string element = "<e" + Attributes(count) + "/>";
                const std::string body = nested ? "<r><a/><b>" + element + "</b></r>" : element;
                const std::string path =
                    folder.NewFile((utf8 ? "<r0 x='\xC3\xA9'/>" : "<r0 x='\xE9'/>") + body, ".xml");
                TiXmlDocument document;
                const XmlFileLoad load = LoadXmlFile(document, path);
                // Up to the limit the file loads. The checks after this apply only to refused
                // files.
                if (count <= kMaxXmlAttributes) {
                    EXPECT_TRUE(load.Loaded());
                    continue;
                }
                EXPECT_EQ(static_cast<int>(XmlFileLoad::Outcome::Refused), static_cast<int>(load.outcome));
                // load.refusal lacks the log line's newline, so one is added before comparing.
                EXPECT_EQ(AttributeRefusal(path), load.refusal + "\n");
                // The document has no child at all, not even the leading r0: the refusal came
                // before any parse.
                EXPECT_EQ(nullptr, document.FirstChild()) << "parsed";
            }
        }
    }
}

// Every reader of package_info.xml and switchtable.xml refuses a file with 30,000 attributes on one
// element (which the parser would take seconds to minutes over) with its failure result and a
// level-0 line, the outputs untouched; at the limit the files are read.
TEST_F(XmlFolder, AnElementWithTooManyAttributesIsRefusedByEveryReader)
{
    for (const int count : {kMaxXmlAttributes, 30000}) {
        SCOPED_TRACE(count);
        const bool refused = count > kMaxXmlAttributes;
        ASSERT_TRUE(WriteText(DefaultPackageInfo(),
                              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Package" + Attributes(count) +
                                  "><PackageVer>1.0</PackageVer><PackageType>FULL</PackageType><CarrierList>"
                                  "<Carrier id=\"7\" ver=\"2\"><FWImage file=\"f.fls\" ver=\"3\"/>"
                                  "<CustPack file=\"c.mbn\" ver=\"4\"/></Carrier></CarrierList></Package>\n"));
        // count - 1 extra attributes plus mccmnc give the Item exactly count attributes, the same
        // number as the Package element.
        ASSERT_TRUE(WriteText(SwitchTablePath(),
                              "<Root><SwitchingRule><SelectionRule><MCCMNCTable><Item mccmnc=\"310410\"" +
                                  Attributes(count - 1) +
                                  ">101</Item></MCCMNCTable><MCCTable><Item mcc=\"310\">102</Item></MCCTable>"
                                  "<ICCIDTable><Range min=\"8901\" max=\"8909\">103</Range></ICCIDTable>"
                                  "</SelectionRule></SwitchingRule></Root>"));
        // Level 0 only for the refused count; at the limit the level stays 2.
        std::unique_ptr<LogLevel> levelZero(refused ? new LogLevel("0") : nullptr);
        FileTail log(ServiceLog());
        CXmlParser parser;

        std::string path = DefaultPackageInfo();
        CPackageInfo info = Sentinel();
        EXPECT_EQ(refused ? 0 : 1, parser.GetPacketXmlInfo(path, info));
        if (refused)
            ExpectSentinel(info, "package information");
        else
            ExpectCarriers({Carrier("7", "2", "f.fls", "3", "c.mbn", "4")}, info.GetCarrierList(), "read");
        CarrierInfo carrier = Carrier("untouched", "", "", "", "", "");
        EXPECT_EQ(refused ? 0 : 1, parser.GetCarrierXmlInfo("7", carrier));
        EXPECT_EQ(refused ? "untouched" : "7", carrier.CarrierId);

        std::string carrierId = "untouched";
        EXPECT_EQ(refused ? 0 : 1, parser.GetCarrierIdMccmnc("310410", carrierId));
        EXPECT_EQ(refused ? "untouched" : "101", carrierId);
        carrierId = "untouched";
        EXPECT_EQ(refused ? 0 : 1, parser.GetCarrierIdMcc("310410", carrierId));
        EXPECT_EQ(refused ? "untouched" : "102", carrierId);
        carrierId = "untouched";
        EXPECT_EQ(refused ? 0 : 1, parser.GetCarrierIdIccid("8905", carrierId));
        EXPECT_EQ(refused ? "untouched" : "103", carrierId);

        const std::string text = log.Text();
        // As in the depth test: two refusals for package_info.xml and three for switchtable.xml,
        // one per read.
        EXPECT_EQ(refused ? 2u : 0u, testfiles::CountOf(text, AttributeRefusal(DefaultPackageInfo()))) << text;
        EXPECT_EQ(refused ? 3u : 0u, testfiles::CountOf(text, AttributeRefusal(SwitchTablePath()))) << text;
    }
}

// The depth limit leaves the parser far inside an ordinary thread's stack: a file nested to the
// limit is loaded, read and freed on a thread with a stack of 128 KiB (threads get 1 MiB or more).
TEST(XmlLoader, AFileAtTheDepthLimitLoadsOnASmallStack)
{
    TempFolder folder;
    struct Load {
        std::string path;
        int depth = 0;
        bool loaded = false;
    } load{folder / "deep.xml"};
    // A file exactly at the depth limit, which is the deepest tree the loader lets the parser
    // build.
    ASSERT_TRUE(WriteText(load.path, "<?xml version=\"1.0\"?>\n" + Nested(kMaxXmlDepth)));
    // 128 KiB is reserved as the thread's whole stack. The thread loads, measures and frees the
    // document on it, the document's destructor running when the lambda returns.
    HANDLE thread = CreateThread(
        nullptr, 128 * 1024,
        [](void* parameter) -> DWORD {
            auto* l = static_cast<Load*>(parameter);
            TiXmlDocument document;
            l->loaded = LoadXmlFile(document, l->path).Loaded();
            l->depth = TreeDepth(&document);
            return 0;
        },
        &load, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(nullptr, thread);
    // The wait is up to sixty seconds. A timeout or a failed wait stops the test before the
    // results are read.
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(thread, 60000));
    // Preset to 1, so an exit code that was never fetched cannot pass for the thread's 0.
    DWORD exitCode = 1;
    GetExitCodeThread(thread, &exitCode);
    CloseHandle(thread);
    EXPECT_EQ(0u, exitCode);
    EXPECT_TRUE(load.loaded);
    // The measured depth shows that the whole file was parsed, not just a part of it.
    EXPECT_EQ(kMaxXmlDepth, load.depth);
}
