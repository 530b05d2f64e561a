// What the installer must get for each driver set, written out independently of the library.
#pragma once

#include "pkgmatch/pkgmatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// One entry a list must hold: the INF path exactly as the library returns it, the name of its file
// record (an empty text when the entry has no file) and the two parameters, compared as plain
// numbers.
struct ExpectedDriver {
    std::string inf;
    std::string file;
    uint32_t param1;
    uint32_t param2;
};

// One lookup's expectation; an empty drivers vector means the list must be a lone terminator, as
// for both mbim sets.
struct ExpectedSet {
    std::string set;  // set name as stored in the key, without the architecture word
    std::string arch; // "x86" or "amd64"
    std::vector<ExpectedDriver> drivers;
};

// The five-entry list of Nemb and DualSIM; folder must end in a backslash, so ".\\Nembx86\\" gives
// ".\\Nembx86\\tovel.inf".
inline std::vector<ExpectedDriver> FiveDrivers(const std::string& folder)
{
    return {
        {folder + "tovel.inf", "tovel.sys", 0, 0},
        {folder + "Kestrand.inf", "Kestrand.dll", 0, 0},
        {folder + "Orbilane.inf", "Orbilane.dll", 0, 0},
        {folder + "Vornpatch.inf", "Vornpatch.dll", 0, 0},
        {folder + "Hostsync\\HostsyncEx.inf", "", 0, 0},
    };
}

// Entries 0 and 2 of FiveDrivers, in the same order, which the file-sharing test relies on.
inline std::vector<ExpectedDriver> Rs2Drivers(const std::string& folder)
{
    return {
        {folder + "tovel.inf", "tovel.sys", 0, 0},
        {folder + "Orbilane.inf", "Orbilane.dll", 0, 0},
    };
}

// Built once, on the first call, as a function-local static; each set appears for x86 and then for
// amd64, in the order of the library's key table.
inline const std::vector<ExpectedSet>& ExpectedSets()
{
    static const std::vector<ExpectedSet> sets = {
        {"legacy", "x86",
         {{".\\win7x86\\nemb_com.inf", "nemb_com.sys", 0, 0},
          {".\\win7x86\\nemb_modem.inf", "nemb_com.sys", 0, 0},
          {".\\win7x86\\NEMBRIX_R430_MBIM.inf", "nembrix_r430_mbim.sys", 0, 0},
          {".\\win7x86\\nemb_mi.inf", "nemb_mi.sys", 5000, 1}}},
        {"legacy", "amd64",
         {{".\\win7x64\\nemb_com_x64.inf", "nemb_com_x64.sys", 0, 0},
          {".\\win7x64\\nemb_modem_x64.inf", "nemb_com_x64.sys", 0, 0},
          {".\\win7x64\\NEMBRIX_R430_MBIM.inf", "nembrix_r430_mbim.sys", 0, 0},
          {".\\win7x64\\nemb_mi_x64.inf", "nemb_mi_x64.sys", 5000, 1}}},
        {"mbim", "x86", {}},
        {"mbim", "amd64", {}},
        {"mbim_ext", "x86", {{".\\win8.1x86\\nemb_com.inf", "nemb_com.sys", 0, 0}}},
        {"mbim_ext", "amd64", {{".\\win8.1x64\\nemb_com_x64.inf", "nemb_com_x64.sys", 0, 0}}},
        {"Nemb", "x86", FiveDrivers(".\\Nembx86\\")},
        {"Nemb", "amd64", FiveDrivers(".\\Nembx64\\")},
        {"RS2", "x86", Rs2Drivers(".\\RS2x86\\")},
        {"RS2", "amd64", Rs2Drivers(".\\RS2x64\\")},
        {"DualSIM", "x86", FiveDrivers(".\\DualSIMX86\\")},
        {"DualSIM", "amd64", FiveDrivers(".\\DualSIMX64\\")},
    };
    return sets;
}

// An entry counts as the terminator only when every byte, padding included, is zero, so an entry
// with a null infPath but another field set does not end the list.
inline bool IsTerminator(const DriverTrait& entry)
{
    static const unsigned char zero[sizeof(DriverTrait)] = {};
    return std::memcmp(&entry, zero, sizeof(DriverTrait)) == 0;
}

// Checks one returned list, entry by entry, up to and including its all-zero terminator.
inline void ExpectList(const DriverTrait* list, const std::vector<ExpectedDriver>& expected,
                       const std::string& what)
{
    SCOPED_TRACE(what);
    ASSERT_NE(list, nullptr);
    // An ASSERT failure here returns from this helper only, and the calling test goes on with its
    // next set.
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const DriverTrait& entry = list[i];
        // Checked before any field is read, so a short list stops here instead of reading past its
        // terminator.
        ASSERT_FALSE(IsTerminator(entry)) << "list ends early";
        ASSERT_NE(entry.infPath, nullptr);
        EXPECT_STREQ(entry.infPath, expected[i].inf.c_str());
        EXPECT_EQ(entry.param1, expected[i].param1);
        EXPECT_EQ(entry.param2, expected[i].param2);
        ASSERT_NE(entry.file, nullptr);
        ASSERT_NE(entry.file->fileName, nullptr) << "an empty name is an empty text, not null";
        EXPECT_STREQ(entry.file->fileName, expected[i].file.c_str());
        EXPECT_EQ(entry.file->reserved, 0u);
    }
    // The entry right after the expected ones must end the list, which catches lists that are
    // longer than expected.
    EXPECT_TRUE(IsTerminator(list[expected.size()])) << "list does not end after "
                                                     << expected.size() << " entries";
}
