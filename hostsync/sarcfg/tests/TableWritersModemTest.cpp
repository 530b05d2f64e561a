// The six table writers against the simulated modem, through the real Mobile Broadband COM path:
// {table file, modem tables, injected failure} -> the exact AT transcript and the result code.
// Table files are written beside this program, where the writers look for them; every case uses
// a board product of its own, so each case reads a file name of its own.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "hostsync/sarcfg/CAntCfg.h"
#include "hostsync/sarcfg/CAntCfg_470.h"
#include "hostsync/sarcfg/CAtExecute.h"
#include "hostsync/sarcfg/CDprSarCfg.h"
#include "hostsync/sarcfg/CDprSarCfg_470.h"
#include "hostsync/core/env/CGlobalEnv.h"
#include "hostsync/sarcfg/CTasSarCfg.h"
#include "hostsync/sarcfg/CTasSarCfg_470.h"
#include "hostsync/sarcfg/tests/LockStranger.h"
#include "sim/modem/SarTables.h"
#include "sim/simctl/SimControl.h"
#include "tests/support/LogRecords.h"
#include "tests/support/WholeFile.h"

using hssim::SimControl;
using Transcript = std::vector<std::string>;
using Kv = std::map<std::string, std::string>;

namespace {

// Handed to CAtExecute::SetPauseFunction in SetUpTestSuite, so any pause the writers ask for
// between attempts returns at once and a run of five failed attempts costs no waiting; the DWORD
// argument is ignored.
void NoPause(DWORD) {}

// Returns the executable's folder with its trailing backslash, where the writers look for table
// files and write the log; rfind('\\') + 1 keeps the separator, and a path without a backslash
// gives npos + 1, which wraps to 0 and yields an empty string.
std::string ProgramFolder()
{
    char module[MAX_PATH] = {0};
    GetModuleFileNameA(nullptr, module, sizeof(module));
    std::string path(module);
    return path.substr(0, path.rfind('\\') + 1);
}

std::vector<std::string>& WrittenFiles()
{
    // A function-local static, so the list lives across cases; WriteFile adds each path to it, and
    // TearDown deletes every listed file and then empties it.
    static std::vector<std::string> files;
    return files;
}

void WriteFile(const std::string& name, const std::string& text)
{
    const std::string path = ProgramFolder() + name;
    // Binary mode keeps each "\r\n" in text as it is; in text mode every '\n' would become "\r\n"
    // and the file would hold "\r\r\n". trunc replaces an earlier file of the same name.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // The path is recorded so that TearDown removes every table file a case wrote through this
    // function.
    WrittenFiles().push_back(path);
}

void SeedModem(const Kv& kv)
{
    // Replaces the simulated modem's table store with kv, whose keys take forms such as
    // "dpr.p0.1.0x1" or "ant.gpo.0"; the Guard object lives until the write ends. SeedModem({})
    // stores no values, so every group in a table file then differs from the modem.
    hssim::SimStore store(SimControl::StateDir());
    hssim::SimStore::Guard guard(store);
    store.WriteKv(hssim::kSarTablesFile, kv);
}

Kv ModemState()
{
    // Reads back the store the simulator answers from, letting a case check what a writer's
    // commands left in the modem, e.g. the "4" now stored under ".p1.2.0x4".
    hssim::SimStore store(SimControl::StateDir());
    hssim::SimStore::Guard guard(store);
    return store.ReadKv(hssim::kSarTablesFile);
}

// Attempts first .. first + count - 1 of command answer ERROR (count 0: every attempt from first on).
void FailAttempts(const std::string& command, unsigned first, unsigned count)
{
    // Count 0 from the first attempt becomes one call with attempt 0, the form that makes the
    // command fail on every attempt.
    if (count == 0 && first <= 1) {
        SimControl::FailWithError(command, 0);
        return;
    }
    // Count 0 from a later attempt fails twenty attempts in a row: FailAttempts(c.p1, 2, 0) fails
    // attempts 2 to 21, while FailAttempts(c.en, 1, 5) fails attempts 1 to 5, the five tries these
    // transcripts show before a writer gives up.
    const unsigned n = count == 0 ? 20 : count;
    for (unsigned i = 0; i < n; ++i) SimControl::FailWithError(command, first + i);
}

Transcript Times(const std::string& command, int n)
{
    // Builds the retry runs of expected transcripts, e.g. Times(c.en, 5) for five identical enable
    // commands.
    return Transcript(static_cast<size_t>(n), command);
}

Transcript operator+(Transcript a, const Transcript& b)
{
    // a is taken by value, so Query() + set appends onto a copy and leaves both operands as they
    // were.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ModemCase : public ::testing::Test {
protected:
    // Runs once per suite before any case: COM is started in the multithreaded model for the
    // Mobile Broadband path, the writers' pauses are switched off, and nxconfig.ini is written
    // with LOG_LV=2, the level that SetLogLevel("2") restores later.
    static void SetUpTestSuite()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CAtExecute::SetPauseFunction(NoPause);
        // Written through its own ofstream rather than WriteFile, so the path is not in
        // WrittenFiles and TearDown leaves the file in place for the following cases.
        std::ofstream ini(ProgramFolder() + "nxconfig.ini", std::ios::binary | std::ios::trunc);
        ini << "[BASE_CONFIG]\r\nLOG_LV=2\r\n";
    }

    // The service log of this program ("Hostsync.log" beside it) holds text.
    static bool LogHas(const std::string& text)
    {
        // A missing log opens as an empty stream and reads as an empty string, so the check then
        // returns false instead of failing.
        std::ifstream in(ProgramFolder() + "Hostsync.log", std::ios::binary);
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return log.find(text) != std::string::npos;
    }

    // The service log's records that start with "[Info]", in order, without their time prefix
    // and with the line ends that an AT text carries into its record taken out.
    static std::vector<std::string> InfoRecords()
    {
        std::vector<std::string> info;
        // compare(0, 6, ...) also handles records shorter than six characters; they simply do not
        // match.
        for (const std::string& record : hstest::LogRecords(hstest::ReadWholeFile(ProgramFolder() + "Hostsync.log")))
            if (record.compare(0, 6, "[Info]") == 0)
                info.push_back(record);
        return info;
    }

    void SetUp() override
    {
        // A parameterised case's name holds a slash, e.g.
        // "NoFileQueriesAndSendsNothing/CDprSarCfg", which the loop turns into the folder name
        // "sarcfg_NoFileQueriesAndSendsNothing_CDprSarCfg".
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string folder = "sarcfg_" + name;
        for (char& c : folder) {
            if (c == '/') c = '_';
        }
        // Points the simulator at a state folder named after this case, so journal, injected
        // failures and seeded tables are kept per case.
        ASSERT_TRUE(SimControl::UsePrivateStateDir(folder));
        // Removing the log before the case runs means LogHas and InfoRecords see only the lines of
        // this case's passes.
        DeleteFileA((ProgramFolder() + "Hostsync.log").c_str());
    }

    void TearDown() override
    {
        // Deletes each table file written during the case, so no product's file outlives its case.
        for (const auto& path : WrittenFiles()) DeleteFileA(path.c_str());
        WrittenFiles().clear();
    }

    // A board product of its own for every case (and every pass that wants a new file).
    static std::string NewProduct()
    {
        // The tick count is taken once per process and the counter only grows, giving names such
        // as "P123456x1" then "P123456x2"; within one process every call returns a distinct
        // product and therefore a distinct table file name.
        static const std::string run = std::to_string(GetTickCount());
        static int counter = 0;
        return "P" + run + "x" + std::to_string(++counter);
    }

    static Transcript Journal() { return SimControl::JournalCommands(); }
    // note is printed beside a failing comparison, naming the pass or the file name that produced
    // the transcript.
    static void ExpectJournal(const Transcript& expected, const std::string& note = std::string())
    {
        EXPECT_EQ(Journal(), expected) << note;
    }
    // Clears the commands recorded so far, so the next ExpectJournal compares only the following
    // pass.
    static void ClearJournal() { hssim::ModemEngine().ClearJournal(); }
};

// ---------------------------------------------------------------------------------------------
// Body SAR and TAS: one description of both families, run for both classes of each.

enum class Family { Dpr, Tas };

// One writer class under test: its family, whether it is the _470 class, and the class name used
// for the instance name and the log tag.
struct Variant {
    Family family;
    bool v470;
    const char* name;
};

const Variant kVariants[] = {
    {Family::Dpr, false, "CDprSarCfg"},
    {Family::Dpr, true, "CDprSarCfg_470"},
    {Family::Tas, false, "CTasSarCfg"},
    {Family::Tas, true, "CTasSarCfg_470"},
};

struct SarCommands {
    // en, p0, p1 and query make up the read sequence; write is the band command prefix; cfgQuery
    // stays empty for body SAR; section is the one the class reads and otherSection the other
    // class's; stateKey prefixes the modem store keys.
    std::string en, p0, p1, query, write, cfgQuery, fileName, section, otherSection, stateKey;
};

