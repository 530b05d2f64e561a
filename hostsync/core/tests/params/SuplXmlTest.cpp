// SUPL settings files turned into the modem's GNSS commands, and the lines the shared log gets.
// Runs in the program folder of the XML tests, whose "nxconfig.ini" turns the logs on.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <windows.h>

#include <list>
#include <string>
#include <vector>

#include "hostsync/core/common/XmlFileLoader.h"
#include "hostsync/core/params/CGetSuplXmlInfo.h"
#include "hostsync/core/tests/TestFiles.h"

using testfiles::FileTail;
using testfiles::TempFolder;
using testfiles::Messages;

namespace {

using Commands = std::list<std::string>;

std::string SharedLog()
{
    // The buffer is zeroed, so the string built below stops at the folder path the shell call
    // writes into it.
    char common[MAX_PATH] = {};
    SHGetSpecialFolderPathA(nullptr, common, CSIDL_COMMON_APPDATA, FALSE);
    // "HsXmlTests" is the LOG_PATH that SetUpTestSuite writes into nxconfig.ini, and the file name
    // is the test program's name with ".log" added, so this is where the loader's lines are
    // expected to land.
    return std::string(common) + "\\HsXmlTests\\logs\\hostsync_xml_tests.exe.log";
}

// Every test gets a new fixture object, so m_temp starts empty each time. The nxconfig.ini written
// below stays for the whole suite.
class SuplFile : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. LOG_LV=2 is the level the log tests expect.
    // Tests that lower it to 0 set it back to 2 right after their call.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(testfiles::WriteText(testfiles::ProgramFolder() + "nxconfig.ini",
                                         "[BASE_CONFIG]\r\nLOG_LV=2\r\nLOG_PATH=HsXmlTests\r\n"));
    }

    // Reads a settings file of that text (with the XML declaration) into a fresh list.
    Commands Read(const std::string& body)
    {
        // A fresh list matters because GetSuplInfo appends to what the list already holds (see
        // CommandsAreAppendedToWhatTheListHolds).
        Commands commands;
        std::string path = m_temp.NewFile("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body, ".xml");
        // Every test here expects 0, even for files that cannot be loaded. A failure shows only in
        // the list and in the shared log.
        EXPECT_EQ(0, CGetSuplXmlInfo::GetSuplInfo(path, commands));
        return commands;
    }

    // Each settings file is created in this folder through NewFile. The "/" operator gives a path
    // in it without creating a file.
    TempFolder m_temp;
};

// Three segments in the order seq 3, seq 1, none. The first case shows they are sent in file
// order, not sorted by seq_no, and a segment without seq_no is sent as 0. Each becomes
// at+GTSLPTLC=<text>,<cert_length>,<seq_no>,<cert_type>, e.g. "CCCC,1500,3,2".
const char kCert[] =
    "<Supl_TLS_CertContent><cert_type>2</cert_type><cert_length>1500</cert_length>"
    "<Cert_string><segment seq_no=\"3\">CCCC</segment><segment seq_no=\"1\">AAAA</segment>"
    "<segment>BBBB</segment></Cert_string></Supl_TLS_CertContent>";

} // namespace

