// pkgmatch.dll loaded as the driver-package installer loads it: by path, exports looked up by
// name and by ordinal. The test process is 64-bit, so every answer is the amd64 one.
#include "pkgmatch/tests/DebugLineCapture.h"
#include "pkgmatch/tests/ExpectedTraits.h"
#include "tests/support/HostPath.h"
#include "tests/support/VersionInfo.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// The path comes from the PKGMATCH_DLL_PATH build definition through HostPathToWindows; it is used
// both to load the library and to read its version block.
std::string LibraryPath()
{
    return HostPathToWindows(PKGMATCH_DLL_PATH);
}

// The library is loaded once for the whole suite and its two exports are kept in static members,
// so every test sees the same module and the same table addresses.
class PkgmatchDll : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_module = LoadLibraryA(LibraryPath().c_str());
        // On a failed load the export pointers stay null, and SetUp then fails each test with the
        // loader's error.
        if (!s_module)
            return;
        // GetProcAddress returns a generic function pointer; the cast through void* turns it into
        // the typed pointer from the library's header.
        s_detect = reinterpret_cast<PFN_GetDetectDeviceIds>(
            reinterpret_cast<void*>(GetProcAddress(s_module, "GetDetectDeviceIds")));
        s_traits = reinterpret_cast<PFN_GetDriverTraits>(
            reinterpret_cast<void*>(GetProcAddress(s_module, "GetDriverTraits")));
    }
    static void TearDownTestSuite()
    {
        if (s_module)
            FreeLibrary(s_module);
        s_module = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(s_module, nullptr) << "LoadLibraryA(" << LibraryPath() << ") failed, error "
                                     << GetLastError();
        ASSERT_NE(s_detect, nullptr);
        ASSERT_NE(s_traits, nullptr);
    }

    static HMODULE s_module;
    static PFN_GetDetectDeviceIds s_detect;
    static PFN_GetDriverTraits s_traits;
};

HMODULE PkgmatchDll::s_module = nullptr;
PFN_GetDetectDeviceIds PkgmatchDll::s_detect = nullptr;
PFN_GetDriverTraits PkgmatchDll::s_traits = nullptr;

TEST_F(PkgmatchDll, ExportsByOrdinalAreTheNamedOnes)
{
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(s_module, MAKEINTRESOURCEA(1))),
              reinterpret_cast<void*>(s_detect));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(s_module, MAKEINTRESOURCEA(2))),
              reinterpret_cast<void*>(s_traits));
    EXPECT_EQ(GetProcAddress(s_module, MAKEINTRESOURCEA(3)), nullptr);

    // The export directory names the library itself and holds exactly these two.
    const auto* base = reinterpret_cast<const BYTE*>(s_module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // The module handle is the image's load address, and e_lfanew is the offset of the NT headers,
    // read in the 64-bit layout of this process.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(dir.VirtualAddress, 0u);
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    EXPECT_STREQ(reinterpret_cast<const char*>(base + exports->Name), "pkgmatch.dll");
    // Base 1 with two functions means the valid ordinals are exactly 1 and 2, the ones looked up
    // above.
    EXPECT_EQ(exports->Base, 1u);
    EXPECT_EQ(exports->NumberOfFunctions, 2u);
    EXPECT_EQ(exports->NumberOfNames, 2u);
}

TEST_F(PkgmatchDll, DetectionListNamesTheTwoDevicesAndStaysTheSame)
{
    const char** ids = s_detect();
    ASSERT_NE(ids, nullptr);
    ASSERT_NE(ids[0], nullptr);
    ASSERT_NE(ids[1], nullptr);
    EXPECT_STREQ(ids[0], "PCI\\VEN_8086&DEV_7560&SUBSYS_00000000");
    EXPECT_STREQ(ids[1], "PCI\\VEN_8086&DEV_7560&SUBSYS_74A1C5E2");
    EXPECT_EQ(ids[2], nullptr);
    // An equal pointer on the second call shows the list is one static array, not one built per
    // call.
    EXPECT_EQ(s_detect(), ids);
}

TEST_F(PkgmatchDll, EverySetGivesItsAmd64List)
{
    // s_traits takes only the set name and the library adds the running machine's architecture
    // word, so only the amd64 expectations apply.
    for (const ExpectedSet& expected : ExpectedSets()) {
        if (expected.arch != "amd64")
            continue;
        ExpectList(s_traits(expected.set.c_str()), expected.drivers, expected.set);
    }
}