SarCommands CommandsOf(const Variant& v)
{
    if (v.family == Family::Dpr) {
        // Body SAR's band command carries a space before "=" ("AT+BODYSAR =") while TAS's does
        // not; the 450 and 470 classes of a family share commands and file name and differ only in
        // the section they read.
        return {"AT+BODYSAREN=1\r\n", "AT+BODYSARPROFILE=0\r\n", "AT+BODYSARPROFILE=1\r\n", "AT+BODYSAR?\r\n",
                "AT+BODYSAR =", "", "SAR_DPR_PV.ini",
                v.v470 ? "R470_DPR_DOUBLE_TABLE_PARAM" : "R450_DPR_DOUBLE_TABLE_PARAM",
                v.v470 ? "R450_DPR_DOUBLE_TABLE_PARAM" : "R470_DPR_DOUBLE_TABLE_PARAM", "dpr"};
    }
    return {"AT+GTTASEN=1\r\n", "AT+GTTASPROFILE=0\r\n", "AT+GTTASPROFILE=1\r\n", "AT+GTTAS?\r\n",
            "AT+GTTAS=", "AT+GTTASCFG?\r\n", "SAR_TAS_PV.ini",
            v.v470 ? "R470_TAS_DOUBLE_TABLE_PARAM" : "R450_TAS_DOUBLE_TABLE_PARAM",
            v.v470 ? "R450_TAS_DOUBLE_TABLE_PARAM" : "R470_TAS_DOUBLE_TABLE_PARAM", "tas"};
}

// The table of the cases: table 0 3G B1=10 B5=12, table 0 4G B66=7, table 1 4G B3=4 B41=5. The
// other class's section holds an entry that must never be sent.
const char kBands[] =
    "T0_WCDMA_B5=12\r\nT0_WCDMA_B1=10\r\nT0_LTE_B66=7\r\nT1_LTE_B3=4\r\nT1_LTE_B41=5\r\nt1_lte_b1=1\r\n";
// Band groups as the writers format them: group 1 for 3G, as the writers' "3G-need set cmd=1,..."
// log lines show, then value and mask pairs, the mask having bit band−1 set: B1 gives 0x1, B5
// gives 0x10.
const std::string kCmd03G = "1,10,\"0x1\",12,\"0x10\"";
// Group 2 for 4G; B66 sets bit 65, i.e. 2^65, written as 0x2 followed by sixteen zeros.
const std::string kCmd04G = "2,7,\"0x20000000000000000\"";
// Table 1's 4G group: B41 sets bit 40 (0x10000000000) and B3 bit 2 (0x4), with B41's pair first;
// the lowercase t1_lte_b1 line of kBands shows up in no expected command.
const std::string kCmd14G = "2,5,\"0x10000000000\",4,\"0x4\"";

// The modem store as the writers leave it after sending kBands (prefix, profile, group and mask
// mapped to the value), so a pass over kBands finds every group equal and sends nothing.
Kv InSyncState(const std::string& key)
{
    return {{key + ".p0.1.0x1", "10"},
            {key + ".p0.1.0x10", "12"},
            {key + ".p0.2.0x20000000000000000", "7"},
            {key + ".p1.2.0x10000000000", "5"},
            {key + ".p1.2.0x4", "4"}};
}

class SarWriterCase : public ModemCase, public ::testing::WithParamInterface<Variant> {
protected:
    // Filled from GetParam() when the fixture is built, which gtest allows for value-parameterised
    // fixtures; tag reads e.g. "[Info][CTasSarCfg_470]".
    SarCommands c = CommandsOf(GetParam());
    bool v470 = GetParam().v470;
    bool tas = GetParam().family == Family::Tas;
    std::string tag = std::string("[Info][") + GetParam().name + "]";

    // Writes the table file for product: the class's band section, the other class's section with
    // a trap entry, and, for TAS, the parameter lines (in "R470_TAS_DOUBLE_TABLE_PARAM").
    void WriteTables(const std::string& product, const std::string& bands, const std::string& tasParams = "")
    {
        // The other class's section comes first with a trap entry, B8=99; no expected command
        // carries it, so reading the wrong section would show in the transcript.
        std::string text = "[" + c.otherSection + "]\r\nT0_WCDMA_B8=99\r\n";
        // TAS parameters go only into the R470 section: for CTasSarCfg_470 that is its own band
        // section, for CTasSarCfg the other one, from which TasParamCase shows the 450 class still
        // reads its parameters.
        if (tas && c.otherSection == "R470_TAS_DOUBLE_TABLE_PARAM") text += tasParams;
        text += "[" + c.section + "]\r\n" + bands;
        if (tas && c.section == "R470_TAS_DOUBLE_TABLE_PARAM") text += tasParams;
        // File name "<product>_SAR_DPR_PV.ini" or "<product>_SAR_TAS_PV.ini", without a country
        // code; cases that pass an mcc write their own file.
        WriteFile(product + "_" + c.fileName, text);
    }

    int RunPass(const std::string& mcc, const std::string& product)
    {
        // Builds a fresh writer for each pass and returns its code; the cases expect 0 after a set
        // sequence or a failed query, 5 when nothing followed the query and 4 when a set command
        // kept failing; −1 is reached only by a family outside the switch.
        switch (GetParam().family) {
        case Family::Dpr:
            if (v470) {
                CDprSarCfg_470 cfg(mcc, product);
                return cfg.SetBodySar();
            } else {
                CDprSarCfg cfg(mcc, product);
                return cfg.SetBodySar();
            }
        case Family::Tas:
            if (v470) {
                CTasSarCfg_470 cfg(mcc, product);
                return cfg.SetTasSar();
            } else {
                CTasSarCfg cfg(mcc, product);
                return cfg.SetTasSar();
            }
        }
        return -1;
    }

    Transcript Query() const
    {
        // The read sequence that starts every pass: enable, profile 0 and its query, profile 1 and
        // its query, then for TAS the configuration query.
        Transcript t{c.en, c.p0, c.query, c.p1, c.query};
        if (tas) t.push_back(c.cfgQuery);
        return t;
    }
    // E.g. Write(kCmd04G) for body SAR gives "AT+BODYSAR =2,7,\"0x20000000000000000\"\r\n".
    std::string Write(const std::string& band) const { return c.write + band + "\r\n"; }
};

TEST_P(SarWriterCase, NoFileQueriesAndSendsNothing)
{
    // Without a table file the pass still runs the whole query and returns 5; the TAS classes log
    // only the missing value, the body SAR classes also the failed section read.
    EXPECT_EQ(RunPass("", NewProduct()), 5);
    ExpectJournal(Query());
    if (tas) {
        EXPECT_TRUE(LogHas(tag + "###No Tas Value###."));
    } else {
        EXPECT_TRUE(LogHas(tag + "GetKeyAndValueFromSection Error."));
        EXPECT_TRUE(LogHas(tag + "###No DPR Value###."));
    }
}

TEST_P(SarWriterCase, AlreadyInSyncSendsNothing)
{
    const std::string product = NewProduct();
    WriteTables(product, kBands);
    // Seeding exactly the kBands values makes every group compare equal, so only the query goes
    // out.
    SeedModem(InSyncState(c.stateKey));
    EXPECT_EQ(RunPass("", product), 5);
    ExpectJournal(Query());
}

TEST_P(SarWriterCase, OneGroupDiffersSendsThatGroupWhole)
{
    const std::string product = NewProduct();
    WriteTables(product, kBands);
    Kv state = InSyncState(c.stateKey);
    // One value of table 1's 4G group differs, yet the group is resent whole, B41 and B3 alike;
    // profile 0 is selected though nothing follows it, and the simulator then stores the new
    // value.
    state[c.stateKey + ".p1.2.0x4"] = "3";
    SeedModem(state);
    EXPECT_EQ(RunPass("", product), 0);
    ExpectJournal(Query() + Transcript{c.en, c.p0, c.p1, Write(kCmd14G)});
    EXPECT_EQ(ModemState()[c.stateKey + ".p1.2.0x4"], "4");
}

TEST_P(SarWriterCase, EmptyModemGetsEveryGroupAndTheSecondPassOnlyQueries)
{
    const std::string product = NewProduct();
    WriteTables(product, kBands);
    // The full set sequence: enable, profile 0, both table 0 groups, profile 1, table 1's group.
    const Transcript set{c.en, c.p0, Write(kCmd03G), Write(kCmd04G), c.p1, Write(kCmd14G)};
    EXPECT_EQ(RunPass("", product), 0);
    ExpectJournal(Query() + set);
    // Only the journal is cleared; the modem store keeps what the first pass wrote, so the second
    // pass finds everything equal and returns 5.
    ClearJournal();
    EXPECT_EQ(RunPass("", product), 5);
    ExpectJournal(Query());
}