// Whatever the order in the file, commands come out as TLS switch, certificate segments, server,
// packet-data context, then version. Only the TLS, certificate and version commands are checked
// for range, and only the server, context and version commands end in "\r\n".
TEST_F(SuplFile, SettingsGiveTheirCommandsInFixedOrder)
{
    struct Case {
        const char* name;
        std::string body;
        Commands expected;
    };
    // What the cases pin down: a TLS value outside 0..1 drops the certificate too, and "1x" reads
    // as 1. A certificate missing its type, length or segment list gives no segment. Version must
    // be 0..2. Names match case-sensitively, only the first element of a name counts, and only
    // children of the root are read.
    const Case cases[] = {
        {"everything, in another order",
         std::string("<SUPL><Supl_Ver_Info>2</Supl_Ver_Info>"
                     "<Supl_Apn_Name><APN_CID>3</APN_CID><APN_PDP_type>IPV4V6</APN_PDP_type>"
                     "<APN_Port_NAME>supl.apn</APN_Port_NAME></Supl_Apn_Name>"
                     "<SuplServer><Supl_Address_type>FQDN</Supl_Address_type><Supl_Address>supl.example.net</Supl_Address>"
                     "<Supl_Port_Number>7275</Supl_Port_Number></SuplServer>") +
             kCert + "<Supl_TLS_Enabled>1</Supl_TLS_Enabled></SUPL>",
         {"at+GTSLPTLSEN=1", "at+GTSLPTLC=CCCC,1500,3,2", "at+GTSLPTLC=AAAA,1500,1,2", "at+GTSLPTLC=BBBB,1500,0,2",
          "AT+GTSLPSERVER=FQDN,\"supl.example.net\",7275\r\n", "at+cgdcont=3,\"IPV4V6\",\"supl.apn\"\r\n",
          "at+GTSLPVER=2\r\n"}},
        {"TLS off reads no certificate",
         std::string("<r><Supl_TLS_Enabled>0</Supl_TLS_Enabled>") + kCert + "</r>", {"at+GTSLPTLSEN=0"}},
        {"TLS on without certificate", "<r><Supl_TLS_Enabled>1</Supl_TLS_Enabled></r>", {"at+GTSLPTLSEN=1"}},
        {"TLS value out of range", std::string("<r><Supl_TLS_Enabled>2</Supl_TLS_Enabled>") + kCert + "</r>", {}},
        {"TLS value empty", "<r><Supl_TLS_Enabled/><Supl_Ver_Info>0</Supl_Ver_Info></r>", {"at+GTSLPVER=0\r\n"}},
        {"TLS value with trailing text reads its number", "<r><Supl_TLS_Enabled>1x</Supl_TLS_Enabled></r>",
         {"at+GTSLPTLSEN=1"}},
        {"certificate without type",
         "<r><Supl_TLS_Enabled>1</Supl_TLS_Enabled><Supl_TLS_CertContent><cert_length>9</cert_length>"
         "<Cert_string><segment seq_no=\"1\">AA</segment></Cert_string></Supl_TLS_CertContent></r>",
         {"at+GTSLPTLSEN=1"}},
        {"certificate without length",
         "<r><Supl_TLS_Enabled>1</Supl_TLS_Enabled><Supl_TLS_CertContent><cert_type>1</cert_type><cert_length/>"
         "<Cert_string><segment seq_no=\"1\">AA</segment></Cert_string></Supl_TLS_CertContent></r>",
         {"at+GTSLPTLSEN=1"}},
        {"certificate without segments list",
         "<r><Supl_TLS_Enabled>1</Supl_TLS_Enabled><Supl_TLS_CertContent><cert_type>1</cert_type>"
         "<cert_length>9</cert_length></Supl_TLS_CertContent></r>",
         {"at+GTSLPTLSEN=1"}},
        {"empty segment",
         "<r><Supl_TLS_Enabled>1</Supl_TLS_Enabled><Supl_TLS_CertContent><cert_type>1</cert_type>"
         "<cert_length>9</cert_length><Cert_string><segment seq_no=\"4\"/><other>X</other></Cert_string>"
         "</Supl_TLS_CertContent></r>",
         {"at+GTSLPTLSEN=1", "at+GTSLPTLC=,9,4,1"}},
        {"server without port",
         "<r><SuplServer><Supl_Address_type>0</Supl_Address_type><Supl_Address>10.1.2.3</Supl_Address></SuplServer></r>",
         {"AT+GTSLPSERVER=0,\"10.1.2.3\"\r\n"}},
        {"server with nothing in it", "<r><SuplServer/></r>", {"AT+GTSLPSERVER=,\"\"\r\n"}},
        {"packet-data context with nothing in it", "<r><Supl_Apn_Name/></r>", {"at+cgdcont=0,\"\",\"\"\r\n"}},
        {"version out of range", "<r><Supl_Ver_Info>3</Supl_Ver_Info></r>", {}},
        {"version negative", "<r><Supl_Ver_Info>-1</Supl_Ver_Info></r>", {}},
        {"version empty", "<r><Supl_Ver_Info></Supl_Ver_Info></r>", {}},
        {"names differ in case", "<r><supl_ver_info>1</supl_ver_info><SUPLSERVER/><Supl_tls_Enabled>1</Supl_tls_Enabled></r>",
         {}},
        {"only the first element of a name",
         "<r><Supl_Ver_Info>1</Supl_Ver_Info><Supl_Ver_Info>2</Supl_Ver_Info></r>", {"at+GTSLPVER=1\r\n"}},
        {"settings one level too deep", "<r><inner><Supl_Ver_Info>1</Supl_Ver_Info></inner></r>", {}},
    };
    // c.name goes into the failure message, so a failing case can be told apart inside the single
    // loop.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Read(c.body)) << c.name;
}

