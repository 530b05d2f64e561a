// The tables and lookups behind pkgmatch.dll, called directly so that the answers for other
// processor architectures than the test machine's can be checked.
#include "pkgmatch/tests/DebugLineCapture.h"
#include "pkgmatch/DriverTraitsTable.h"
#include "pkgmatch/tests/ExpectedTraits.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

// Only AMD64 and IA64 get their own word; every other value, ARM64 (12) and unknown included,
// falls back to "x86".
TEST(PkgmatchArchWord, FromProcessorArchitecture)
{
    const struct {
        WORD architecture;
        const char* word;
    } cases[] = {
        {PROCESSOR_ARCHITECTURE_AMD64, "amd64"},
        {PROCESSOR_ARCHITECTURE_IA64, "ia64"},
        {PROCESSOR_ARCHITECTURE_INTEL, "x86"},
        {12 /* ARM64 */, "x86"},
        {PROCESSOR_ARCHITECTURE_ARM, "x86"},
        {PROCESSOR_ARCHITECTURE_IA32_ON_WIN64, "x86"},
        {PROCESSOR_ARCHITECTURE_UNKNOWN, "x86"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(arch_word_for(c.architecture), c.word) << "architecture " << c.architecture;
}

TEST(PkgmatchArchWord, RunningMachineIsAmd64)
{
    // processor_arch_word reports the running machine, so this holds only when the tests run on
    // x64.
    EXPECT_STREQ(processor_arch_word(), "amd64");
}

TEST(PkgmatchLookup, EverySetOnX86AndAmd64)
{
    // FindDriverTraits takes the architecture word as an argument, so both the x86 and the amd64
    // list of each set are checked here.
    for (const ExpectedSet& expected : ExpectedSets()) {
        ExpectList(FindDriverTraits(expected.set.c_str(), expected.arch.c_str()),
                   expected.drivers, expected.set + "_" + expected.arch);
    }
}

TEST(PkgmatchLookup, ArchitectureWordIgnoresLetterCaseToo)
{
    // Both arguments match without regard to letter case: "nemb" with "X86" reaches the same
    // stored list as "Nemb" with "x86".
    EXPECT_EQ(FindDriverTraits("nemb", "X86"), FindDriverTraits("Nemb", "x86"));
    EXPECT_NE(FindDriverTraits("nemb", "X86"), nullptr);
}

TEST(PkgmatchLookup, NoSetExistsOnIa64)
{
    // The key table has no ia64 rows, so each of these known set names fails and logs its key with
    // "_ia64".
    for (const char* name : {"legacy", "mbim", "mbim_ext", "Nemb", "nemb", "RS2", "DualSIM"}) {
        SCOPED_TRACE(name);
        DebugLineCapture capture;
        EXPECT_EQ(FindDriverTraits(name, "ia64"), nullptr);
        ASSERT_EQ(capture.Captured().size(), 1u);
        EXPECT_EQ(capture.Captured()[0],
                  std::string("can't find drivertraits for ") + name + "_ia64\n");
    }
}

TEST(PkgmatchLookup, KeyLengthLimit)
{
    // "<set>_x86" holds 29 characters with a 25-character set name, which is the longest fit.
    DebugLineCapture capture;
    EXPECT_EQ(FindDriverTraits(std::string(25, 'a').c_str(), "x86"), nullptr);
    // The 26-character name shows that the logged line carries the full name even when the key
    // itself would not fit.
    EXPECT_EQ(FindDriverTraits(std::string(26, 'a').c_str(), "x86"), nullptr);
    // A null name fails with "(null)" in the line.
    EXPECT_EQ(FindDriverTraits(nullptr, "x86"), nullptr);
    ASSERT_EQ(capture.Captured().size(), 3u);
    EXPECT_EQ(capture.Captured()[0],
              "can't find drivertraits for " + std::string(25, 'a') + "_x86\n");
    EXPECT_EQ(capture.Captured()[1],
              "can't find drivertraits for " + std::string(26, 'a') + "_x86\n");
    EXPECT_EQ(capture.Captured()[2], "can't find drivertraits for (null)_x86\n");
}

// One record per file name and architecture, shared by every list of that architecture, and
// never shared across architectures.
TEST(PkgmatchTable, FileRecordsArePerFileAndArchitecture)
{
    // Architecture, then file name, then the set of record addresses seen under that name.
    std::map<std::string, std::map<std::string, std::set<const DriverFile*>>> byArch;
    for (const DriverTraitsKey* row = g_DriverTraitsKeys; row->key != nullptr; ++row) {
        const std::string key = row->key;
        // The architecture is the text after the last underscore, so "mbim_ext_x86" gives "x86"
        // although the set name has an underscore of its own.
        const std::string arch = key.substr(key.rfind('_') + 1);
        ASSERT_NE(row->list, nullptr) << key;
        for (const DriverTrait* entry = row->list; !IsTerminator(*entry); ++entry)
            byArch[arch][entry->file->fileName].insert(entry->file);
    }
    ASSERT_EQ(byArch.size(), 2u);
    std::set<const DriverFile*> x86Records;
    for (const auto& [name, records] : byArch["x86"]) {
        EXPECT_EQ(records.size(), 1u) << "x86 " << name;
        // The x86 record addresses are collected so that each amd64 record can be checked against
        // them.
        x86Records.insert(records.begin(), records.end());
    }
    for (const auto& [name, records] : byArch["amd64"]) {
        EXPECT_EQ(records.size(), 1u) << "amd64 " << name;
        for (const DriverFile* record : records)
            EXPECT_EQ(x86Records.count(record), 0u) << "amd64 " << name << " is an x86 record";
    }
    // Same names, distinct records.
    EXPECT_EQ(byArch["x86"].count("tovel.sys"), 1u);
    EXPECT_EQ(byArch["amd64"].count("tovel.sys"), 1u);
    EXPECT_EQ(byArch["x86"].count("nembrix_r430_mbim.sys"), 1u);
    EXPECT_EQ(byArch["amd64"].count("nembrix_r430_mbim.sys"), 1u);
}

TEST(PkgmatchTable, KeyTableOrderAndUnusedRecords)
{
    const char* keys[] = {"legacy_x86",   "legacy_amd64",   "mbim_x86",  "mbim_amd64",
                          "mbim_ext_x86", "mbim_ext_amd64", "Nemb_x86",  "Nemb_amd64",
                          "RS2_x86",      "RS2_amd64",      "DualSIM_x86", "DualSIM_amd64"};
    size_t row = 0;
    // The key table ends at a row with a null key; each row before it must match keys in order,
    // and the loop stops if the table runs longer than the list.
    for (; g_DriverTraitsKeys[row].key != nullptr; ++row) {
        ASSERT_LT(row, std::size(keys));
        EXPECT_STREQ(g_DriverTraitsKeys[row].key, keys[row]);
    }
    EXPECT_EQ(row, std::size(keys));
    EXPECT_EQ(g_DriverTraitsKeys[row].list, nullptr);

    // Orbiquay.dll records exist for both architectures, yet the loop below checks that no list
    // points at either of them.
    EXPECT_STREQ(g_OrbiquayFileX86.fileName, "Orbiquay.dll");
    EXPECT_STREQ(g_OrbiquayFileAmd64.fileName, "Orbiquay.dll");
    EXPECT_NE(&g_OrbiquayFileX86, &g_OrbiquayFileAmd64);
    for (row = 0; g_DriverTraitsKeys[row].key != nullptr; ++row) {
        for (const DriverTrait* entry = g_DriverTraitsKeys[row].list; !IsTerminator(*entry);
             ++entry) {
            EXPECT_NE(entry->file, &g_OrbiquayFileX86);
            EXPECT_NE(entry->file, &g_OrbiquayFileAmd64);
        }
    }
}

} // namespace