// Another user of the modem's channel that waits for the OEM lock while the writer selects profile
// 0 (in the query, and again in the set sequence) sends before or after each of the writer's
// sequences, never between a profile select and the commands that depend on it.
TEST_P(SarWriterCase, AnotherChannelUserNeverSendsInsideASequence)
{
    const std::string product = NewProduct();
    WriteTables(product, kBands);
    const Transcript set{c.en, c.p0, Write(kCmd03G), Write(kCmd04G), c.p1, Write(kCmd14G)};
    const std::string stranger = "AT+STRANGER\r\n";
    // Every profile 0 select takes long enough for the stranger to be waiting for the lock.
    ASSERT_TRUE(SimControl::Delay(c.p0, 500));
    int result = -1;
    {
        // One stranger is tied to the first profile 0 select, in the query, the other to the
        // second, in the set sequence.
        sarcfgtest::LockStranger inQuery(c.p0, 1, stranger);
        sarcfgtest::LockStranger inSet(c.p0, 2, stranger);
        result = RunPass("", product);
        // Both strangers are finished before their codes are read, and the block ends before the
        // journal is checked.
        inQuery.Finish();
        inSet.Finish();
        EXPECT_EQ(0, inQuery.Code());
        EXPECT_EQ(0, inSet.Code());
    }
    EXPECT_EQ(0, result);
    const Transcript journal = Journal();
    const size_t query = Query().size();
    // The boundaries passed are the index right after the query (5 for body SAR, 6 for TAS) and
    // the index right after the set sequence.
    EXPECT_TRUE(sarcfgtest::StrangersOnlyAtBoundaries(journal, Query() + set, stranger, {query, query + set.size()}))
        << ::testing::PrintToString(journal);
}

TEST_P(SarWriterCase, MccAndProductNameTheFileAndALessSpecificFileIsNotRead)
{
    const std::string product = NewProduct();
    // The product-only file exists, but the pass with country code 310 reads nothing from it and
    // returns 5.
    WriteTables(product, kBands);  // the product-only file: a trap for a pass with a country code
    EXPECT_EQ(RunPass("310", product), 5);
    ExpectJournal(Query());
    ClearJournal();

    // The country file holds only T1_WCDMA_B2=6, sent as group 1, value 6, mask 0x2, after a
    // profile 0 select with nothing behind it.
    WriteFile(product + "_310_" + c.fileName, "[" + c.section + "]\r\nT1_WCDMA_B2=6\r\n");
    EXPECT_EQ(RunPass("310", product), 0);
    ExpectJournal(Query() + Transcript{c.en, c.p0, c.p1, Write("1,6,\"0x2\"")});
    // Only the _470 classes log the table file path, so the check expects true exactly when v470.
    EXPECT_EQ(LogHas("[Info][CAntCfg_470]CfgFilePath strCfgFilePath=" + ProgramFolder() + product + "_310_" +
                     c.fileName + "."),
              v470);
}

TEST_P(SarWriterCase, RefusedFileNamesReadNothing)
{
    const std::string product = NewProduct();
    WriteTables(product, kBands);
    // A parent step, a backslash inside the product and a drive prefix: each returns 5 after the
    // query alone, though a file for the plain product exists.
    for (const std::string& bad : {std::string("..\\") + product, product + "\\x", std::string("C:") + product}) {
        ClearJournal();
        EXPECT_EQ(RunPass("", bad), 5) << bad;
        ExpectJournal(Query(), bad);
    }
    EXPECT_TRUE(LogHas(tag + "CfgFilePath refused, product=..\\" + product));
    ClearJournal();
    // A 300-character country code makes the path too long; the pass is refused the same way, with
    // its own log line.
    EXPECT_EQ(RunPass(std::string(300, '1'), product), 5);
    ExpectJournal(Query());
    EXPECT_TRUE(LogHas(tag + "CfgFilePath refused, path too long: "));
}

TEST_P(SarWriterCase, EnableFailsInTheQuery)
{
    const std::string product = NewProduct();
    WriteTables(product, kBands);
    FailAttempts(c.en, 1, 5);
    const int code = RunPass("", product);
    // Five failed enable attempts end the query and both classes return 0, but the _470 class
    // stops there while the 450 class runs its set sequence as if no table were read, sending
    // every group.
    if (v470) {
        EXPECT_EQ(code, 0);
        ExpectJournal(Times(c.en, 5));
    } else {
        EXPECT_EQ(code, 0);
        ExpectJournal(Times(c.en, 5) + Transcript{c.en, c.p0, Write(kCmd03G), Write(kCmd04G), c.p1,
                                                          Write(kCmd14G)});
    }
}

TEST_P(SarWriterCase, ProfileFailsInTheQueryLeavingThatTableUnread)
{
    const std::string product = NewProduct();
    WriteTables(product, kBands);
    SeedModem(InSyncState(c.stateKey));
    // The modem holds every value, yet with table 0 unread the set sequence resends table 0's
    // groups; table 1 was read and is in sync, so only profile 1 follows.
    FailAttempts(c.p0, 1, 5);
    EXPECT_EQ(RunPass("", product), 0);
    Transcript query = Transcript{c.en} + Times(c.p0, 5) + Transcript{c.p1, c.query};
    if (tas) query.push_back(c.cfgQuery);
    ExpectJournal(query + Transcript{c.en, c.p0, Write(kCmd03G), Write(kCmd04G), c.p1});
}

TEST_P(SarWriterCase, Table0ReadFails)
{
    const std::string product = NewProduct();
    WriteTables(product, kBands);
    SeedModem(InSyncState(c.stateKey));
    // Five failed table 0 queries: the _470 class ends the pass there, while the 450 class reads
    // table 1 and then resends table 0's groups.
    FailAttempts(c.query, 1, 5);
    EXPECT_EQ(RunPass("", product), 0);
    const Transcript failed = Transcript{c.en, c.p0} + Times(c.query, 5);
    if (v470) {
        ExpectJournal(failed);
    } else {
        Transcript t = failed + Transcript{c.p1, c.query};
        if (tas) t.push_back(c.cfgQuery);
        ExpectJournal(t + Transcript{c.en, c.p0, Write(kCmd03G), Write(kCmd04G), c.p1});
    }
}

TEST_P(SarWriterCase, Table1ReadFails)
{
    const std::string product = NewProduct();
    WriteTables(product, kBands);
    SeedModem(InSyncState(c.stateKey));
    // Attempt 1 of the query command is table 0's, so failing from attempt 2 hits table 1's read:
    // the _470 class ends after five tries, the 450 class sends table 1's group only.
    FailAttempts(c.query, 2, 5);
    EXPECT_EQ(RunPass("", product), 0);
    const Transcript failed = Transcript{c.en, c.p0, c.query, c.p1} + Times(c.query, 5);
    if (v470) {
        ExpectJournal(failed);
    } else {
        Transcript t = failed;
        if (tas) t.push_back(c.cfgQuery);
        ExpectJournal(t + Transcript{c.en, c.p0, c.p1, Write(kCmd14G)});
    }
}

TEST_P(SarWriterCase, SetFailsAtTheProfileCommand)
{
    const std::string product = NewProduct();
    WriteTables(product, kBands);
    // The set sequence fails at its profile 1 select after five tries, the pass returns 4 and
    // table 1's group never goes out.
    FailAttempts(c.p1, 2, 0);  // the query's select works, every later one fails
    EXPECT_EQ(RunPass("", product), 4);
    ExpectJournal(Query() + Transcript{c.en, c.p0, Write(kCmd03G), Write(kCmd04G)} + Times(c.p1, 5));
}

TEST_P(SarWriterCase, SetFailsAtABandCommand)
{
    const std::string product = NewProduct();
    WriteTables(product, kBands);
    // Every attempt of table 0's 4G group fails; after five tries the pass returns 4 without
    // profile 1 or table 1.
    FailAttempts(Write(kCmd04G), 1, 0);
    EXPECT_EQ(RunPass("", product), 4);
    ExpectJournal(Query() + Transcript{c.en, c.p0, Write(kCmd03G)} + Times(Write(kCmd04G), 5));
}

TEST_P(SarWriterCase, ValuesThatBreakACommandAreLeftOut)
{
    const std::string product = NewProduct();
    // A comma would make one band value two fields of the band command.
    WriteTables(product, "T0_WCDMA_B1=1\x05X\r\nT0_WCDMA_B2=3\"\r\nT0_WCDMA_B4=4;AT+CFUN=0\r\nT0_WCDMA_B5=12\r\n"
                         "T0_WCDMA_B8=10,20\r\n");
    // Values with a control byte, a quote, a semicolon with a second command, or a comma are each
    // left out; only B5=12 is sent, as group 1 with mask 0x10, and profile 1 is still selected
    // with nothing behind it.
    EXPECT_EQ(RunPass("", product), 0);
    ExpectJournal(Query() + Transcript{c.en, c.p0, Write("1,12,\"0x10\""), c.p1});
    EXPECT_TRUE(LogHas(tag + "T0_WCDMA_B1 skipped: value not allowed in an AT command."));
    EXPECT_TRUE(LogHas(tag + "T0_WCDMA_B2 skipped: value not allowed in an AT command."));
    EXPECT_TRUE(LogHas(tag + "T0_WCDMA_B8 skipped: value not allowed in an AT command."));
}

TEST_P(SarWriterCase, Profile1FailsInTheQueryLeavingThatTableUnread)
{
    const std::string product = NewProduct();
    WriteTables(product, kBands);
    SeedModem(InSyncState(c.stateKey));
    // Failing profile 1's select in the query leaves table 1 unread, so its group is resent though
    // the modem is in sync; table 0 was read and needs nothing.
    FailAttempts(c.p1, 1, 5);
    EXPECT_EQ(RunPass("", product), 0);
    Transcript query = Transcript{c.en, c.p0, c.query} + Times(c.p1, 5);
    if (tas) query.push_back(c.cfgQuery);
    ExpectJournal(query + Transcript{c.en, c.p0, c.p1, Write(kCmd14G)});
}