TEST_F(PkgmatchDll, SetNamesIgnoreLetterCase)
{
    const struct {
        const char* asked;
        const char* stored;
    } cases[] = {
        {"nemb", "Nemb"},       {"NEMB", "Nemb"},         {"nEmB", "Nemb"},
        {"LEGACY", "legacy"},   {"Mbim_Ext", "mbim_ext"}, {"rs2", "RS2"},
        {"dualsim", "DualSIM"}, {"MBIM", "mbim"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        const DriverTrait* list = s_traits(c.asked);
        EXPECT_NE(list, nullptr);
        // The same pointer for both spellings shows a case-insensitive match onto one stored list,
        // not a copy of it.
        EXPECT_EQ(list, s_traits(c.stored));
    }
}

TEST_F(PkgmatchDll, EmptySetIsANonNullAllZeroEntry)
{
    const DriverTrait* list = s_traits("mbim");
    ASSERT_NE(list, nullptr);
    // mbim exists but holds no drivers: it answers with a list whose first entry is already the
    // terminator, which sets it apart from an unknown name's null.
    EXPECT_TRUE(IsTerminator(list[0]));
}

TEST_F(PkgmatchDll, ListsOfOneArchitectureShareTheirFileRecords)
{
    const DriverTrait* legacy = s_traits("legacy");
    const DriverTrait* mbimExt = s_traits("mbim_ext");
    const DriverTrait* nemb = s_traits("Nemb");
    const DriverTrait* rs2 = s_traits("RS2");
    const DriverTrait* dualSim = s_traits("DualSIM");
    ASSERT_TRUE(legacy && mbimExt && nemb && rs2 && dualSim);

    // nemb_com_x64.inf and nemb_modem_x64.inf install the same file, as does the win8.1 set.
    EXPECT_EQ(legacy[0].file, legacy[1].file);
    // Equality here is by address, so these entries must point at one record, not at equal copies.
    EXPECT_EQ(mbimExt[0].file, legacy[0].file);
    EXPECT_NE(legacy[2].file, legacy[0].file);
    EXPECT_NE(legacy[3].file, legacy[0].file);

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(nemb[i].file, dualSim[i].file) << "entry " << i;
    EXPECT_EQ(rs2[0].file, nemb[0].file); // tovel.sys
    EXPECT_EQ(rs2[1].file, nemb[2].file); // Orbilane.dll
}

TEST_F(PkgmatchDll, UnknownNamesGiveNullAndOneDebuggerLine)
{
    const struct {
        const char* name;
        const char* line;
    } cases[] = {
        {"unknown", "can't find drivertraits for unknown_amd64\n"},
        {"", "can't find drivertraits for _amd64\n"},
        {"nemb ", "can't find drivertraits for nemb _amd64\n"},
        {"Nemb_amd64", "can't find drivertraits for Nemb_amd64_amd64\n"},
        {"Nemb_x86", "can't find drivertraits for Nemb_x86_amd64\n"},
        // 23 characters: the key just fits its 29-character limit.
        {"abcdefghijklmnopqrstuvw", "can't find drivertraits for abcdefghijklmnopqrstuvw_amd64\n"},
        // 24 characters: the key would not fit; the line still names what was asked for.
        {"abcdefghijklmnopqrstuvwx",
         "can't find drivertraits for abcdefghijklmnopqrstuvwx_amd64\n"},
    };
    // The line shows the key as the name plus "_amd64", unchanged: an empty name leaves "_amd64",
    // a trailing space stays, and an already suffixed name gets a second suffix, so callers pass
    // bare set names.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.name + "\"");
        // A fresh capture for each case: its constructor clears the shared line store, so each
        // case counts only its own line.
        DebugLineCapture capture;
        ASSERT_TRUE(capture.Installed());
        EXPECT_EQ(s_traits(c.name), nullptr);
        ASSERT_EQ(capture.Captured().size(), 1u);
        EXPECT_EQ(capture.Captured()[0], c.line);
    }
}

TEST_F(PkgmatchDll, NullNameGivesNullAndOneDebuggerLine)
{
    DebugLineCapture capture;
    ASSERT_TRUE(capture.Installed());
    EXPECT_EQ(s_traits(nullptr), nullptr);
    ASSERT_EQ(capture.Captured().size(), 1u);
    EXPECT_EQ(capture.Captured()[0], "can't find drivertraits for (null)_amd64\n");
}

TEST_F(PkgmatchDll, OverlongNameGivesNullAndATerminatedDebuggerLine)
{
    // Longer than both the key and the debugger line's 512-byte buffer.
    const std::string name(2000, 'n');
    DebugLineCapture capture;
    ASSERT_TRUE(capture.Installed());
    EXPECT_EQ(s_traits(name.c_str()), nullptr);
    ASSERT_EQ(capture.Captured().size(), 1u);
    const std::string& line = capture.Captured()[0];
    // The 512-byte buffer holds 511 characters and its terminator; the 28-character prefix leaves
    // room for 483 of the 2000 letters, so neither "_amd64" nor the newline fits.
    EXPECT_EQ(line.size(), 511u);
    EXPECT_EQ(line, ("can't find drivertraits for " + name).substr(0, 511));

    // A set that exists still answers afterwards.
    EXPECT_NE(s_traits("Nemb"), nullptr);
}

// A plain test, not the fixture: the version block is read from the file on disk, so this test
// runs even when the library fails to load.
TEST(PkgmatchVersion, VersionBlock)
{
    const VersionInfo version(LibraryPath());
    ASSERT_TRUE(version.Loaded()) << "no version block, error " << GetLastError();
    const VS_FIXEDFILEINFO* fixed = version.Fixed();
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(34, 31));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(34, 31));
    // Only the flags the mask marks as valid count, and among them exactly debug and private-build
    // must be set.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask,
              static_cast<DWORD>(VS_FF_DEBUG | VS_FF_PRIVATEBUILD));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DRV));
    EXPECT_EQ(fixed->dwFileSubtype, 6u);

    // Language 0 with code page 0x04B0 is the pair that names the "000004B0" string block that
    // VersionInfo::String reads.
    EXPECT_EQ(version.Translation(), MAKELONG(0x0000, 0x04B0));
    EXPECT_EQ(version.String("FileDescription"), "Driver Traits Helper Library");
    EXPECT_EQ(version.String("FileVersion"), "1.0.31.34 built by: WinDDK");
    EXPECT_EQ(version.String("InternalName"), "pkgmatch.dll");
    EXPECT_EQ(version.String("OriginalFilename"), "pkgmatch.dll");
}

} // namespace