// The list is not cleared first, so the new command lands after the caller's "AT+GTGNSS=1\r\n".
TEST_F(SuplFile, CommandsAreAppendedToWhatTheListHolds)
{
    Commands commands = {"AT+GTGNSS=1\r\n"};
    std::string path = m_temp.NewFile("<r><Supl_Ver_Info>1</Supl_Ver_Info></r>", ".xml");
    EXPECT_EQ(0, CGetSuplXmlInfo::GetSuplInfo(path, commands));
    EXPECT_EQ((Commands{"AT+GTGNSS=1\r\n", "at+GTSLPVER=1\r\n"}), commands);
}

TEST_F(SuplFile, FileThatCannotBeReadGivesNoCommand)
{
    // Empty text, an unclosed root, mismatched tags and plain text all fail to load. Each gives no
    // command and the same three log lines.
    const char* const texts[] = {"", "<r><Supl_Ver_Info>1</Supl_Ver_Info>", "<r><Supl_Ver_Info>1</r>", "not xml at all"};
    for (const char* text : texts) {
        std::string path = m_temp.NewFile(text, ".xml");
        Commands commands;
        // The tail is taken just before the call, so Messages(log) is compared with exactly the
        // lines this call writes.
        FileTail log(SharedLog());
        EXPECT_EQ(0, CGetSuplXmlInfo::GetSuplInfo(path, commands)) << text;
        EXPECT_TRUE(commands.empty()) << text;
        EXPECT_EQ((std::vector<std::string>{"[info]GetSuplInfo enter.", "[Error]Load xml File fail, path=" + path,
                                            "[info]GetSuplInfo Done << "}),
                  Messages(log))
            << text;
    }
    Commands commands;
    // This names a file in the temp folder that was never created. The missing file is reported
    // with the same "Load xml File fail" line as a malformed one.
    std::string missing = m_temp / "supl.xml";
    FileTail log(SharedLog());
    EXPECT_EQ(0, CGetSuplXmlInfo::GetSuplInfo(missing, commands));
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ((std::vector<std::string>{"[info]GetSuplInfo enter.", "[Error]Load xml File fail, path=" + missing,
                                        "[info]GetSuplInfo Done << "}),
              Messages(log));
}

TEST_F(SuplFile, FileWithoutRootElementGivesNoCommand)
{
    // The file holds only a declaration and a comment. It loads, but has no element, so it fails
    // at the root-element step instead.
    std::string path = m_temp.NewFile("<?xml version=\"1.0\"?>\n<!-- no settings -->\n", ".xml");
    Commands commands;
    FileTail log(SharedLog());
    EXPECT_EQ(0, CGetSuplXmlInfo::GetSuplInfo(path, commands));
    EXPECT_TRUE(commands.empty());
    std::vector<std::string> messages = Messages(log);
    ASSERT_EQ(3u, messages.size());
    EXPECT_EQ("[info]GetSuplInfo enter.", messages[0]);
    // find returning 0 means the line starts with this prefix. The code number itself is not fixed
    // by the test.
    EXPECT_EQ(0u, messages[1].find("[Error]get RootElement fail, code=")) << messages[1];
    // 34 is the length of "[Error]get RootElement fail, code=" (7 + 4 + 11 + 6 + 6). npos from
    // there means everything after the prefix is decimal digits, with no sign or trailing text.
    EXPECT_EQ(std::string::npos, messages[1].find_first_not_of("0123456789", 34)) << messages[1];
    EXPECT_EQ("[info]GetSuplInfo Done << ", messages[2]);
}