// Every line of a pass that sends every group, as the class writes it. The texts are those of
// the unsuffixed classes; a _470 class writes them with its own tag in place of both tags, and
// logs the path of a table file named after the product (the TAS class for each of its readers).
TEST_P(SarWriterCase, LogLinesOfAPassThatSendsEveryGroup)
{
    const std::string product = NewProduct();
    WriteTables(product, kBands);
    EXPECT_EQ(RunPass("", product), 0);

    // Expected Info records in order for a pass over an empty modem; the CTasSarCfg lines mix the
    // [CTasSarCfg] and [CDprSarCfg] tags.
    std::vector<std::string> expected;
    if (tas) {
        expected = {
            "[Info][CTasSarCfg]QueryTasSarValue enter.",
            "[Info][CTasSarCfg]QueryTasSarValue done.",
            "[Info][CTasSarCfg]SetTasSar enter.",
            "[Info][CTasSarCfg]GetTasSarValue enter.",
            "[Info][CDprSarCfg]m_strTasBandValueFromModemTable0-3G-need set cmd=1,10,\"0x1\".",
            "[Info][CDprSarCfg]m_strTasBandValueFromModemTable0-3G-need set cmd=1,12,\"0x10\".",
            "[Info][CDprSarCfg]m_strTasBandValueFromModemTable0-4G-need set cmd=2,7,\"0x20000000000000000\".",
            "[Info][CDprSarCfg]m_strTasBandValueFromModemTable1-4G-need set cmd=2,5,\"0x10000000000\".",
            "[Info][CDprSarCfg]m_strTasBandValueFromModemTable1-4G-need set cmd=2,4,\"0x4\".",
            "[Info][CTasSarCfg]m_strTasTable13GBandCmd do not need set cmd.",
            "[Info][CTasSarCfg]GetTasSarValue done.",
            "[Info][CTasSarCfg]Table-GTTASEN-Cmd=AT+GTTASEN=1.",
            "[Info][CTasSarCfg]Table0-GTTASPROFILE-Cmd=AT+GTTASPROFILE=0.",
            "[Info][CTasSarCfg]Table0-m_strTasTable03GBandCmd-Cmd=AT+GTTAS=1,10,\"0x1\",12,\"0x10\".",
            "[Info][CTasSarCfg]Table0-m_strTasTable04GBandCmd-Cmd=AT+GTTAS=2,7,\"0x20000000000000000\".",
            "[Info][CTasSarCfg]Table1-GTTASPROFILE-Cmd=AT+GTTASPROFILE=1.",
            "[Info][CTasSarCfg]Table1-m_strTasTable14GBandCmd-Cmd=AT+GTTAS=2,5,\"0x10000000000\",4,\"0x4\".",
            "[Info][CTasSarCfg]Table1-m_strTasConfigCmd-No value.",
        };
    } else {
        expected = {
            "[Info][CDprSarCfg]QueryBodySarValue enter.",
            "[Info][CDprSarCfg]QueryBodySarValue done.",
            "[Info][CDprSarCfg]SetBodySar enter.",
            "[Info][CDprSarCfg]GetBodySarValue enter.",
            "[Info][CDprSarCfg]m_strDprBandValueFromModemTable0-3G-need set cmd=1,10,\"0x1\".",
            "[Info][CDprSarCfg]m_strDprBandValueFromModemTable0-3G-need set cmd=1,12,\"0x10\".",
            "[Info][CDprSarCfg]m_strDprBandValueFromModemTable0-4G-need set cmd=2,7,\"0x20000000000000000\".",
            "[Info][CDprSarCfg]m_strDprBandValueFromModemTable1-4G-need set cmd=2,5,\"0x10000000000\".",
            "[Info][CDprSarCfg]m_strDprBandValueFromModemTable1-4G-need set cmd=2,4,\"0x4\".",
            "[Info][CDprSarCfg]m_strDprTable13GBandCmd do not need set cmd.",
            "[Info][CDprSarCfg]GetBodySarValue done.",
            "[Info][CDprSarCfg]Table-BODYSAREN-Cmd=AT+BODYSAREN=1.",
            "[Info][CDprSarCfg]Table0-BODYSARPROFILE0-Cmd=AT+BODYSARPROFILE=0.",
            "[Info][CDprSarCfg]Table0-m_strDprTable03GBandCmd-Cmd=AT+BODYSAR =1,10,\"0x1\",12,\"0x10\".",
            "[Info][CDprSarCfg]Table0-m_strDprTable04GBandCmd-Cmd=AT+BODYSAR =2,7,\"0x20000000000000000\".",
            "[Info][CDprSarCfg]Table1-BODYSARPROFILE1-Cmd=AT+BODYSARPROFILE=1.",
            "[Info][CDprSarCfg]Table1-m_strDprTable14GBandCmd-Cmd=AT+BODYSAR =2,5,\"0x10000000000\",4,\"0x4\".",
            "[Info][CDprSarCfg]SetBodySar done.",
        };
    }
    if (v470) {
        for (std::string& line : expected) {
            // Both tags are swapped because TAS lines carry both; e.g.
            // "[Info][CDprSarCfg]m_strTasBand..." becomes "[Info][CTasSarCfg_470]m_strTasBand..."
            // for CTasSarCfg_470.
            for (const std::string old : {"[Info][CDprSarCfg]", "[Info][CTasSarCfg]"}) {
                if (line.compare(0, old.size(), old) == 0) line = tag + line.substr(old.size());
            }
        }
        const std::string pathLine =
            "[Info][CAntCfg_470]CfgFilePath strCfgFilePath=" + ProgramFolder() + product + "_" + c.fileName + ".";
        // The path line goes in at index 2, after the query's done line, once for body SAR and
        // twice for TAS, one per reader.
        expected.insert(expected.begin() + 2, tas ? 2 : 1, pathLine);
    }
    EXPECT_EQ(InfoRecords(), expected);
}

// The query's and the set sequence's failure lines, one pass each.
TEST_P(SarWriterCase, LogLinesOfFailures)
{
    const std::string product = NewProduct();
    WriteTables(product, kBands);
    const std::string t = tag;
    const std::string query = tas ? "QueryTasSarValue" : "QueryBodySarValue";
    // The table 0 failure line names QueryBodySarValue for both body SAR classes and for
    // CTasSarCfg, and QueryTasSarValue only for CTasSarCfg_470.
    const std::string table0Fail = tas ? (v470 ? t + "QueryTasSarValue-AT_BODYSAR_QR_CMD-table0 fail."
                                               : t + "QueryBodySarValue-AT_BODYSAR_QR_CMD-table0 fail.")
                                       : t + "QueryBodySarValue-AT_BODYSAR_QR_CMD-table0 fail.";
    const std::string table1Fail =
        tas ? t + "QueryTasSarValue-AT_GTTAS_QR_CMD-table1 fail." : t + "QueryBodySarValue-AT_BODYSAR_QR_CMD-table1 fail.";
    struct Case {
        std::string command;
        unsigned first;
        std::string line;
    };
    // With first 2 the enable and profile failures land in the set sequence, as attempt 1 of each
    // belongs to the query; the query command with first 2 is table 1's read.
    std::vector<Case> cases = {
        {c.en, 1, t + query + "-BODYSAREN fail."},
        {c.query, 1, table0Fail},
        {c.query, 2, table1Fail},
        {c.en, 2, t + (tas ? "Table-GTTASEN-Cmd=AT+GTTASEN=1, retValue=4." : "Table-BODYSAREN-Cmd=AT+BODYSAREN=1, retValue=4.")},
        {c.p0, 2, t + (tas ? "Table0-GTTASPROFILE-retValue=4." : "Table0-BODYSARPROFILE-retValue=4.")},
        {c.p1, 2, t + (tas ? "Table1-GTTASPROFILE-retValue=4." : "Table1-BODYSARPROFILE-retValue=4.")},
        {Write(kCmd03G), 1, t + (tas ? "TasTable03GBandCmd set fail!" : "DprTable03GBandCmd set fail!")},
        {Write(kCmd04G), 1, t + (tas ? "TasTable04GBandCmd set fail!" : "DprTable04GBandCmd set fail!")},
        {Write(kCmd14G), 1, t + (tas ? "TasTable14GBandCmd set fail!" : "DprTable14GBandCmd set fail!")},
    };
    if (tas) cases.push_back({c.cfgQuery, 1, t + "QueryTasSarValue-AT_GTTASCFG_QR_CMD fail."});
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.command + " from attempt " + std::to_string(tc.first));
        // Each case resets the simulator and deletes the log, so its check sees only this pass;
        // the table file written once above serves every case.
        ASSERT_TRUE(SimControl::Reset());
        DeleteFileA((ProgramFolder() + "Hostsync.log").c_str());
        FailAttempts(tc.command, tc.first, 5);
        RunPass("", product);
        const std::vector<std::string> lines = InfoRecords();
        // Only the line's presence is checked, not its order or the pass's return code.
        EXPECT_NE(std::find(lines.begin(), lines.end(), tc.line), lines.end());
    }
}

