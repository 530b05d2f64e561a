// The parameter commands: key=value parameters (and a parameter file beside the program) ->
// the exact AT command containers, in key order.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <windows.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "hostsync/core/common/XmlFileLoader.h"
#include "hostsync/core/params/AtContainer.h"
#include "hostsync/core/params/CConfigParam.h"
#include "hostsync/core/env/CGlobalFunc.h"
#include "hostsync/core/params/ConfigInterface.h"
#include "tests/support/ImportHook.h"
#include "hostsync/core/tests/TestFiles.h"

using Commands = std::vector<std::string>;
using testfiles::ProgramFolder;

namespace {

struct BuildResult {
    int result = -1;
    std::vector<Commands> containers;
    std::vector<std::string> parametersAfter;
};

BuildResult Build(std::vector<std::string> parameters)
{
    BuildResult out;
    std::vector<IAtInterface*> interfaces;
    CConfigParam param;
    out.result = param.BuildAtInterfaces(parameters, interfaces);
    for (IAtInterface* container : interfaces) {
        out.containers.push_back(container->GetAtCommands());
        delete container;
    }
    out.parametersAfter = parameters;
    return out;
}

// A file beside the program (where parameter files are looked for), removed at the end of the case.
class ProgramFile {
public:
    ProgramFile(const std::string& name, const std::string& text) : m_path(ProgramFolder() + name)
    {
        EXPECT_TRUE(testfiles::WriteText(m_path, text));
    }
    ~ProgramFile() { DeleteFileA(m_path.c_str()); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// The shared log of this program: "nxconfig.ini" beside it turns it on, in a folder of its own
// under the common application-data folder.
std::string SharedLog()
{
    static const bool enabled = testfiles::WriteText(
        ProgramFolder() + "nxconfig.ini", "[BASE_CONFIG]\r\nLOG_LV=2\r\nLOG_PATH=HsParamTests\r\n");
    EXPECT_TRUE(enabled);
    char common[MAX_PATH] = {};
    SHGetSpecialFolderPathA(nullptr, common, CSIDL_COMMON_APPDATA, FALSE);
    return std::string(common) + "\\HsParamTests\\logs\\hostsync_param_commands_tests.exe.log";
}

// How often each line occurs in a log text.
void ExpectLines(const std::string& log, const std::vector<std::pair<std::string, size_t>>& lines)
{
    for (const auto& line : lines)
        EXPECT_EQ(line.second, testfiles::CountOf(log, line.first)) << line.first << " in\n" << log;
}

// Fresh file names per case keep Wine's profile cache from answering with an older file.
std::string FreshName(const char* stem)
{
    static int counter = 0;
    return std::string(stem) + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter) + ".ini";
}

struct ParamCase {
    const char* name;
    std::vector<std::string> parameters;
    int result;
    std::vector<Commands> containers;
};

} // namespace

TEST(ParamCommands, ParametersBecomeContainersInKeyOrder)
{
    const std::vector<ParamCase> cases = {
        {"lock with carrier", {"switchlock=on", "carrierlock=12"}, 1, {{"AT+GTLOCKCAR=1,12\r\n"}}},
        {"lock without carrier", {"switchlock=on"}, 1, {{"AT+GTLOCKCAR=1,101\r\n"}}},
        {"lock of any other word", {"switchlock=yes"}, 1, {{"AT+GTLOCKCAR=1,101\r\n"}}},
        {"lock off keeps carrier lock out", {"switchlock=off", "carrierlock=12"}, 1, {{"AT+GTLOCKCAR=0\r\n"}}},
        {"lock with bad carrier", {"switchlock=on", "carrierlock=1a"}, 1, {}},
        {"carrier lock alone", {"carrierlock=12"}, 1, {}},
        {"upper-case key", {"CarrierID=5"}, 1, {{"AT+GTFDCAR=5\r\n"}}},
        {"carrier not digits", {"carrierid=5a"}, 1, {}},
        {"carrier with sign", {"carrierid=-5"}, 1, {}},
        {"carrier empty", {"carrierid="}, 1, {{"AT+GTFDCAR=0\r\n"}}},
        {"carrier clamped", {"carrierid=99999999999"}, 1, {{"AT+GTFDCAR=2147483647\r\n"}}},
        {"later parameter wins", {"carrierid=1", "carrierid=2"}, 1, {{"AT+GTFDCAR=2\r\n"}}},
        {"sar bits 5", {"sarmode=5"}, 1, {{"AT+BODYSAREN=1\r\n", "AT+GTTASEN=1\r\n"}}},
        {"sar bits 3", {"sarmode=3"}, 1, {{"AT+BODYSAREN=1\r\n", "AT+BODYSAREN=0\r\n"}}},
        {"sar bits 15", {"sarmode=15"}, 1,
         {{"AT+BODYSAREN=1\r\n", "AT+BODYSAREN=0\r\n", "AT+GTTASEN=1\r\n", "AT+GTTASEN=0\r\n"}}},
        {"sar bits 16", {"sarmode=16"}, 1, {}},
        {"sar bits not a number", {"sarmode=abc"}, 1, {}},
        {"self-init off", {"setmode=0"}, 1,
         {{"at@nvm:fix_cps.uta.uta_self_initialisation_enable_disable=0\r\n", "at@nvm:store_nvm_sync(fix_cps)\r\n"}}},
        {"self-init word", {"setmode=off"}, 1,
         {{"at@nvm:fix_cps.uta.uta_self_initialisation_enable_disable=1\r\n", "at@nvm:store_nvm_sync(fix_cps)\r\n"}}},
        {"gnss on", {"gnns=on"}, 1, {{"AT+xlcsswitch=0\r\n", "AT+xlcsswitch=1,1\r\n"}}},
        {"gnss off", {"GNNS=OFF"}, 1, {{"AT+xlcsswitch=0\r\n"}}},
        {"keys without commands", {"agps=1", "nmeacom=2", "supl=x", "other=1"}, 1, {}},
        {"no parameters", {}, 0, {}},
        {"text without equals", {"switchlock"}, 0, {}},
        {"key order, not parameter order", {"switchlock=off", "sarmode=1", "carrierid=7"}, 1,
         {{"AT+GTFDCAR=7\r\n"}, {"AT+BODYSAREN=1\r\n"}, {"AT+GTLOCKCAR=0\r\n"}}},
    };
    for (const ParamCase& c : cases) {
        SCOPED_TRACE(c.name);
        BuildResult built = Build(c.parameters);
        EXPECT_EQ(c.result, built.result);
        EXPECT_EQ(c.containers, built.containers);
    }
}

TEST(ParamCommands, ConfigModesOfTheKeys)
{
    const std::vector<std::pair<const char*, int>> modes = {
        {"gnns", 0}, {"agps", 1}, {"nmeacom", 2}, {"carrierid", 3}, {"bodysattable", 4}, {"rtsattable", 5},
        {"supl", 6}, {"switchlock", 8}, {"sarmode", 9}, {"setmode", 10}, {"SarMode", 11}, {"", 11}, {"carrierlock", 11},
    };
    for (const auto& m : modes) EXPECT_EQ(m.second, GetConfigMode(m.first)) << m.first;
}

TEST(ParamCommands, SplitKeyValue)
{
    struct Case { const char* entry; bool split; const char* key; const char* value; };
    const Case cases[] = {
        {"a=b=c", true, "a", "b=c"},
        {"CarrierID=5A", true, "carrierid", "5a"},
        {"=v", true, "", "v"},
        {"K=", true, "k", ""},
        {"noequals", false, "untouched", "untouched"},
    };
    for (const Case& c : cases) {
        std::string key = "untouched", value = "untouched";
        EXPECT_EQ(c.split, CGlobalFunc::SplitKeyValue(c.entry, key, value)) << c.entry;
        EXPECT_EQ(c.key, key) << c.entry;
        EXPECT_EQ(c.value, value) << c.entry;
    }
}

TEST(ParamCommands, RunFolderIsTheProgramFolder)
{
    std::string folder = "unchanged";
    CGlobalFunc::GetRunDir(folder);
    EXPECT_EQ(ProgramFolder(), folder);
    EXPECT_EQ(ProgramFolder() + "x.ini", GetRunFilePath("x.ini"));
    EXPECT_EQ("", GetEmptyFilePath("x.ini"));
}

TEST(ParamCommands, ContainerJudgesReplies)
{
    AtContainer one(3, std::string("AT+GTFDCAR=5\r\n"));
    EXPECT_EQ(Commands({"AT+GTFDCAR=5\r\n"}), one.GetAtCommands());
    const std::pair<const char*, int> replies[] = {
        {"\r\nOK\r\n", 0}, {"OK", 0}, {"\r\nERROR\r\n", 4}, {"", 4}, {"+X: 1\r\nOK\r\nmore", 0},
        {"\r\n+CME ERROR: NO BOOK\r\n", 4}, {"\r\n+CMS ERROR: 1\r\nOK\r\n", 4}, {"\r\nBOOK\r\n", 4},
    };
    for (const auto& r : replies) EXPECT_EQ(r.second, one.CheckResponse(r.first)) << r.first;
}

TEST(ParamFile, MergedUnderTheParametersAndRemovedFromTheList)
{
    // The file's first value of a key counts; a parameter overrides the file.
    const std::string name = FreshName("Params");
    ProgramFile file(name, "[general]\r\nSwitchLock=on\r\nCarrierLock=12\r\nsarmode=1\r\nsarmode=2\r\n"
                           "carrierid=3\r\nnoequals\r\n[other]\r\nsetmode=0\r\n");
    BuildResult built = Build({"sarmode=4", "configfile=" + name, "carrierid=9"});
    EXPECT_EQ(1, built.result);
    EXPECT_EQ((std::vector<Commands>{{"AT+GTFDCAR=9\r\n"}, {"AT+GTTASEN=1\r\n"}, {"AT+GTLOCKCAR=1,12\r\n"}}),
              built.containers);
    EXPECT_EQ((std::vector<std::string>{"sarmode=4", "carrierid=9"}), built.parametersAfter);
}

TEST(ParamFile, EmptyGeneralSectionGivesNothing)
{
    const std::string name = FreshName("Empty");
    ProgramFile file(name, "[general]\r\n[other]\r\nsarmode=1\r\n");
    BuildResult built = Build({"configfile=" + name});
    EXPECT_EQ(0, built.result);
    EXPECT_TRUE(built.containers.empty());
    EXPECT_TRUE(built.parametersAfter.empty());
}

TEST(ParamFile, OnlyTheFirstConfigFileEntryIsConsumed)
{
    const std::string first = FreshName("First");
    const std::string second = FreshName("Second");
    ProgramFile a(first, "[general]\r\ncarrierid=1\r\n");
    ProgramFile b(second, "[general]\r\nsarmode=4\r\n");
    BuildResult built = Build({"configfile=" + first, "configfile=" + second});
    EXPECT_EQ(1, built.result);  // the second entry is the parameter "configfile", without commands
    EXPECT_EQ((std::vector<Commands>{{"AT+GTFDCAR=1\r\n"}}), built.containers);
    EXPECT_EQ((std::vector<std::string>{"configfile=" + second}), built.parametersAfter);

    // An entry without "=" is consumed without reading anything.
    built = Build({"myconfigfile", "carrierid=2"});
    EXPECT_EQ((std::vector<Commands>{{"AT+GTFDCAR=2\r\n"}}), built.containers);
    EXPECT_EQ((std::vector<std::string>{"carrierid=2"}), built.parametersAfter);
}

TEST(ParamFile, NamesOutsideTheRunFolderAreNotRead)
{
    // A parameter file is a plain name in the run folder: a relative climb or an absolute path
    // must not reach other files.
    testfiles::TempFolder folder;
    const std::string outside = folder.NewFile("[general]\r\ncarrierid=6\r\n", ".ini");
    std::string parentFolder = ProgramFolder();
    parentFolder.pop_back();
    parentFolder = parentFolder.substr(0, parentFolder.rfind('\\') + 1);
    const std::string climbName = FreshName("Climb");
    testfiles::WriteText(parentFolder + climbName, "[general]\r\ncarrierid=7\r\n");
    for (const std::string& name : {outside, "..\\" + climbName, "../" + climbName}) {
        SCOPED_TRACE(name);
        BuildResult built = Build({"configfile=" + name});
        EXPECT_EQ(0, built.result);
        EXPECT_TRUE(built.containers.empty());
    }
    DeleteFileA((parentFolder + climbName).c_str());
}

namespace {

// The paths whose profile sections the program reads while a ProfileReads lives; nothing is read
// from them (every section comes back empty), so that a device is never opened.
class ProfileReads {
public:
    ProfileReads() : m_hook("kernel32.dll", "GetPrivateProfileSectionA", reinterpret_cast<void*>(&Record))
    {
        Clear();
    }
    bool Installed() const { return m_hook.Installed(); }
    const std::vector<std::string>& Paths() const { return Recorded(); }
    void Clear() { Recorded().clear(); }

private:
    static std::vector<std::string>& Recorded()
    {
        static std::vector<std::string> paths;
        return paths;
    }
    static DWORD WINAPI Record(LPCSTR, LPSTR buffer, DWORD size, LPCSTR path)
    {
        Recorded().push_back(path ? path : "");
        if (buffer != nullptr && size >= 2)
            buffer[0] = buffer[1] = '\0';
        return 0;
    }
    ImportHook m_hook;
};

} // namespace

TEST(ParamFile, DeviceNamesAreNotRead)
{
    // "nul", "nul.txt" or "com1" in the run folder name devices (com1 is the modem's port): the
    // parameter file is not read from them.
    ProfileReads reads;
    ASSERT_TRUE(reads.Installed());
    const std::string plain = FreshName("plain");   // the splitter lower-cases the value
    Build({"configfile=" + plain});
    ASSERT_EQ((std::vector<std::string>{ProgramFolder() + plain}), reads.Paths());   // the hook sees the reads

    for (const char* name : {"nul", "NUL.txt", "nul ", "com1", "COM1.ini", "conin$"}) {
        SCOPED_TRACE(name);
        reads.Clear();
        BuildResult built = Build({std::string("configfile=") + name});
        EXPECT_EQ(0, built.result);
        EXPECT_TRUE(built.containers.empty());
        EXPECT_TRUE(built.parametersAfter.empty());
        EXPECT_EQ(std::vector<std::string>(), reads.Paths());
    }
}

TEST(SarTableFile, ParameterSectionBecomesCommands)
{
    // Table files lie in the run folder.
    const ProgramFile bodyFile(FreshName("Body"),
                               "[Parameter]\r\nT0=1,5,0x1\r\nwhatever=2,6,0xAB\r\njunk\r\n[Other]\r\nx=1\r\n");
    const ProgramFile tasFile(FreshName("Tas"), "[Parameter]\r\nAT1=3\r\nAT0=1,2\r\n");
    const ProgramFile emptyFile(FreshName("NoParameter"), "[Other]\r\nAT0=1\r\n");
    const std::string& body = bodyFile.Path();
    const std::string& tas = tasFile.Path();
    const std::string& empty = emptyFile.Path();

    struct Case { std::string parameter; std::vector<Commands> containers; };
    const Case cases[] = {
        // Values come out lower-cased, as the splitter makes them.
        {"bodysattable=" + body, {{"AT+BODYSAR=1,5,0x1\r\n", "AT+BODYSAR=2,6,0xab\r\n"}}},
        {"rtsattable=" + tas, {{"AT+GTTAS=3\r\n", "AT+GTTASCFG=1,2\r\n"}}},
        {"rtsattable=" + empty, {}},
        {"bodysattable=" + ProgramFolder() + FreshName("Missing"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        EXPECT_EQ(c.containers, Build({c.parameter}).containers);
    }

    std::list<std::string> appended = {"first\r\n"};
    GetSarAt(false, tas, appended);
    EXPECT_EQ((std::list<std::string>{"first\r\n", "AT+GTTAS=3\r\n", "AT+GTTASCFG=1,2\r\n"}), appended);
}

TEST(SarTableFile, ValuesThatWouldEndOrChainTheCommandAreRefused)
{
    // A value goes into the command line as it stands: ";" would chain a command of its own, a
    // quote or a control character would end or garble it.
    const ProgramFile bodyFile(FreshName("Chain"), "[Parameter]\r\nT0=1,5,0x1\r\nT1=1;+cfun=0\r\nT2=2,\"0xab\"\r\n"
                                                  "T3=3\x01\r\nT4=4\t5\r\nT5=6\r\n");
    const ProgramFile tasFile(FreshName("ChainTas"), "[Parameter]\r\nAT0=1;+cfun=0\r\nAT1=3\r\n");
    const std::string& body = bodyFile.Path();
    const std::string& tas = tasFile.Path();

    const std::string log = SharedLog();
    testfiles::FileTail tail(log);
    std::list<std::string> commands;
    GetSarAt(true, body, commands);
    EXPECT_EQ((std::list<std::string>{"AT+BODYSAR=1,5,0x1\r\n", "AT+BODYSAR=6\r\n"}), commands);
    commands.clear();
    GetSarAt(false, tas, commands);
    EXPECT_EQ((std::list<std::string>{"AT+GTTAS=3\r\n"}), commands);
    ExpectLines(tail.Text(), {
        {"[Fail]GetSarAt(BodySar) t1 skipped: value not allowed in an AT command.\n", 1},
        {"[Fail]GetSarAt(BodySar) t2 skipped: value not allowed in an AT command.\n", 1},
        {"[Fail]GetSarAt(BodySar) t3 skipped: value not allowed in an AT command.\n", 1},
        {"[Fail]GetSarAt(BodySar) t4 skipped: value not allowed in an AT command.\n", 1},
        {"[Fail]GetSarAt(RTSAR) at0 skipped: value not allowed in an AT command.\n", 1},
        {"[Info]Get set BodySar at command success. AT+BODYSAR=", 2},
        {"[Info]Get set TAS at command success. AT+GTTAS=3\r\n", 0},   // carriage returns are left out
        {"[Info]Get set TAS at command success. AT+GTTAS=3\n", 1},
    });
}

TEST(SarTableFile, TablePathsOutsideTheRunFolderAreNotRead)
{
    // A table file is a plain name in the run folder, or the run folder's path followed by one: an
    // absolute path elsewhere, a climb out of the folder or a device (com1 is the modem's port)
    // is never read.
    ProfileReads reads;
    ASSERT_TRUE(reads.Installed());
    const std::string plain = FreshName("plain");   // the splitter lower-cases the value
    for (const std::string& value : {plain, ProgramFolder() + plain, "\"" + ProgramFolder() + plain + "\""}) {
        SCOPED_TRACE(value);
        reads.Clear();
        Build({"rtsattable=" + value});
        EXPECT_EQ((std::vector<std::string>{ProgramFolder() + plain}), reads.Paths());
    }

    testfiles::TempFolder folder;
    const std::string outside = folder / "Outside.ini";
    std::string parentFolder = ProgramFolder();
    parentFolder.pop_back();
    parentFolder = parentFolder.substr(0, parentFolder.rfind('\\') + 1);
    const std::string names[] = {
        outside,
        "\"" + outside + "\"",
        "..\\Climb.ini",
        "../Climb.ini",
        ProgramFolder() + "..\\Climb.ini",
        ProgramFolder() + "sub\\Table.ini",
        parentFolder + "Climb.ini",
        "\\\\localhost\\" + outside.substr(0, 1) + "$" + outside.substr(2),
        "\\\\?\\" + ProgramFolder() + plain,
        "com1", "COM1.ini", ProgramFolder() + "com1", "nul", "nul .ini", "aux", "lpt1.ini", "conin$", "",
    };
    const std::string log = SharedLog();
    for (const std::string& name : names) {
        for (const char* key : {"bodysattable", "rtsattable"}) {
            SCOPED_TRACE(std::string(key) + "=" + name);
            reads.Clear();
            testfiles::FileTail tail(log);
            EXPECT_EQ(std::vector<Commands>(), Build({std::string(key) + "=" + name}).containers);
            EXPECT_EQ(std::vector<std::string>(), reads.Paths());
            ExpectLines(tail.Text(), {{"the table file is not in the run folder: ", 1}});
        }
        reads.Clear();
        std::list<std::string> commands;
        GetSarAt(false, name, commands);
        EXPECT_TRUE(commands.empty()) << name;
        EXPECT_EQ(std::vector<std::string>(), reads.Paths()) << name;
    }
}

// Filler entries "<stem><n>=<value>" that take exactly `bytes` of the profile function's buffer
// (each entry and its closing zero); the values, in order, go to `values` when given.
static std::string FillerEntries(const std::string& stem, size_t bytes, std::vector<std::string>* values = nullptr)
{
    std::string text;
    size_t used = 0;
    for (int n = 0;; ++n) {
        char value[128];
        snprintf(value, sizeof(value), "%04d,11111111111111111111,22222222222222222222,33333333333333333333", n);
        const std::string entry = stem + std::to_string(n) + "=" + value;
        if (used + entry.size() + 1 + 32 > bytes)
            break;
        text += entry + "\r\n";
        used += entry.size() + 1;
        if (values != nullptr)
            values->push_back(value);
    }
    const std::string key = stem + "pad=";
    const std::string pad(bytes - used - 1 - key.size(), '5');
    text += key + pad + "\r\n";
    if (values != nullptr)
        values->push_back(pad);
    return text;
}

TEST(SarTableFile, ParameterSectionLargerThanTheFirstBufferArrivesWhole)
{
    // The first read takes 8092 bytes; the last entry lies across that limit (its value would be
    // cut after 25 characters) and must still be sent whole.
    std::vector<std::string> values;
    const std::string lastValue = "9,87654321,87654321,87654321,87654321,87654321";
    const std::string fill = FillerEntries("t", 8060, &values);
    const ProgramFile bodyFile(FreshName("Across"), "[Parameter]\r\n" + fill + "last=" + lastValue + "\r\n[Next]\r\nx=1\r\n");
    const ProgramFile tasFile(FreshName("AcrossTas"), "[Parameter]\r\n" + fill + "at0=" + lastValue + "\r\n");
    const std::string& body = bodyFile.Path();
    const std::string& tas = tasFile.Path();

    std::list<std::string> expectedBody, expectedTas;
    for (const std::string& value : values) {
        expectedBody.push_back("AT+BODYSAR=" + value + "\r\n");
        expectedTas.push_back("AT+GTTAS=" + value + "\r\n");
    }
    expectedBody.push_back("AT+BODYSAR=" + lastValue + "\r\n");
    expectedTas.push_back("AT+GTTASCFG=" + lastValue + "\r\n");

    std::list<std::string> commands;
    GetSarAt(true, body, commands);
    EXPECT_EQ(expectedBody, commands);
    commands.clear();
    GetSarAt(false, tas, commands);
    EXPECT_EQ(expectedTas, commands);
}

TEST(SarTableFile, SectionCutAtTheLargestBufferLosesItsCutLastEntry)
{
    // A last entry larger than the largest buffer still comes back cut: it is dropped with a
    // level-0 line, the entries before it are sent.
    const std::string big(CGlobalFunc::kSectionLimit + 4096, '7');
    const ProgramFile bodyFile(FreshName("Cut"), "[Parameter]\r\nt0=1,5,0x1\r\nt1=2,6,0x2\r\nbig=" + big + "\r\n");
    const std::string& body = bodyFile.Path();

    const std::string log = SharedLog();
    testfiles::FileTail tail(log);
    std::list<std::string> commands;
    GetSarAt(true, body, commands);
    EXPECT_EQ((std::list<std::string>{"AT+BODYSAR=1,5,0x1\r\n", "AT+BODYSAR=2,6,0x2\r\n"}), commands);
    ExpectLines(tail.Text(), {{"[Fail]ReadSectionPairs section [Parameter] of " + body +
                                   " larger than 1048576 bytes, cut entry big dropped.\n", 1},
                              {"[Info]Get set BodySar at command success. AT+BODYSAR=7", 0}});
}

TEST(ParamFile, GeneralSectionLargerThanTheFirstBufferArrivesWhole)
{
    // The first read takes 4096 bytes; a carrier entry across that limit (its value would be cut
    // after two to four digits) must reach its command whole, not as a shorter carrier ID.
    struct Case {
        const char* last;
        std::vector<std::string> parameters;
        std::vector<Commands> containers;
    };
    const Case cases[] = {
        {"carrierid=123456789", {}, {{"AT+GTFDCAR=123456789\r\n"}}},
        {"carrierlock=123456789", {"switchlock=on"}, {{"AT+GTLOCKCAR=1,123456789\r\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        const std::string name = FreshName("Large");
        const std::string fill = FillerEntries("f", 4080);
        ProgramFile file(name, "[general]\r\n" + fill + c.last + "\r\n[other]\r\nsarmode=1\r\n");
        std::vector<std::string> parameters = c.parameters;
        parameters.push_back("configfile=" + name);
        EXPECT_EQ(c.containers, Build(parameters).containers);
    }

    // A carrier entry larger than the largest buffer is dropped whole: no command at all.
    const std::string name = FreshName("Huge");
    ProgramFile file(name, "[general]\r\nsarmode=1\r\ncarrierid=" + std::string(CGlobalFunc::kSectionLimit, '7') + "\r\n");
    const std::string log = SharedLog();
    testfiles::FileTail tail(log);
    EXPECT_EQ((std::vector<Commands>{{"AT+BODYSAREN=1\r\n"}}), Build({"configfile=" + name}).containers);
    std::string lowerName = name;   // the splitter lower-cases the file name
    for (char& c : lowerName)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    ExpectLines(tail.Text(), {{"[Fail]ReadSectionPairs section [general] of " + ProgramFolder() + lowerName +
                                   " larger than 1048576 bytes, cut entry carrierid dropped.\n", 1}});
}

TEST(ParamCommands, SwitchLockLineIsWrittenOnceMoreWithTheLastCommand)
{
    struct Case {
        std::vector<std::string> parameters;
        std::vector<std::pair<std::string, size_t>> lines;
    };
    const Case cases[] = {
        {{"switchlock=on", "carrierlock=12"},
         {{"[Success]Get SwitchLock at command success. AT+GTLOCKCAR=1,12\n", 2},
          {"[Fail]SwitchLock carrerid . the id is not valid.", 0}}},
        {{"switchlock=off"}, {{"[Success]Get SwitchLock at command success. AT+GTLOCKCAR=0\n", 2}}},
        {{"switchlock=on", "carrierlock=1a"},
         {{"[Fail]SwitchLock carrerid . the id is not valid.\n", 1},
          {"[Success]Get SwitchLock at command success. \n", 1}}},
    };
    const std::string log = SharedLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters.front());
        testfiles::FileTail tail(log);
        Build(c.parameters);
        std::string text = tail.Text();
        ExpectLines(text, {{"[info]Enter SwitchLock Setting.\n", 1}});
        ExpectLines(text, c.lines);
    }
}

TEST(GnssParameter, SuplFileCommandsFollowTheSwitch)
{
    // The settings file lies in the run folder; the getter hands its full path on in double
    // quotes, and the splitter lower-cases it.
    const std::string name = FreshName("Supl");
    ProgramFile supl(name,
                     "<?xml version=\"1.0\"?>\r\n<Supl>\r\n"
                     "<SuplServer><Supl_Address_type>1</Supl_Address_type><Supl_Address>Supl.Example.Net"
                     "</Supl_Address><Supl_Port_Number>7275</Supl_Port_Number></SuplServer>\r\n"
                     "<Supl_Ver_Info>2</Supl_Ver_Info>\r\n</Supl>\r\n");
    std::string lowerPath = supl.Path();
    for (char& c : lowerPath)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (const std::string& value : {name, "\"" + name + "\"", supl.Path(), "\"" + lowerPath + "\""}) {
        SCOPED_TRACE(value);
        BuildResult built = Build({"gnns=" + value});
        EXPECT_EQ((std::vector<Commands>{{"AT+xlcsswitch=1,2\r\n",
                                          "AT+GTSLPSERVER=1,\"Supl.Example.Net\",7275\r\n",
                                          "at+GTSLPVER=2\r\n"}}),
                  built.containers);
    }
    // A file that cannot be read leaves the switch command alone.
    EXPECT_EQ((std::vector<Commands>{{"AT+xlcsswitch=1,2\r\n"}}), Build({"gnns=none.xml"}).containers);
}

TEST(GnssParameter, SettingsFilesOutsideTheRunFolderAreNotRead)
{
    const std::string settings =
        "<?xml version=\"1.0\"?>\r\n<Supl><Supl_Ver_Info>2</Supl_Ver_Info></Supl>\r\n";
    testfiles::TempFolder folder;
    const std::string outside = folder.NewFile(settings, ".xml");
    std::string parentFolder = ProgramFolder();
    parentFolder.pop_back();
    parentFolder = parentFolder.substr(0, parentFolder.rfind('\\') + 1);
    const std::string climbName = FreshName("SuplClimb") + ".xml";
    ASSERT_TRUE(testfiles::WriteText(parentFolder + climbName, settings));
    const std::string names[] = {
        outside,
        "\"" + outside + "\"",
        "..\\" + climbName,
        ProgramFolder() + "..\\" + climbName,
        "\\\\localhost\\" + outside.substr(0, 1) + "$" + outside.substr(2),
        "\\\\?\\" + outside,
    };
    const std::string log = SharedLog();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        testfiles::FileTail tail(log);
        EXPECT_EQ((std::vector<Commands>{{"AT+xlcsswitch=1,2\r\n"}}), Build({"gnns=" + name}).containers);
        ExpectLines(tail.Text(), {{"[Fail]Get GPS(+agps+supl) the settings file is not in the run folder: ", 1},
                                  {"[info]GetSuplInfo enter.", 0}});
    }
    DeleteFileA((parentFolder + climbName).c_str());
}

TEST(GnssParameter, DeviceNamesAreNotRead)
{
    // A settings file named like a device ("nul", "nul.txt", "com1": the modem's port) would open
    // the device in the run folder: it is refused as a name outside the run folder.
    const std::string log = SharedLog();
    const std::string names[] = {
        "nul", "NUL.txt", "\"nul.xml\"", ProgramFolder() + "nul", "nul ", "aux", "com1", "conin$",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        testfiles::FileTail tail(log);
        EXPECT_EQ((std::vector<Commands>{{"AT+xlcsswitch=1,2\r\n"}}), Build({"gnns=" + name}).containers);
        ExpectLines(tail.Text(), {{"[Fail]Get GPS(+agps+supl) the settings file is not in the run folder: ", 1},
                                  {"[info]GetSuplInfo enter.", 0}});
    }
}

// The SUPL settings file of a GNSS parameter nested 100 deep gives its commands; one nested 10,000
// deep (which the parser's recursion would not survive) is refused unparsed with a level-0 line,
// leaving the switch command alone.
TEST(GnssParameter, DeeplyNestedSettingsFileIsRefused)
{
    const std::string log = SharedLog();
    for (const int depth : {100, 10000}) {
        SCOPED_TRACE(depth);
        const bool refused = depth > kMaxXmlDepth;
        std::string nested;
        for (int i = 1; i < depth; ++i)
            nested = "<a>" + nested + "</a>";
        const std::string name = FreshName("SuplDeep") + ".xml";
        ProgramFile supl(name, "<?xml version=\"1.0\"?>\r\n<Supl><Supl_Ver_Info>2</Supl_Ver_Info>" + nested +
                                   "</Supl>\r\n");
        std::string lowerName = name;   // the splitter lower-cases the value
        for (char& c : lowerName)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        const std::string runConfig = ProgramFolder() + "nxconfig.ini";
        WritePrivateProfileStringA("BASE_CONFIG", "LOG_LV", refused ? "0" : "2", runConfig.c_str());
        testfiles::FileTail tail(log);
        const BuildResult built = Build({"gnns=" + name});
        WritePrivateProfileStringA("BASE_CONFIG", "LOG_LV", "2", runConfig.c_str());
        EXPECT_EQ(refused ? (std::vector<Commands>{{"AT+xlcsswitch=1,2\r\n"}})
                          : (std::vector<Commands>{{"AT+xlcsswitch=1,2\r\n", "at+GTSLPVER=2\r\n"}}),
                  built.containers);
        ExpectLines(tail.Text(), {{"XML file nested deeper than " + std::to_string(kMaxXmlDepth) +
                                       " elements refused: " + ProgramFolder() + lowerName + "\n",
                                   refused ? 1u : 0u}});
    }
}