// Each setting logs either what it read or that it is absent. The cmdN counter runs across all
// commands of the call, 0 to 4 in the full case. A command ending in "\r\n" is logged with it, so
// its closing "]" arrives as a separate message.
TEST_F(SuplFile, LogTellsWhatEachSettingGave)
{
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> lines;
    };
    // Version 3 is logged as read (integer 3) and then as invalid. An empty TLS value is logged
    // with integer -1 and then as invalid. Only the missing server is logged at [Error].
    const Case cases[] = {
        {"version 3 alone",
         "<r><Supl_Ver_Info>3</Supl_Ver_Info></r>",
         {"[info]GetSuplInfo enter.", "[Info] Supl_TLS_Enabled is not configed .", "[Error] SuplServer is not configed.",
          "[Info] Supl_Apn_Name is not configed .", "[Info] Supl_Ver_Info is [3],Integer=[3]",
          "[Info] Supl_Ver_Info is not configed or invalid.", "[info]GetSuplInfo Done << "}},
        {"empty TLS value",
         "<r><Supl_TLS_Enabled></Supl_TLS_Enabled></r>",
         {"[info]GetSuplInfo enter.", "[Info] Get Supl_TLS_Enabled is [],integer=[-1]",
          "[Error] Get Supl_TLS_Enabled config is invalid.", "[Error] SuplServer is not configed.",
          "[Info] Supl_Apn_Name is not configed .", "[Info] Supl_Ver_Info is not configed .",
          "[info]GetSuplInfo Done << "}},
        {"everything",
         "<r><Supl_TLS_Enabled>1</Supl_TLS_Enabled><Supl_TLS_CertContent><cert_type>1</cert_type>"
         "<cert_length>8</cert_length><Cert_string><segment seq_no=\"1\">AB</segment></Cert_string>"
         "</Supl_TLS_CertContent><SuplServer><Supl_Address_type>1</Supl_Address_type><Supl_Address>h</Supl_Address>"
         "</SuplServer><Supl_Apn_Name><APN_CID>2</APN_CID><APN_PDP_type>IP</APN_PDP_type>"
         "<APN_Port_NAME>n</APN_Port_NAME></Supl_Apn_Name><Supl_Ver_Info>1</Supl_Ver_Info></r>",
         {"[info]GetSuplInfo enter.", "[Info] Get Supl_TLS_Enabled is [1],integer=[1]",
          "[Info] Get Supl_TLS_Enabled config success.cmd0=[at+GTSLPTLSEN=1]",
          "[Info] Get Supl_Apn_Name config success.cmd1=[at+GTSLPTLC=AB,8,1,1]",
          // Commands ending in a line end are logged with it.
          "[Info] Get SuplServer config success. cmd2=[AT+GTSLPSERVER=1,\"h\"", "]",
          "[Info] Get Supl_Apn_Name config success.cmd3=[at+cgdcont=2,\"IP\",\"n\"", "]",
          "[Info] Supl_Ver_Info is [1],Integer=[1]", "[Info] Get Supl_Ver_Info config success.cmd4=[at+GTSLPVER=1",
          "]", "[info]GetSuplInfo Done << "}},
        {"TLS on, no certificate",
         "<r><Supl_TLS_Enabled>1</Supl_TLS_Enabled></r>",
         {"[info]GetSuplInfo enter.", "[Info] Get Supl_TLS_Enabled is [1],integer=[1]",
          "[Info] Get Supl_TLS_Enabled config success.cmd0=[at+GTSLPTLSEN=1]",
          "[Info] Supl_TLS_CertContent is not configed.", "[Error] SuplServer is not configed.",
          "[Info] Supl_Apn_Name is not configed .", "[Info] Supl_Ver_Info is not configed .",
          "[info]GetSuplInfo Done << "}},
    };
    for (const Case& c : cases) {
        // A new tail for each case keeps one case's lines out of the next case's comparison.
        FileTail log(SharedLog());
        Read(c.body);
        EXPECT_EQ(c.lines, Messages(log)) << c.name;
    }
}