// Each instance is named after its class, and that name also reaches the state folder chosen in
// SetUp.
INSTANTIATE_TEST_SUITE_P(Writers, SarWriterCase, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// TAS parameters.

class TasParamCase : public ModemCase, public ::testing::WithParamInterface<bool> {
protected:
    int RunPass(const std::string& product)
    {
        // true runs CTasSarCfg_470, false CTasSarCfg.
        if (GetParam()) {
            CTasSarCfg_470 cfg("", product);
            return cfg.SetTasSar();
        }
        CTasSarCfg cfg("", product);
        return cfg.SetTasSar();
    }
    static Transcript Query()
    {
        return {"AT+GTTASEN=1\r\n", "AT+GTTASPROFILE=0\r\n", "AT+GTTAS?\r\n", "AT+GTTASPROFILE=1\r\n",
                "AT+GTTAS?\r\n", "AT+GTTASCFG?\r\n"};
    }
    // The band section each class reads; both classes take their parameters from
    // R470_TAS_DOUBLE_TABLE_PARAM.
    const char* BandSection() const { return GetParam() ? "R470_TAS_DOUBLE_TABLE_PARAM" : "R450_TAS_DOUBLE_TABLE_PARAM"; }
};

// Sent in this order as "23,4,5,6": DPR_OFF_OFFSET, DPR_ON_OFFSET, TAS_CHECK_PERIOD,
// TAS_ROLL_PERIOD.
const char kParams[] = "DPR_OFF_OFFSET=23\r\nDPR_ON_OFFSET=4\r\nTAS_CHECK_PERIOD=5\r\nTAS_ROLL_PERIOD=6\r\n";

TEST_P(TasParamCase, ParametersAreSentEveryPass)
{
    const std::string product = NewProduct();
    WriteFile(product + "_SAR_TAS_PV.ini", std::string("[R470_TAS_DOUBLE_TABLE_PARAM]\r\n") + kParams);
    const Transcript set{"AT+GTTASEN=1\r\n", "AT+GTTASPROFILE=0\r\n", "AT+GTTASPROFILE=1\r\n",
                         "AT+GTTASCFG=23,4,5,6\r\n"};
    // Both passes expect the same sequence, so the parameter command goes out again even after the
    // first pass sent it.
    for (int pass = 0; pass < 2; ++pass) {
        ClearJournal();
        EXPECT_EQ(RunPass(product), 0);
        ExpectJournal(Query() + set, "pass " + std::to_string(pass));
    }
    EXPECT_EQ(ModemState()["tas.cfg"], "23,4,5,6");
}

TEST_P(TasParamCase, MissingOrRefusedParameterSendsNoParameterCommand)
{
    // Missing TAS_ROLL_PERIOD, missing DPR_ON_OFFSET, a semicolon and a comma: each leaves out the
    // parameter command, while the band entry (group 1, value 9, mask 0x1) is still sent.
    for (const char* params : {"DPR_OFF_OFFSET=1\r\nDPR_ON_OFFSET=2\r\nTAS_CHECK_PERIOD=3\r\n",
                               "DPR_OFF_OFFSET=1\r\nTAS_CHECK_PERIOD=3\r\nTAS_ROLL_PERIOD=4\r\n",
                               "DPR_OFF_OFFSET=1\r\nDPR_ON_OFFSET=2;AT+X\r\nTAS_CHECK_PERIOD=3\r\nTAS_ROLL_PERIOD=4\r\n",
                               "DPR_OFF_OFFSET=1\r\nDPR_ON_OFFSET=2,7\r\nTAS_CHECK_PERIOD=3\r\nTAS_ROLL_PERIOD=4\r\n"}) {
        SCOPED_TRACE(params);
        const std::string product = NewProduct();
        std::string text = std::string("[") + BandSection() + "]\r\nT1_WCDMA_B1=9\r\n";
        // For the 470 class the parameters share its band section; the 450 class gets them in a
        // separate R470 section.
        if (GetParam()) {
            text += params;
        } else {
            text += std::string("[R470_TAS_DOUBLE_TABLE_PARAM]\r\n") + params;
        }
        WriteFile(product + "_SAR_TAS_PV.ini", text);
        // Emptying the modem makes the band entry differ on every iteration.
        SeedModem({});
        ClearJournal();
        EXPECT_EQ(RunPass(product), 0);
        ExpectJournal(Query() + Transcript{"AT+GTTASEN=1\r\n", "AT+GTTASPROFILE=0\r\n",
                                                  "AT+GTTASPROFILE=1\r\n", "AT+GTTAS=1,9,\"0x1\"\r\n"});
    }
}

TEST_P(TasParamCase, ParameterQueryFails)
{
    const std::string product = NewProduct();
    WriteFile(product + "_SAR_TAS_PV.ini", std::string("[R470_TAS_DOUBLE_TABLE_PARAM]\r\n") + kParams);
    FailAttempts("AT+GTTASCFG?\r\n", 1, 5);
    const Transcript query{"AT+GTTASEN=1\r\n", "AT+GTTASPROFILE=0\r\n", "AT+GTTAS?\r\n", "AT+GTTASPROFILE=1\r\n",
                           "AT+GTTAS?\r\n"};
    EXPECT_EQ(RunPass(product), 0);
    // Five failed configuration queries end the _470 pass with 0; the 450 class goes on and sends
    // the parameters.
    if (GetParam()) {
        ExpectJournal(query + Times("AT+GTTASCFG?\r\n", 5));
    } else {
        ExpectJournal(query + Times("AT+GTTASCFG?\r\n", 5) +
                                 Transcript{"AT+GTTASEN=1\r\n", "AT+GTTASPROFILE=0\r\n", "AT+GTTASPROFILE=1\r\n",
                                            "AT+GTTASCFG=23,4,5,6\r\n"});
    }
}

TEST_P(TasParamCase, ParameterCommandFails)
{
    const std::string product = NewProduct();
    WriteFile(product + "_SAR_TAS_PV.ini", std::string("[R470_TAS_DOUBLE_TABLE_PARAM]\r\n") + kParams);
    // Every attempt of the parameter command fails; after five tries the pass returns 4.
    FailAttempts("AT+GTTASCFG=23,4,5,6\r\n", 1, 0);
    EXPECT_EQ(RunPass(product), 4);
    ExpectJournal(Query() + Transcript{"AT+GTTASEN=1\r\n", "AT+GTTASPROFILE=0\r\n", "AT+GTTASPROFILE=1\r\n"} +
                             Times("AT+GTTASCFG=23,4,5,6\r\n", 5));
}

INSTANTIATE_TEST_SUITE_P(Writers, TasParamCase, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "CTasSarCfg_470" : "CTasSarCfg");
                         });

// ---------------------------------------------------------------------------------------------
// Antenna tuning.

class AntCase : public ModemCase, public ::testing::WithParamInterface<bool> {
protected:
    bool v470 = GetParam();

    // mcc defaults to empty; MccAndProductNameTheFile passes "310".
    int RunPass(const std::string& product, const std::string& mcc = "")
    {
        if (v470) {
            CAntCfg_470 cfg(mcc, product);
            return cfg.SetAntCfg();
        }
        CAntCfg cfg(mcc, product);
        return cfg.SetAntCfg();
    }

    static void WriteAnt(const std::string& product, const std::string& basic, const std::string& t0,
                         const std::string& t1)
    {
        // All three sections are written even when empty, so each case varies only their contents.
        WriteFile(product + "_AntConfigTable_PV.ini", "[ANT_BASIC_PARAM]\r\n" + basic + "[ANT_GPO_TABLE0_PARAM]\r\n" +
                                                          t0 + "[ANT_GPO_TABLE1_PARAM]\r\n" + t1);
    }

    // Each class's own key form: "B17" / "B17_0".
    std::string Key(const std::string& band, int n = 0) const
    {
        // E.g. Key("B17") is "B17_0" for CAntCfg_470 and "B17" for CAntCfg; Key("B1", 1) gives
        // "B1_1" for the 470 class.
        return v470 ? band + "_" + std::to_string(n) : band;
    }
};

const char kBasic[] = "ANT_ENABLE=1\r\nANT_CTRLMODE=2\r\nANT_TUNEMODE=3\r\n";
// The basic commands carry spaces around "=", unlike the SAR commands.
const Transcript kBasicCmds{"AT+GTANTTUNINGEN = 1\r\n", "AT+GTANTCTRLMODE = 2\r\n", "AT+GTANTTUNEMODE = 3\r\n"};
const std::string kGpoQuery = "AT+GTANTGPOCFG?\r\n";

TEST_P(AntCase, NoFileQueriesOnly)
{
    // With no table file only the GPO query goes out and the pass returns 5.
    EXPECT_EQ(RunPass(NewProduct()), 5);
    ExpectJournal(Transcript{kGpoQuery});
}

TEST_P(AntCase, EachEmptyBasicParameterEndsTheSequence)
{
    // sent counts the basic commands before the gap: a missing ANT_ENABLE sends none, a missing
    // ANT_CTRLMODE one, an empty ANT_TUNEMODE two.
    const struct {
        const char* basic;
        size_t sent;
    } cases[] = {
        {"ANT_CTRLMODE=2\r\nANT_TUNEMODE=3\r\n", 0},
        {"ANT_ENABLE=1\r\nANT_TUNEMODE=3\r\n", 1},
        {"ANT_ENABLE=1\r\nANT_CTRLMODE=2\r\nANT_TUNEMODE=\r\n", 2},
        {"ANT_ENABLE=1\r\nANT_CTRLMODE=2;AT+CFUN=0\r\nANT_TUNEMODE=3\r\n", 1},  // a refused value counts as empty
        {"ANT_ENABLE=1\r\nANT_CTRLMODE=2,5\r\nANT_TUNEMODE=3\r\n", 1},        // so does one of two fields
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.basic);
        const std::string product = NewProduct();
        WriteAnt(product, tc.basic, Key("B1") + "=7\r\n", "");
        SeedModem({});
        ClearJournal();
        // Stopping at a missing basic parameter returns 5 and sends no GPO table, though table 0
        // holds B1.
        EXPECT_EQ(RunPass(product), 5);
        ExpectJournal(Transcript{kGpoQuery} + Transcript(kBasicCmds.begin(), kBasicCmds.begin() + tc.sent));
    }
}

TEST_P(AntCase, BasicParametersOnly)
{
    const std::string product = NewProduct();
    WriteAnt(product, kBasic, "", "");
    // Basic parameters with empty GPO tables: all three are sent and the pass still returns 5.
    EXPECT_EQ(RunPass(product), 5);
    ExpectJournal(Transcript{kGpoQuery} + kBasicCmds);
}

TEST_P(AntCase, ConvergesAndTheSecondPassSendsOnlyTheBasicParameters)
{
    const std::string product = NewProduct();
    // Table 0: B1 pair(s); table 1: B17 and B28A. 470 table 0 starts at index 0, as its reply
    // marker expects.
    WriteAnt(product, kBasic, Key("B1") + "=7\r\n" + (v470 ? Key("B1", 1) + "=4\r\n" : ""),
             Key("B17") + "=5\r\n" + Key("B28A") + "=2\r\n");
    // Expected GPO lines for the entries above, in each class's own form; the 470 key indices B1_0
    // and B1_1 both land in table 0.
    const std::string t0 = v470 ? "0,0,7,1,4" : "0,0,0,27,7";
    const std::string t1 = v470 ? "1,20,5,34,2" : "1,0,0,33,2,8,5";
    EXPECT_EQ(RunPass(product), 0);
    ExpectJournal(Transcript{kGpoQuery} + kBasicCmds +
                             Transcript{"AT+GTANTGPOCFG = " + t0 + "\r\n", "AT+GTANTGPOCFG = " + t1 + "\r\n"});
    ClearJournal();
    const int second = RunPass(product);
    if (v470) {
        // Table 1 does not start at index 0, so its line never carries the marker
        // "+GTANTGPOCFG: 1,0," and the modem's table 1 text stays table 0's: it is sent again.
        EXPECT_EQ(second, 0);
        ExpectJournal(Transcript{kGpoQuery} + kBasicCmds + Transcript{"AT+GTANTGPOCFG = " + t1 + "\r\n"});
    } else {
        // The 450 class finds both tables in sync on the second pass and returns 5 after the basic
        // commands.
        EXPECT_EQ(second, 5);
        ExpectJournal(Transcript{kGpoQuery} + kBasicCmds);
    }
}

TEST_P(AntCase, InSyncWhenBothTablesStartAtIndexZero)
{
    const std::string product = NewProduct();
    WriteAnt(product, kBasic, Key("B1") + "=7\r\n", Key("B1") + "=8\r\n");
    // Both seeded tables start at index 0, so each class reads both from the reply and sends no
    // table.
    SeedModem({{"ant.gpo.0", v470 ? "0,0,7" : "0,0,0,27,7"}, {"ant.gpo.1", v470 ? "1,0,8" : "1,0,0,27,8"}});
    EXPECT_EQ(RunPass(product), 5);
    ExpectJournal(Transcript{kGpoQuery} + kBasicCmds);
}

TEST_P(AntCase, OneTableDiffers)
{
    const std::string product = NewProduct();
    WriteAnt(product, kBasic, Key("B1") + "=7\r\n", Key("B1") + "=8\r\n" + Key("B2") + "=9\r\n");
    // Table 1 differs only in B2's value, 1 stored against 9 in the file; the whole table 1 line
    // is resent and table 0 is not.
    SeedModem({{"ant.gpo.0", v470 ? "0,0,7" : "0,0,0,27,7"}, {"ant.gpo.1", v470 ? "1,0,8,2,1" : "1,0,0,25,1,27,8"}});
    EXPECT_EQ(RunPass(product), 0);
    ExpectJournal(Transcript{kGpoQuery} + kBasicCmds +
                             Transcript{std::string("AT+GTANTGPOCFG = ") + (v470 ? "1,0,8,2,9" : "1,0,0,25,9,27,8") + "\r\n"});
}

TEST_P(AntCase, QueryFails)
{
    const std::string product = NewProduct();
    WriteAnt(product, kBasic, Key("B1") + "=7\r\n", Key("B1") + "=8\r\n");
    FailAttempts(kGpoQuery, 1, 5);
    const int code = RunPass(product);
    // A failed GPO query returns 0 for both: the _470 class stops, the 450 class sends the basics
    // and both tables as if the modem held none.
    EXPECT_EQ(code, 0);
    if (v470) {
        ExpectJournal(Times(kGpoQuery, 5));
    } else {
        ExpectJournal(Times(kGpoQuery, 5) + kBasicCmds +
                                 Transcript{"AT+GTANTGPOCFG = 0,0,0,27,7\r\n", "AT+GTANTGPOCFG = 1,0,0,27,8\r\n"});
    }
}

TEST_P(AntCase, Table0SetFailsAndTable1IsNotSent)
{
    const std::string product = NewProduct();
    WriteAnt(product, kBasic, Key("B1") + "=7\r\n", Key("B1") + "=8\r\n");
    const std::string t0 = std::string("AT+GTANTGPOCFG = ") + (v470 ? "0,0,7" : "0,0,0,27,7") + "\r\n";
    // Table 0's line fails every attempt: 4 after five tries, and table 1 never goes out.
    FailAttempts(t0, 1, 0);
    EXPECT_EQ(RunPass(product), 4);
    ExpectJournal(Transcript{kGpoQuery} + kBasicCmds + Times(t0, 5));
}

TEST_P(AntCase, BasicParameterSetFails)
{
    const std::string product = NewProduct();
    WriteAnt(product, kBasic, Key("B1") + "=7\r\n", "");
    // ANT_CTRLMODE failing every attempt ends the pass with 4; ANT_TUNEMODE and the tables are not
    // sent.
    FailAttempts("AT+GTANTCTRLMODE = 2\r\n", 1, 0);
    EXPECT_EQ(RunPass(product), 4);
    ExpectJournal(Transcript{kGpoQuery, kBasicCmds[0]} + Times(kBasicCmds[1], 5));
}

TEST_P(AntCase, GpoValueThatBreaksACommandIsLeftOut)
{
    const std::string product = NewProduct();
    // B1's value with a quote and B3's with a comma are left out; B2's pair alone forms table 0's
    // line.
    WriteAnt(product, kBasic, Key("B1") + "=7\"\r\n" + Key("B2") + "=9\r\n" + Key("B3") + "=4,5\r\n", "");
    EXPECT_EQ(RunPass(product), 0);
    ExpectJournal(Transcript{kGpoQuery} + kBasicCmds +
                  Transcript{std::string("AT+GTANTGPOCFG = ") + (v470 ? "0,2,9" : "0,0,0,25,9") + "\r\n"});
    EXPECT_TRUE(LogHas(Key("B1") + " skipped: value not allowed in an AT command."));
    EXPECT_TRUE(LogHas(Key("B3") + " skipped: value not allowed in an AT command."));
}

TEST_P(AntCase, MccAndProductNameTheFile)
{
    const std::string product = NewProduct();
    // Only the product-only file exists; a pass with country code 310 reads nothing, returns 5 and
    // sends only the query.
    WriteAnt(product, kBasic, "", "");  // the product-only file must not be read
    EXPECT_EQ(RunPass(product, "310"), 5);
    ExpectJournal(Transcript{kGpoQuery});
}