// Texts from the file that would end a command, start another or leave their quotes are not
// sent; the other settings of the file still are.
TEST_F(SuplFile, TextsThatWouldChangeTheCommandAreRefused)
{
    // Each case sets a text that would add a line end, close a quote or add a field. Only the
    // command holding it is dropped, and the file's other commands are still expected.
    struct Case {
        const char* name;
        std::string body;
        Commands expected;
    };
    // CR and LF given as character references reach the text and drop the server command. ";" and
    // "," are refused in unquoted fields but kept inside the quoted APN name. A bad certificate
    // segment drops only that segment, so seq 1 and 3 still go out.
    const Case cases[] = {
        {"line end in the address",
         "<r><SuplServer><Supl_Address_type>FQDN</Supl_Address_type>"
         "<Supl_Address>h&#13;&#10;AT+CFUN=0</Supl_Address></SuplServer><Supl_Ver_Info>1</Supl_Ver_Info></r>",
         {"at+GTSLPVER=1\r\n"}},
        {"quote in the address",
         "<r><SuplServer><Supl_Address_type>FQDN</Supl_Address_type>"
         "<Supl_Address>h\",1;+CFUN=0;\"</Supl_Address></SuplServer></r>",
         {}},
        {"command separator in the port",
         "<r><SuplServer><Supl_Address_type>FQDN</Supl_Address_type><Supl_Address>h</Supl_Address>"
         "<Supl_Port_Number>7275;+CFUN=0</Supl_Port_Number></SuplServer></r>",
         {}},
        {"extra parameter in the address type",
         "<r><SuplServer><Supl_Address_type>1,2</Supl_Address_type><Supl_Address>h</Supl_Address></SuplServer></r>",
         {}},
        {"quote in the APN name",
         "<r><Supl_Apn_Name><APN_CID>1</APN_CID><APN_PDP_type>IP</APN_PDP_type>"
         "<APN_Port_NAME>a\"b</APN_Port_NAME></Supl_Apn_Name></r>",
         {}},
        {"comma inside quotes is kept",
         "<r><Supl_Apn_Name><APN_CID>1</APN_CID><APN_PDP_type>IP</APN_PDP_type>"
         "<APN_Port_NAME>a,b;c</APN_Port_NAME></Supl_Apn_Name></r>",
         {"at+cgdcont=1,\"IP\",\"a,b;c\"\r\n"}},
        {"line end in one segment",
         "<r><Supl_TLS_Enabled>1</Supl_TLS_Enabled><Supl_TLS_CertContent><cert_type>1</cert_type>"
         "<cert_length>8</cert_length><Cert_string><segment seq_no=\"1\">AB</segment>"
         "<segment seq_no=\"2\">C&#13;AT+CFUN=0</segment><segment seq_no=\"3\">DE</segment></Cert_string>"
         "</Supl_TLS_CertContent></r>",
         {"at+GTSLPTLSEN=1", "at+GTSLPTLC=AB,8,1,1", "at+GTSLPTLC=DE,8,3,1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Read(c.body)) << c.name;
}

// A command is built in a buffer of 1024 bytes: one that does not fit is not sent cut short.
TEST_F(SuplFile, CommandTooLongForItsBufferIsNotSent)
{
    // sizeof counts the terminating NUL, so it is 22 for a 21-character empty command. 1024 - 22 =
    // 1002 'h' give a 1023-character command that, with its NUL, fills the 1024-byte buffer
    // exactly.
    const std::string fits(1024 - sizeof("AT+GTSLPSERVER=1,\"\"\r\n"), 'h');
    // One more character makes the command plus NUL 1025 bytes, one more than the buffer.
    const std::string tooLong = fits + "h";
    EXPECT_EQ((Commands{"AT+GTSLPSERVER=1,\"" + fits + "\"\r\n"}),
              Read("<r><SuplServer><Supl_Address_type>1</Supl_Address_type><Supl_Address>" + fits +
                   "</Supl_Address></SuplServer></r>"));
    // The server command that does not fit is dropped whole, while the version after it in the
    // same file is still sent.
    EXPECT_EQ((Commands{"at+GTSLPVER=0\r\n"}),
              Read("<r><SuplServer><Supl_Address_type>1</Supl_Address_type><Supl_Address>" + tooLong +
                   "</Supl_Address></SuplServer><Supl_Ver_Info>0</Supl_Ver_Info></r>"));
}

// A settings file nested 100 deep is read; one nested 10,000 deep (which the parser's recursion
// would not survive) is refused unparsed with a level-0 line and gives no command.
TEST_F(SuplFile, DeeplyNestedFileIsRefused)
{
    const std::string runConfig = testfiles::ProgramFolder() + "nxconfig.ini";
    // Whether a depth counts as refused comes from kMaxXmlDepth, so the expectations follow that
    // limit rather than a fixed number.
    for (const int depth : {100, 10000}) {
        SCOPED_TRACE(depth);
        const bool refused = depth > kMaxXmlDepth;
        std::string nested;
        // depth - 1 wraps of <a> (99 for depth 100), placed inside the <Supl> root, make the
        // deepest element sit at level depth.
        for (int i = 1; i < depth; ++i)
            nested = "<a>" + nested + "</a>";
        const std::string path = m_temp.NewFile(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Supl><Supl_Ver_Info>2</Supl_Ver_Info>" + nested + "</Supl>",
            ".xml");
        // For the refused depth the level drops to 0, so the refusal line can only show up if it
        // is written at level 0.
        WritePrivateProfileStringA("BASE_CONFIG", "LOG_LV", refused ? "0" : "2", runConfig.c_str());
        FileTail tail(SharedLog());
        Commands commands;
        EXPECT_EQ(0, CGetSuplXmlInfo::GetSuplInfo(path, commands));
        // The suite's level 2 is put back before any check, so later cases and tests log as
        // SetUpTestSuite set them.
        WritePrivateProfileStringA("BASE_CONFIG", "LOG_LV", "2", runConfig.c_str());
        EXPECT_EQ(refused ? Commands{} : Commands{"at+GTSLPVER=2\r\n"}, commands);
        const std::string refusal =
            "XML file nested deeper than " + std::to_string(kMaxXmlDepth) + " elements refused: " + path + "\n";
        // The refusal must appear exactly once when refused and never when read. The whole tail is
        // printed on failure.
        EXPECT_EQ(refused ? 1u : 0u, testfiles::CountOf(tail.Text(), refusal)) << tail.Text();
    }
}

// A settings file with more attributes on one element than the loader takes is refused unparsed
// with a level-0 line and gives no command; at the limit it is read.
TEST_F(SuplFile, AnElementWithTooManyAttributesIsRefused)
{
    const std::string runConfig = testfiles::ProgramFolder() + "nxconfig.ini";
    // The first count sits exactly at kMaxXmlAttributes and must be read. 30000 is only refused if
    // it is above that limit.
    for (const int count : {kMaxXmlAttributes, 30000}) {
        SCOPED_TRACE(count);
        const bool refused = count > kMaxXmlAttributes;
        std::string attributes;
        // Names a0, a1, ... are distinct because XML does not allow one attribute name twice on an
        // element. A repeat would fail for that reason, not for the count.
        for (int i = 0; i < count; ++i)
            attributes += " a" + std::to_string(i) + "='1'";
        const std::string path = m_temp.NewFile(
            "<Supl><Supl_Ver_Info" + attributes + ">2</Supl_Ver_Info></Supl>", ".xml");
        WritePrivateProfileStringA("BASE_CONFIG", "LOG_LV", refused ? "0" : "2", runConfig.c_str());
        FileTail tail(SharedLog());
        Commands commands;
        EXPECT_EQ(0, CGetSuplXmlInfo::GetSuplInfo(path, commands));
        WritePrivateProfileStringA("BASE_CONFIG", "LOG_LV", "2", runConfig.c_str());
        EXPECT_EQ(refused ? Commands{} : Commands{"at+GTSLPVER=2\r\n"}, commands);
        const std::string refusal = "XML file with more than " + std::to_string(kMaxXmlAttributes) +
                                    " attributes on one element refused: " + path + "\n";
        EXPECT_EQ(refused ? 1u : 0u, testfiles::CountOf(tail.Text(), refusal)) << tail.Text();
    }
}

// A settings file gives the same commands in UTF-8 with a byte-order mark, with a declaration, with
// neither, and with a declaration of an encoding the readers do not hold (texts go into the commands
// byte for byte; a character reference above ASCII is written in UTF-8 only when the file is read
// as UTF-8). A UTF-16 file gives no command and a level-0 line naming its encoding.
TEST_F(SuplFile, AUtf8FileGivesTheSameCommandsWithOrWithoutItsMarkOrDeclaration)
{
    // The APN name mixes raw UTF-8 bytes for é, a reference to 'A' and a reference to é.
    const std::string body = "<Supl><Supl_Apn_Name><APN_CID>1</APN_CID><APN_PDP_type>IP</APN_PDP_type>"
                             "<APN_Port_NAME>t\xC3\xA9l&#x41;&#xE9;</APN_Port_NAME></Supl_Apn_Name></Supl>";
    // The five starts are a byte-order mark, a UTF-8 declaration, nothing, a "utf-16" declaration
    // over 8-bit bytes, and an encoding name the readers do not hold. Every one is expected to
    // give the identical command.
    for (const std::string& start :
         {std::string("\xEF\xBB\xBF"), std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"), std::string(),
          std::string("<?xml version=\"1.0\" encoding=\"utf-16\"?>\n"),
          std::string("<?xml version=\"1.0\" encoding=\"x-hs-none\"?>\n")}) {
        SCOPED_TRACE(start);
        Commands commands;
        EXPECT_EQ(0, CGetSuplXmlInfo::GetSuplInfo(m_temp.NewFile(start + body, ".xml"), commands));
        // The raw bytes pass through unchanged, &#x41; becomes "A", and &#xE9; becomes the two
        // UTF-8 bytes C3 A9.
        EXPECT_EQ(Commands{"at+cgdcont=1,\"IP\",\"t\xC3\xA9lA\xC3\xA9\"\r\n"}, commands);
    }

    // The same settings in UTF-16 with its mark, as Notepad saves "Unicode".
    std::string utf16 = "\xFF\xFE";
    // A range loop over a string literal also visits its terminating NUL, which the check below
    // skips. FF FE is the little-endian UTF-16 byte-order mark.
    for (const char c : "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<Supl><Supl_Ver_Info>2</Supl_Ver_Info></Supl>") {
        if (c != '\0')
            utf16 += std::string{c, '\0'};
    }
    const std::string path = m_temp.NewFile(utf16, ".xml");
    const std::string runConfig = testfiles::ProgramFolder() + "nxconfig.ini";
    // At level 0 only level-0 lines reach the log, so the encoding line below must be written at
    // that level. The level is restored right after the call.
    WritePrivateProfileStringA("BASE_CONFIG", "LOG_LV", "0", runConfig.c_str());
    FileTail tail(SharedLog());
    Commands commands;
    EXPECT_EQ(0, CGetSuplXmlInfo::GetSuplInfo(path, commands));
    WritePrivateProfileStringA("BASE_CONFIG", "LOG_LV", "2", runConfig.c_str());
    EXPECT_EQ(Commands{}, commands);
    // The refusal names UTF-16LE, the encoding the loader took from the byte-order mark, and must
    // appear exactly once.
    EXPECT_EQ(1u, testfiles::CountOf(tail.Text(), "XML file in UTF-16LE refused (only UTF-8 and the system code page "
                                                  "are read): " + path + "\n"))
        << tail.Text();
}