// Every line of a pass, as CAntCfg writes it; CAntCfg_470 writes the same texts with its own tag,
// logs the path of a table file named after the product and one need-set line per table.
TEST_P(AntCase, LogLinesOfAPassThatSendsBothTables)
{
    const std::string product = NewProduct();
    WriteAnt(product, kBasic, Key("B1") + "=7\r\n", Key("B17") + "=5\r\n" + Key("B28A") + "=2\r\n");
    EXPECT_EQ(RunPass(product), 0);
    std::vector<std::string> expected = {
        "[Info][CAntCfg]QueryAntCfgValue enter.",
        "[Info][CAntCfg]QueryAntCfgValue done",
        "[Info][CAntCfg]SetAntCfg enter.",
        "[Info][CAntCfg]GetAntValue enter.",
    };
    // The 450 class logs a need-set line per differing pair, the 470 class one per table.
    const std::vector<std::string> needSet =
        v470 ? std::vector<std::string>{"[Info][CAntCfg]m_strANT_GPO_TABLE0BandCmd need set.",
                                        "[Info][CAntCfg]m_strANT_GPO_TABLE1BandCmd need set."}
             : std::vector<std::string>{"[Info][CAntCfg]m_strAntGPOT0ValueFromModem-need set cmd =,27,7.",
                                        "[Info][CAntCfg]m_strAntGPOT1ValueFromModem-need set cmd =,33,2,.",
                                        "[Info][CAntCfg]m_strAntGPOT1ValueFromModem-need set cmd =,8,5."};
    expected.insert(expected.end(), needSet.begin(), needSet.end());
    for (const char* line : {"[Info][CAntCfg]GetAntValue done.", "[Info][CAntCfg]SetANT_ENABLECmd enter.",
                             "[Info][CAntCfg]SetANT_ENABLECmd done.", "[Info][CAntCfg]Set_ANT_CTRLMODECmd enter.",
                             "[Info][CAntCfg]Set_ANT_CTRLMODECmd done.", "[Info][CAntCfg]Set_ANT_TUNEMODECmd enter.",
                             "[Info][CAntCfg]Set_ANT_TUNEMODECmd done.", "[Info][CAntCfg]SetAntBandCmd enter.",
                             "[Info][CAntCfg]SetAntBandCmd done.", "[Info][CAntCfg]SetAntCfg done."}) {
        expected.push_back(line);
    }
    if (v470) {
        // "[Info][CAntCfg]" is 15 characters, so replace(0, 15, ...) swaps exactly the tag on
        // every line.
        for (std::string& line : expected) line.replace(0, 15, "[Info][CAntCfg_470]");
        // The 470 path line comes first, before "QueryAntCfgValue enter.".
        expected.insert(expected.begin(), "[Info][CAntCfg_470]CfgFilePath strCfgFilePath=" + ProgramFolder() + product +
                                              "_AntConfigTable_PV.ini.");
    }
    EXPECT_EQ(InfoRecords(), expected);
}

TEST_P(AntCase, LogLinesOfAPassWithoutTableFile)
{
    const std::string product = NewProduct();
    EXPECT_EQ(RunPass(product), 5);
    const std::string t = v470 ? "[Info][CAntCfg_470]" : "[Info][CAntCfg]";
    std::vector<std::string> expected = {t + "QueryAntCfgValue enter.", t + "QueryAntCfgValue done",
                                         t + "SetAntCfg enter.", t + "GetAntValue enter."};
    // With no file the 470 class still logs its path line and both need-set lines before the
    // do-not-need-set lines.
    if (v470) {
        // "0," and "1," differ from the modem's empty table texts, and are then emptied.
        expected.insert(expected.begin(),
                        t + "CfgFilePath strCfgFilePath=" + ProgramFolder() + product + "_AntConfigTable_PV.ini.");
        expected.push_back(t + "m_strANT_GPO_TABLE0BandCmd need set.");
        expected.push_back(t + "m_strANT_GPO_TABLE1BandCmd need set.");
    }
    for (const std::string& line :
         {t + "m_strANT_GPO_TABLE0BandCmd do not need set cmd.", t + "m_strANT_GPO_TABLE1BandCmd do not need set cmd.",
          t + "GetAntValue done.", t + "SetANT_ENABLECmd enter.", std::string("[Info][SetAntCfg]###No Ant Band Value###.")}) {
        expected.push_back(line);
    }
    EXPECT_EQ(InfoRecords(), expected);
}

// The failure and nothing-to-send lines of the set sequence, one pass each.
TEST_P(AntCase, LogLinesOfFailuresAndEmptyParameters)
{
    const std::string t = v470 ? "[Info][CAntCfg_470]" : "[Info][CAntCfg]";
    // Each case's table 0 and table 1 lines in the class's own form, matching
    // Table0SetFailsAndTable1IsNotSent.
    const std::string t0 = std::string("AT+GTANTGPOCFG = ") + (v470 ? "0,0,7" : "0,0,0,27,7") + "\r\n";
    const std::string t1 = std::string("AT+GTANTGPOCFG = ") + (v470 ? "1,0,8" : "1,0,0,27,8") + "\r\n";
    const struct {
        const char* basic;
        std::string failing;
        std::string line;
    } cases[] = {
        {kBasic, kGpoQuery, v470 ? t + "QueryAntValue-AT_GTANTGPOCFG_QR fail."
                                 : t + "QueryBodySarValue-AT_BODYSAR_QR_CMD-table0 fail."},
        {kBasic, kBasicCmds[0], t + "m_strANT_GPO_TABLE0BandCmd set fail!"},
        {kBasic, kBasicCmds[1], t + "m_strAntGPO_AT_ANT_CTRLMODECmd set fail!"},
        {kBasic, kBasicCmds[2], t + "m_strAntGPO_AT_AT_ANT_TUNEMODECmd set fail!"},
        {kBasic, t0, t + "m_strANT_GPO_TABLE0BandCmd set fail!"},
        {kBasic, t1, t + "m_strANT_GPO_TABLE1BandCmd set fail!"},
        {"ANT_ENABLE=1\r\nANT_TUNEMODE=3\r\n", "", "[Info][SetAntCfg]###No m_strAntGPO_AT_ANT_CTRLMODECmd ###."},
        {"ANT_ENABLE=1\r\nANT_CTRLMODE=2\r\n", "", "[Info][SetAntCfg]###No m_strAntGPO_AT_AT_ANT_TUNEMODECmd ###."},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.failing + tc.line);
        ASSERT_TRUE(SimControl::Reset());
        DeleteFileA((ProgramFolder() + "Hostsync.log").c_str());
        const std::string product = NewProduct();
        WriteAnt(product, tc.basic, Key("B1") + "=7\r\n", Key("B1") + "=8\r\n");
        // An empty failing string injects nothing; those cases check the line logged for a missing
        // basic parameter.
        if (!tc.failing.empty()) FailAttempts(tc.failing, 1, 5);
        RunPass(product);
        const std::vector<std::string> lines = InfoRecords();
        EXPECT_NE(std::find(lines.begin(), lines.end(), tc.line), lines.end());
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, AntCase, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "CAntCfg_470" : "CAntCfg");
                         });

// A last pair whose value only begins the modem's value is not taken as present.
TEST_F(ModemCase, CAntCfgLastPairIsComparedWhole)
{
    // B13's pair ",9,1" is a prefix of the modem's last pair ",9,12"; the case expects it compared
    // whole, table 0 sent, and "…,9,1" left in the store.
    const std::string product = NewProduct();
    WriteFile(product + "_AntConfigTable_PV.ini",
              std::string("[ANT_BASIC_PARAM]\r\n") + kBasic + "[ANT_GPO_TABLE0_PARAM]\r\nB13=1\r\nB1=7\r\n");
    SeedModem({{"ant.gpo.0", "0,0,0,27,7,9,12"}});
    CAntCfg cfg("", product);
    EXPECT_EQ(cfg.SetAntCfg(), 0);
    ExpectJournal(Transcript{kGpoQuery} + kBasicCmds + Transcript{"AT+GTANTGPOCFG = 0,0,0,27,7,9,1\r\n"});
    EXPECT_EQ(ModemState()["ant.gpo.0"], "0,0,0,27,7,9,1");
    EXPECT_TRUE(LogHas("[Info][CAntCfg]m_strAntGPOT0ValueFromModem-need set cmd =,9,1."));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Values that fill a reader's buffer and log levels, across the families.

namespace {

// Records of the service log, without their time stamps and line ends.
std::vector<std::string> ServiceRecords()
{
    // Every record, whatever its level, so a level-0 run can be checked for lines that should not
    // appear.
    return hstest::LogRecords(hstest::ReadWholeFile(ProgramFolder() + "Hostsync.log"));
}

void SetLogLevel(const char* level)
{
    // Rewrites LOG_LV in the same nxconfig.ini that SetUpTestSuite created.
    WritePrivateProfileStringA("BASE_CONFIG", "LOG_LV", level, (ProgramFolder() + "nxconfig.ini").c_str());
}

} // namespace

// A TAS parameter or an antenna basic parameter that fills the 260-byte reader is refused as
// over-long (it may have been cut) with a level-0 line: the parameter counts as missing, the basic
// parameter as empty, and nothing cut is ever sent. One character less is sent whole.
TEST_F(ModemCase, ValuesThatFillTheReadBufferAreRefused)
{
    // 258 characters is the longest value sent whole; 259 plus its terminating byte fills the
    // 260-byte reader.
    const std::string longest(258, '4');
    for (const std::string& value : {std::string(5000, '4'), std::string(259, '4'), longest}) {
        SCOPED_TRACE(value.size());
        const bool refused = value.size() >= 259;

        ASSERT_TRUE(SimControl::Reset());
        DeleteFileA((ProgramFolder() + "Hostsync.log").c_str());
        std::string product = NewProduct();
        WriteFile(product + "_SAR_TAS_PV.ini", "[R470_TAS_DOUBLE_TABLE_PARAM]\r\nDPR_OFF_OFFSET=2\r\nDPR_ON_OFFSET=3\r\n"
                                               "TAS_CHECK_PERIOD=" + value + "\r\nTAS_ROLL_PERIOD=1000\r\n");
        {
            CTasSarCfg_470 tas("", product);
            // A refused TAS_CHECK_PERIOD counts as missing, so no parameter command goes out, and
            // with no band entries the pass returns 5.
            EXPECT_EQ(tas.SetTasSar(), refused ? 5 : 0);
        }
        Transcript expected{"AT+GTTASEN=1\r\n", "AT+GTTASPROFILE=0\r\n", "AT+GTTAS?\r\n", "AT+GTTASPROFILE=1\r\n",
                            "AT+GTTAS?\r\n", "AT+GTTASCFG?\r\n"};
        if (!refused) {
            expected = expected + Transcript{"AT+GTTASEN=1\r\n", "AT+GTTASPROFILE=0\r\n", "AT+GTTASPROFILE=1\r\n",
                                             "AT+GTTASCFG=2,3," + value + ",1000\r\n"};
        }
        ExpectJournal(expected);
        EXPECT_EQ(LogHas("[Info][CTasSarCfg_470]TAS_CHECK_PERIOD skipped: value too long."), refused);

        ASSERT_TRUE(SimControl::Reset());
        product = NewProduct();
        // B2_0's value of 49 characters is left out of table 0, so only B1_0's pair forms the
        // line.
        WriteFile(product + "_AntConfigTable_PV.ini",
                  "[ANT_BASIC_PARAM]\r\nANT_ENABLE=1\r\nANT_CTRLMODE=2\r\nANT_TUNEMODE=" + value +
                      "\r\n[ANT_GPO_TABLE0_PARAM]\r\nB1_0=7\r\nB2_0=" + std::string(49, '8') + "\r\n");
        {
            CAntCfg_470 ant("", product);
            // A refused ANT_TUNEMODE counts as empty, ending the sequence after ANT_CTRLMODE with
            // 5.
            EXPECT_EQ(ant.SetAntCfg(), refused ? 5 : 0);
        }
        expected = {"AT+GTANTGPOCFG?\r\n", "AT+GTANTTUNINGEN = 1\r\n", "AT+GTANTCTRLMODE = 2\r\n"};
        if (!refused) {
            // The band entry of 49 characters is left out of its table.
            expected = expected + Transcript{"AT+GTANTTUNEMODE = " + value + "\r\n", "AT+GTANTGPOCFG = 0,0,7\r\n"};
        }
        ExpectJournal(expected);
        EXPECT_EQ(LogHas("[Info][CAntCfg_470]ANT_TUNEMODE skipped: value too long."), refused);
        // The done line appears only when ANT_TUNEMODE was sent.
        EXPECT_EQ(LogHas("[Info][CAntCfg_470]Set_ANT_TUNEMODECmd done."), !refused);
    }
}

// With LOG_LV 0 exactly the level-0 lines of the writers remain: a failed enable, profile or
// parameter command in the set sequence is a level-2 line and leaves nothing; a failed band or
// GPO table command, a failed query and a missing body SAR section leave theirs.
TEST_F(ModemCase, LogLevelZeroKeepsExactlyTheLevelZeroLines)
{
    struct Case {
        const char* name;
        // arrange writes the file and injects failures at the normal level, run executes one pass
        // at level 0, and records is the exact log expected.
        std::function<void(const std::string& product)> arrange;
        std::function<void(const std::string& product)> run;
        std::vector<std::string> records;
    };
    const std::string dprBands = "[R470_DPR_DOUBLE_TABLE_PARAM]\r\nT0_WCDMA_B1=10\r\nT1_LTE_B3=4\r\n";
    const std::string dpr450Bands = "[R450_DPR_DOUBLE_TABLE_PARAM]\r\nT0_WCDMA_B1=10\r\nT1_LTE_B3=4\r\n";
    // One R470 section holds both bands and all four parameters, which is where CTasSarCfg_470
    // reads both.
    const std::string tasFile = "[R470_TAS_DOUBLE_TABLE_PARAM]\r\nT0_WCDMA_B1=10\r\nT0_LTE_B7=6\r\nDPR_OFF_OFFSET=1\r\n"
                                "DPR_ON_OFFSET=2\r\nTAS_CHECK_PERIOD=3\r\nTAS_ROLL_PERIOD=4\r\n";
    // Both key forms, B1_0 and B1, stand in each table so each antenna class finds its own
    // entries.
    const std::string antFile = "[ANT_BASIC_PARAM]\r\nANT_ENABLE=1\r\nANT_CTRLMODE=2\r\nANT_TUNEMODE=3\r\n"
                                "[ANT_GPO_TABLE0_PARAM]\r\nB1_0=7\r\nB1=7\r\n[ANT_GPO_TABLE1_PARAM]\r\nB1_0=8\r\nB1=8\r\n";
    auto dpr470 = [](const std::string& p) { CDprSarCfg_470 cfg("", p); cfg.SetBodySar(); };
    auto dpr450 = [](const std::string& p) { CDprSarCfg cfg("", p); cfg.SetBodySar(); };
    auto tas470 = [](const std::string& p) { CTasSarCfg_470 cfg("", p); cfg.SetTasSar(); };
    auto ant470 = [](const std::string& p) { CAntCfg_470 cfg("", p); cfg.SetAntCfg(); };
    auto ant450 = [](const std::string& p) { CAntCfg cfg("", p); cfg.SetAntCfg(); };
    auto dprFile = [dprBands](const std::string& p) { WriteFile(p + "_SAR_DPR_PV.ini", dprBands); };
    auto tas = [tasFile](const std::string& p) { WriteFile(p + "_SAR_TAS_PV.ini", tasFile); };
    auto ant = [antFile](const std::string& p) { WriteFile(p + "_AntConfigTable_PV.ini", antFile); };
    // An empty records list means the pass may leave no log line at all.
    const std::vector<Case> cases = {
        {"body SAR, everything sent", dprFile, dpr470, {}},
        {"body SAR, no table file", [](const std::string&) {}, dpr470,
         {"[Info][CDprSarCfg_470]GetKeyAndValueFromSection Error."}},
        {"body SAR, band command fails",
         [dprFile](const std::string& p) { dprFile(p); FailAttempts("AT+BODYSAR =2,4,\"0x4\"\r\n", 1, 0); }, dpr470,
         {"[Info][CDprSarCfg_470]DprTable14GBandCmd set fail!"}},
        {"body SAR, enable fails in the set sequence",
         [dprFile](const std::string& p) { dprFile(p); FailAttempts("AT+BODYSAREN=1\r\n", 2, 0); }, dpr470, {}},
        {"body SAR 450, table 0 read fails",
         [dpr450Bands](const std::string& p) {
             WriteFile(p + "_SAR_DPR_PV.ini", dpr450Bands);
             FailAttempts("AT+BODYSAR?\r\n", 1, 5);
         },
         dpr450, {"[Info][CDprSarCfg]QueryBodySarValue-AT_BODYSAR_QR_CMD-table0 fail."}},
        {"body SAR, a value that may not stand in a command",
         [](const std::string& p) {
             WriteFile(p + "_SAR_DPR_PV.ini", "[R470_DPR_DOUBLE_TABLE_PARAM]\r\nT0_WCDMA_B1=1;AT\r\n");
         },
         dpr470, {"[Info][CDprSarCfg_470]T0_WCDMA_B1 skipped: value not allowed in an AT command."}},
        {"TAS, query enable fails", [tas](const std::string& p) { tas(p); FailAttempts("AT+GTTASEN=1\r\n", 1, 5); },
         tas470, {"[Info][CTasSarCfg_470]QueryTasSarValue-BODYSAREN fail."}},
        {"TAS, profile fails in the set sequence",
         [tas](const std::string& p) { tas(p); FailAttempts("AT+GTTASPROFILE=1\r\n", 2, 0); }, tas470, {}},
        {"TAS, parameter command fails",
         [tas](const std::string& p) { tas(p); FailAttempts("AT+GTTASCFG=1,2,3,4\r\n", 1, 0); }, tas470, {}},
        {"TAS, band command fails",
         [tas](const std::string& p) { tas(p); FailAttempts("AT+GTTAS=2,6,\"0x40\"\r\n", 1, 0); }, tas470,
         {"[Info][CTasSarCfg_470]TasTable04GBandCmd set fail!"}},
        {"antenna, query fails", [ant](const std::string& p) { ant(p); FailAttempts("AT+GTANTGPOCFG?\r\n", 1, 5); },
         ant470, {"[Info][CAntCfg_470]QueryAntValue-AT_GTANTGPOCFG_QR fail."}},
        {"antenna, tuning enable fails",
         [ant](const std::string& p) { ant(p); FailAttempts("AT+GTANTTUNINGEN = 1\r\n", 1, 0); }, ant450,
         {"[Info][CAntCfg]m_strANT_GPO_TABLE0BandCmd set fail!"}},
        {"antenna, table 1 fails",
         [ant](const std::string& p) { ant(p); FailAttempts("AT+GTANTGPOCFG = 1,0,8\r\n", 1, 0); }, ant470,
         {"[Info][CAntCfg_470]m_strANT_GPO_TABLE1BandCmd set fail!"}},
    };
    // The paths' own start-up lines come once per process, before the cases.
    CGlobalEnv::GetInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SimControl::Reset());
        DeleteFileA((ProgramFolder() + "Hostsync.log").c_str());
        const std::string product = NewProduct();
        c.arrange(product);
        // The level is lowered only around the run, so arrange and the following cases log at
        // level 2.
        SetLogLevel("0");
        c.run(product);
        SetLogLevel("2");
        // Whole records are compared in order, so one extra line at level 0 fails the case.
        EXPECT_EQ(ServiceRecords(), c.records);
    }
}
