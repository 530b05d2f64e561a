// Package updates run by a driver program copied into a temporary program folder, with packages
// written by Python's zipfile (make_fixtures.py): files, return values and the service log.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "hostsync/core/service/CPacketUpdate.h"
#include "hostsync/core/tests/TestFiles.h"
#include "tests/support/ProcessStart.h"

using testfiles::Exists;
using testfiles::ReadText;
using testfiles::TempFolder;
using testfiles::WriteText;
using testfiles::List;

constexpr size_t npos = std::string::npos;

namespace {

const char kOldConfig[] = "[GENERAL]\r\nNetBoardProduct=OLD\r\n";
const char kOldDpr[] = "[DPR]\r\nT0=old\r\n";
const char kNewConfig[] = "[GENERAL]\r\nNetBoardProduct=NEW\r\n";
const char kNewDpr[] = "[DPR]\r\nT0=new\r\n";

std::string Fixture(const std::string& name)
{
    return testfiles::ProgramFolder() + "fixtures\\" + name;
}

// A program folder with the driver, the service INI (log level 2), old table files and a package
// in Unpack.
class ProgramFolder {
public:
    explicit ProgramFolder(const char* package)
    {
        m_dir = m_temp.Path();
        CopyFileA((testfiles::ProgramFolder() + "packet_update_driver.exe").c_str(), Exe().c_str(), FALSE);
        WriteText(m_dir + "nxconfig.ini", "[BASE_CONFIG]\r\nLOG_LV=2\r\n");
        WriteText(m_dir + "SrvConfig.ini", kOldConfig);
        WriteText(m_dir + "SAR_DPR_PV.ini", kOldDpr);
        CreateDirectoryA((m_dir + "Unpack").c_str(), nullptr);
        PlacePackage(package);
    }

    // Puts a fixture package into Unpack under the package's name.
    void PlacePackage(const char* package, DWORD attributes = FILE_ATTRIBUTE_NORMAL) const
    {
        CopyFileA(Fixture(package).c_str(), Package().c_str(), FALSE);
        SetFileAttributesA(Package().c_str(), attributes);
    }

    const std::string& Dir() const { return m_dir; }
    std::string Exe() const { return m_dir + "packet_update_driver.exe"; }
    std::string Package() const { return m_dir + "Unpack\\CONFIG_SRV.flz"; }
    // The service log, with its line ends as line feeds.
    std::string Log() const
    {
        std::string text = ReadText(m_dir + "Hostsync.log"), out;
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
                out += text[i];
        return out;
    }

    // The service log's level (the driver's "nxconfig.ini").
    void SetLogLevel(int level) const
    {
        WriteText(m_dir + "nxconfig.ini", "[BASE_CONFIG]\r\nLOG_LV=" + std::to_string(level) + "\r\n");
    }

    // Runs the driver on the package, with the driver's options before it and further package
    // paths after it.
    bool Start(PROCESS_INFORMATION* pi, DWORD flags = 0, const std::string& options = "",
               const std::string& more = "") const
    {
        std::string command = "\"" + Exe() + "\" " + options + " \"" + Package() + "\" " + more;
        STARTUPINFOA si{};
        si.cb = sizeof si;
        return hstest::StartProcess(Exe().c_str(), command, FALSE, flags, nullptr, m_dir.c_str(),
                                    &si, pi) != FALSE;
    }

    DWORD Run(const std::string& options = "", const std::string& more = "") const
    {
        PROCESS_INFORMATION pi{};
        if (!Start(&pi, 0, options, more))
            return 0xFFFF;
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0xFFFF;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return code;
    }

    // Names of temporary extraction files left in the program folder.
    std::vector<std::string> TempFiles() const
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA((m_dir + "~hs*.tmp").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do
                names.push_back(found.cFileName);
            while (FindNextFileA(find, &found));
            FindClose(find);
        }
        return names;
    }

private:
    TempFolder m_temp;
    std::string m_dir;
};

// What a program folder holds after an update of pkg_normal.flz-like packages, besides `more`.
std::set<std::string> AfterUpdate(std::set<std::string> more)
{
    more.insert({"packet_update_driver.exe", "nxconfig.ini", "SrvConfig.ini", "SAR_DPR_PV.ini", "Unpack",
                 "CONFIG_SRV.flz", "Hostsync.log"});
    return more;
}

// Every expected text appears in the log, in this order.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts)
{
    size_t at = 0;
    for (const std::string& text : texts) {
        size_t found = log.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << text << "\n--- log ---\n" << log;
        at = found + text.size();
    }
}

} // namespace

TEST(PacketUpdate, NormalPackageReplacesTheFilesAndLogsEachStep)
{
    ProgramFolder prog("pkg_normal.flz");
    const std::string& d = prog.Dir();
    CreateDirectoryA((d + "ConfigData").c_str(), nullptr);
    CreateDirectoryA((d + "ConfigData_bk_bk").c_str(), nullptr);
    WriteText(d + "ConfigData_bk_bk\\old.ini", "old");
    ASSERT_EQ(prog.Run(), 111u);
    EXPECT_FALSE(Exists(d + "ConfigData_bk_bk"));               // removed with its contents
    EXPECT_TRUE(testfiles::IsFolder(d + "ConfigData"));
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
    EXPECT_EQ(ReadText(d + "SAR_DPR_PV.ini"), kNewDpr);
    EXPECT_EQ(ReadText(d + "tables\\a.ini"), "[A]\r\nk=new\r\n");   // inner item in a subfolder
    EXPECT_FALSE(Exists(d + "ConfigSrv.zip"));
    EXPECT_TRUE(Exists(d + "CONFIG_SRV.flz"));                   // the copy beside the program
    EXPECT_FALSE(Exists(prog.Package()));
    EXPECT_TRUE(prog.TempFiles().empty());
    ExpectInOrder(prog.Log(), {
        "[Info]backupFlzZip enter",
        "[Info] copy[" + prog.Package() + "] ,dest path:" + d + "CONFIG_SRV.flz",
        "[Info]backupFlzZip=1 done.",
        "[Info]unzipFlzPackage enter " + prog.Package(),
        "[Info] unzip file:" + d + "ConfigSrv.zip",
        "[Info]unzipFlzPackage=1 Done. \nFwZip=,DownloadZip=" + d + "ConfigSrv.zip",
        "[Info]unZipDownloadFiles enter",
        // The line's second field is filled with the program folder, the item name is left over.
        "[Info] unzip file:" + d + "SrvConfig.ini m_strSrvExePath\xA3\xBA, ze.name:" + d + "\n",
        "[Info] unzip file:" + d + "tables/a.ini m_strSrvExePath\xA3\xBA, ze.name:" + d + "\n",
        "[Info]unZipDownloadFiles=1 done.",
        "[Info]unZipFlsFiles enter",
        "[Error]GetZipItem fail.",
        "[Error]DeleteFile fail ,error:",
        "[Info]unZipFlsFiles=0 done.",
        "[Error][CPacketUpdate::FirmwarePacketUpdate] unZipFlsFiles Fail. ",
        "[Info] DeleteFile umdf-flz:" + prog.Package(),
    });
}

TEST(PacketUpdate, PackageWithoutConfigSrvZipKeepsTheOldFiles)
{
    ProgramFolder prog("pkg_noconfig.flz");
    ASSERT_EQ(prog.Run(), 131u);   // failed for good, removed
    EXPECT_EQ(ReadText(prog.Dir() + "SrvConfig.ini"), kOldConfig);
    EXPECT_FALSE(Exists(prog.Package()));
    // Nothing was extracted: the update stops after the package step.
    const std::string log = prog.Log();
    ExpectInOrder(log, {
        "[Info]unzipFlzPackage=0 Done. \nFwZip=,DownloadZip=\n",
        "[Error][CPacketUpdate::FirmwarePacketUpdate] UnzipFlzPackage Fail.",
        "[Info] DeleteFile umdf-flz:",
    });
    EXPECT_EQ(log.find("[Info]unZipDownloadFiles enter"), std::string::npos);
}

TEST(PacketUpdate, TwoMatchingItemsTheLastIsUnpacked)
{
    ProgramFolder prog("pkg_two.flz");
    const std::string& d = prog.Dir();
    ASSERT_EQ(prog.Run(), 111u);
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), "second\r\n");
    EXPECT_TRUE(Exists(d + "ConfigSrv.zip"));          // the first stays
    EXPECT_FALSE(Exists(d + "old\\ConfigSrv.zip"));    // the last was unpacked and deleted
    ExpectInOrder(prog.Log(), {
        "[Info] unzip file:" + d + "ConfigSrv.zip",
        "[Info] unzip file:" + d + "old/ConfigSrv.zip",
        "DownloadZip=" + d + "old/ConfigSrv.zip",
    });
}

TEST(PacketUpdate, TargetHeldOpenByAnotherProcessKeepsItsOldFile)
{
    ProgramFolder prog("pkg_normal.flz");
    const std::string& d = prog.Dir();
    HANDLE held = CreateFileA((d + "SrvConfig.ini").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(prog.Run(), 140u);   // kept: the target may be let go
    CloseHandle(held);
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kOldConfig);
    EXPECT_EQ(ReadText(d + "SAR_DPR_PV.ini"), kNewDpr);
    EXPECT_TRUE(prog.TempFiles().empty());
    EXPECT_TRUE(Exists(prog.Package()));
}

TEST(PacketUpdate, PackageHeldByAWriterIsLeftAlone)
{
    ProgramFolder prog("pkg_normal.flz");
    HANDLE writer = CreateFileA(prog.Package().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(prog.Run(), 1u);
    CloseHandle(writer);
    EXPECT_TRUE(Exists(prog.Package()));
    EXPECT_FALSE(Exists(prog.Dir() + "CONFIG_SRV.flz"));
    EXPECT_EQ(ReadText(prog.Dir() + "SrvConfig.ini"), kOldConfig);
    ExpectInOrder(prog.Log(), {"[Error][CPacketUpdate::TryOpenFile] CreateFile Fail. Code=32 m_str_flzPath: " +
                               prog.Package()});
}

TEST(PacketUpdate, PackageIsHeldAgainstWritersAndAReadOnlyOneIsDeleted)
{
    TempFolder folder;
    std::string package = folder / "held.flz";
    ASSERT_TRUE(CopyFileA(Fixture("pkg_normal.flz").c_str(), package.c_str(), FALSE));
    SetFileAttributesA(package.c_str(), FILE_ATTRIBUTE_READONLY);
    {
        CPacketUpdate update(package);
        ASSERT_EQ(update.TryOpenFile(), 1);
        HANDLE writer = CreateFileA(package.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        HANDLE reader = CreateFileA(package.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE);
        CloseHandle(reader);
        EXPECT_TRUE(update.DeleteUmdfFlz());
    }
    EXPECT_FALSE(Exists(package));
}

TEST(PacketUpdate, ReadOnlyPackagesOfTheSameNameAreAppliedOneAfterTheOther)
{
    // The copy beside the program keeps the package's read-only attribute; the next package of
    // that name replaces it all the same and is unpacked. (Windows' CopyFile refuses to replace a
    // read-only file; Wine's does not, so here the run shows the flow rather than that refusal.)
    ProgramFolder prog("pkg_normal.flz");
    const std::string& d = prog.Dir();
    prog.PlacePackage("pkg_normal.flz", FILE_ATTRIBUTE_READONLY);
    ASSERT_EQ(prog.Run(), 111u);
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
    EXPECT_FALSE(Exists(prog.Package()));
    DWORD copy = GetFileAttributesA((d + "CONFIG_SRV.flz").c_str());
    ASSERT_NE(copy, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(copy & FILE_ATTRIBUTE_READONLY);

    prog.PlacePackage("pkg_two.flz", FILE_ATTRIBUTE_READONLY);
    ASSERT_EQ(prog.Run(), 111u);
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), "second\r\n");
    EXPECT_EQ(testfiles::SizeOf(d + "CONFIG_SRV.flz"), testfiles::SizeOf(Fixture("pkg_two.flz")));
    EXPECT_FALSE(Exists(prog.Package()));
    EXPECT_EQ(prog.Log().find("[Error]Bacup flz fail"), std::string::npos);
}

// Size of the large item of pkg_big.flz (make_fixtures.py).
constexpr long long kHugeSize = 32LL << 20;

TEST(PacketUpdate, UpdateKilledPartWayIsCompletedByTheNextRun)
{
    ProgramFolder prog("pkg_big.flz");
    const std::string& d = prog.Dir();
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(prog.Start(&pi, CREATE_SUSPENDED));
    // The update runs in slices of about a millisecond and stands still in between, so what is
    // seen between two slices is where the kill lands: it is killed once a part of the large
    // item's data is on disk (in a temporary file, or under its own name if it were written there).
    std::string partial;
    bool killed = false;
    for (;;) {
        ResumeThread(pi.hThread);
        if (WaitForSingleObject(pi.hProcess, 1) != WAIT_TIMEOUT)
            break;
        SuspendThread(pi.hThread);
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        GetThreadContext(pi.hThread, &context);   // comes back once the thread really stands still
        std::vector<std::string> names = prog.TempFiles();
        names.push_back("huge.bin");
        for (const std::string& name : names) {
            long long size = testfiles::SizeOf(d + name);
            if (size >= (1 << 20) && size < kHugeSize)
                partial = name;
        }
        if (!partial.empty()) {
            killed = TerminateProcess(pi.hProcess, 9) != FALSE;
            WaitForSingleObject(pi.hProcess, INFINITE);
            break;
        }
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_TRUE(killed) << "the update ended before it could be stopped";
    // Items before the large one are complete, the large one is only in its temporary file, the
    // item after it and the package are untouched.
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
    EXPECT_EQ(ReadText(d + "SAR_DPR_PV.ini"), kOldDpr);
    EXPECT_FALSE(Exists(d + "huge.bin"));
    EXPECT_GT(testfiles::SizeOf(d + partial), 0);
    EXPECT_LT(testfiles::SizeOf(d + partial), kHugeSize);
    EXPECT_TRUE(Exists(prog.Package()));

    // The next run applies the whole package (the killed run's temporary file stays behind).
    ASSERT_EQ(prog.Run(), 111u);
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
    EXPECT_EQ(ReadText(d + "SAR_DPR_PV.ini"), kNewDpr);
    EXPECT_EQ(testfiles::SizeOf(d + "huge.bin"), kHugeSize);
    EXPECT_FALSE(Exists(d + "ConfigSrv.zip"));
    EXPECT_FALSE(Exists(prog.Package()));
}

TEST(PacketUpdate, AConfigSrvZipThatFailsIsNeverUnpacked)
{
    // An older ConfigSrv.zip lies beside the program; the package's own fails its CRC-32 and
    // the older one stays where it is.
    ProgramFolder prog("pkg_crc.flz");
    const std::string& d = prog.Dir();
    ASSERT_TRUE(CopyFileA(Fixture("stale_configsrv.zip").c_str(), (d + "ConfigSrv.zip").c_str(), FALSE));
    ASSERT_EQ(prog.Run(), 131u);
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kOldConfig);
    EXPECT_EQ(ReadText(d + "SAR_DPR_PV.ini"), kOldDpr);
    EXPECT_EQ(testfiles::SizeOf(d + "ConfigSrv.zip"), testfiles::SizeOf(Fixture("stale_configsrv.zip")));
    EXPECT_FALSE(Exists(prog.Package()));
    EXPECT_EQ(List(d), AfterUpdate({"ConfigSrv.zip"}));
    const std::string log = prog.Log();
    ExpectInOrder(log, {
        "[Info]unzipFlzPackage enter ",
        "[Error] unzip file fail:" + d + "ConfigSrv.zip code=0x00000700 Zipfile is corrupt or not a zipfile",
        "[Info]unzipFlzPackage=0 Done. \nFwZip=,DownloadZip=\n",
        "[Error][CPacketUpdate::FirmwarePacketUpdate] UnzipFlzPackage Fail.",
    });
    EXPECT_EQ(log.find("[Info] unzip file:"), npos);
    EXPECT_EQ(log.find("[Info]unZipDownloadFiles enter"), npos);
}

TEST(PacketUpdate, AFolderItemNamedConfigSrvZipIsNeverUnpacked)
{
    // The package's ConfigSrv.zip is a folder item. Over an older ConfigSrv.zip beside the
    // program the folder cannot be made: the item fails and the older file stays unused.
    {
        ProgramFolder prog("pkg_folder_configsrv.flz");
        const std::string& d = prog.Dir();
        ASSERT_TRUE(CopyFileA(Fixture("stale_configsrv.zip").c_str(), (d + "ConfigSrv.zip").c_str(), FALSE));
        ASSERT_EQ(prog.Run(), 131u);
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kOldConfig);
        EXPECT_EQ(testfiles::SizeOf(d + "ConfigSrv.zip"), testfiles::SizeOf(Fixture("stale_configsrv.zip")));
        EXPECT_FALSE(Exists(prog.Package()));
        EXPECT_EQ(List(d), AfterUpdate({"ConfigSrv.zip"}));
        const std::string log = prog.Log();
        ExpectInOrder(log, {
            "[Error] unzip file fail:" + d + "ConfigSrv.zip code=0x00000200 Couldn't create/open file\n",
            "[Info]unzipFlzPackage=0 Done. \nFwZip=,DownloadZip=\n",
            "[Error][CPacketUpdate::FirmwarePacketUpdate] UnzipFlzPackage Fail.",
        });
        EXPECT_EQ(log.find("[Info] unzip file:"), npos);
        EXPECT_EQ(log.find("[Info]unZipDownloadFiles enter"), npos);
    }
    // With nothing in the way the folder is made, but a folder is no inner archive.
    {
        ProgramFolder prog("pkg_folder_configsrv.flz");
        const std::string& d = prog.Dir();
        ASSERT_EQ(prog.Run(), 131u);
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kOldConfig);
        EXPECT_TRUE(testfiles::IsFolder(d + "ConfigSrv.zip"));
        EXPECT_FALSE(Exists(prog.Package()));
        const std::string log = prog.Log();
        ExpectInOrder(log, {
            "[Info]unzipFlzPackage=0 Done. \nFwZip=,DownloadZip=\n",
            "[Error][CPacketUpdate::FirmwarePacketUpdate] UnzipFlzPackage Fail.",
        });
        EXPECT_EQ(log.find("[Info]unZipDownloadFiles enter"), npos);
    }
}

TEST(PacketUpdate, ProgramFilesInEitherArchiveAreRefused)
{
    ProgramFolder prog("pkg_planted.flz");
    const std::string& d = prog.Dir();
    prog.SetLogLevel(0);
    ASSERT_EQ(prog.Run(), 121u);   // applied in part
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
    EXPECT_EQ(ReadText(d + "notes.txt"), "kept\r\n");
    EXPECT_EQ(List(d), AfterUpdate({"notes.txt"}));   // no bin, x or .local folder either
    const std::string log = prog.Log();
    // The package's own item first, then the inner archive's.
    std::vector<std::string> lines;
    for (const char* name : {"ConfigSrv.zip.dll", "WTSAPI32.dll", "bin/tool.EXE", "drv.Sys", "ctl.ocx", "panel.cpl",
                             "saver.scr", "cmd.COM", "Hostsync.exe.manifest", "app.MANIFEST",
                             "Hostsync.exe.local/table.ini", "x/Hostsync.exe.Local", "lib.LOCAL/sub/a.ini"})
        lines.push_back("[Error] unzip file refused, program file:" + d + name + "\n");
    ExpectInOrder(log, lines);
}

TEST(PacketUpdate, RefusedAndFailedItemsGetALevelZeroLineAndNoSuccessLine)
{
    const std::string inner = "ConfigSrv.zip refused, code=0x00000700 Zipfile is corrupt or not a zipfile";
    const std::string longName(240, 'L');
    for (int level : {2, 0}) {
        SCOPED_TRACE(level);
        ProgramFolder prog("pkg_faulty.flz");
        const std::string& d = prog.Dir();
        prog.SetLogLevel(level);
        ASSERT_EQ(prog.Run(), 121u);
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
        EXPECT_EQ(ReadText(d + "tables\\ok.ini"), "[A]\r\nk=ok\r\n");
        EXPECT_EQ(ReadText(d + "SAR_DPR_PV.ini"), kOldDpr);   // its CRC-32 fails
        EXPECT_EQ(List(d), AfterUpdate({"tables"}));
        EXPECT_EQ(List(d + "tables\\"), std::set<std::string>{"ok.ini"});

        // Each refused or failed item: its level-0 line, no success line. A refused item is named
        // as stored, bytes beyond printable ASCII (and the quote) escaped, a long name cut.
        auto refused = [&](int index, const std::string& stored) {
            return "[Error] unzip item " + std::to_string(index) + " of " + d + inner + ", name:\"" + stored + "\"";
        };
        struct Case { std::string name; std::string line; };
        const std::vector<Case> cases = {
            {"SAR_DPR_PV.ini", "[Error] unzip file fail:" + d + "SAR_DPR_PV.ini code=0x00000700 "
                               "Zipfile is corrupt or not a zipfile"},
            {"CLOCK$", refused(2, "CLOCK$")},
            {"CONIN$", refused(3, "CONIN$")},
            {"conout$.ini", refused(4, "conout$.ini")},
            {"s.ini", refused(5, "s.ini:stream")},
            {"dot.ini", refused(6, "dot.ini.")},
            {"nnn", refused(7, std::string(259, 'n') + "...")},
            {longName, "[Error] unzip file path too long:" + d + longName + ".ini"},
            {"inflate.ini", "[Error] unzip file fail:" + d + "inflate.ini code=0x05000000 "
                            "Zip-bug: an internal error during flation"},
            {"lying.ini", "[Error] unzip file fail:" + d + "lying.ini code=0x00000700 "
                          "Zipfile is corrupt or not a zipfile"},
            {"x/CLOCK$", refused(11, "../x/CLOCK$")},
            {"nul", refused(12, "nul\\x00\\x7F\\x22.ini")},
            {"COM", refused(13, "COM\\xB9")},
        };
        const std::string log = prog.Log();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_NE(log.find(c.line + "\n"), npos) << log;
            EXPECT_EQ(log.find("[Info] unzip file:" + d + c.name.substr(0, 3)), npos);
        }
        if (level == 2) {
            EXPECT_NE(log.find("[Info] unzip file:" + d + "SrvConfig.ini "), npos);
            EXPECT_NE(log.find("[Info] unzip file:" + d + "tables/ok.ini "), npos);
        } else {
            EXPECT_EQ(log.find("[Info]"), npos);
        }
    }
}

TEST(PacketUpdate, ItemsOverTheSizeLimitAreRefusedUnread)
{
    ProgramFolder prog("pkg_sizes.flz");
    const std::string& d = prog.Dir();
    prog.SetLogLevel(0);
    ASSERT_EQ(prog.Run("-free 1000000"), 121u);
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
    EXPECT_EQ(ReadText(d + "SAR_DPR_PV.ini"), "[DPR]\r\nT0=new\r\n");
    EXPECT_EQ(List(d), AfterUpdate({}));
    const std::string log = prog.Log();
    ExpectInOrder(log, {
        "[Error] unzip file refused, size 314572800 over 268435456:" + d + "large.bin\n",
        // Declared as 4 GiB + 100 bytes: never read as 100 bytes.
        "[Error] unzip file refused, size 2147483647 over 268435456:" + d + "zip64.bin\n",
    });
    EXPECT_EQ(log.find("unzip file fail"), npos);
}

TEST(PacketUpdate, APackageStopsWhereItsItemsPassTheLimit)
{
    // Five items declared 250 MiB each (holding a few bytes, so each attempt fails): the fifth
    // would take the package over 1 GiB, so it and every item after it are left.
    ProgramFolder prog("pkg_total.flz");
    const std::string& d = prog.Dir();
    prog.SetLogLevel(0);
    ASSERT_EQ(prog.Run("-free 1000000"), 121u);
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
    EXPECT_EQ(List(d), AfterUpdate({}));
    const std::string log = prog.Log();
    ExpectInOrder(log, {
        "[Error] unzip file fail:" + d + "part4.bin code=0x05000000",
        "[Error] unzip stopped, package items over 1073741824:" + d + "part5.bin\n",
    });
    EXPECT_EQ(log.find("after.ini"), npos);
}

TEST(PacketUpdate, ItemsThatWouldLeaveTooLittleFreeSpaceAreRefused)
{
    // Free space as the update sees it, in MiB: 513 leaves room for the small files, not for the
    // 2 MiB filler; 511 leaves room for nothing.
    ProgramFolder roomy("pkg_filler.flz");
    const std::string& d = roomy.Dir();
    roomy.SetLogLevel(0);
    ASSERT_EQ(roomy.Run("-free 513"), 140u);   // kept: space may be freed
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
    EXPECT_EQ(ReadText(d + "SAR_DPR_PV.ini"), "[DPR]\r\nT0=new\r\n");
    EXPECT_EQ(List(d), AfterUpdate({}));
    EXPECT_TRUE(Exists(roomy.Package()));
    EXPECT_NE(roomy.Log().find("[Error] unzip file refused, free space 537919488 under 2097152 + 536870912:" + d +
                               "filler.bin\n"),
              npos)
        << roomy.Log();

    ProgramFolder full("pkg_filler.flz");
    const std::string& f = full.Dir();
    full.SetLogLevel(0);
    ASSERT_EQ(full.Run("-free 511"), 140u);
    EXPECT_EQ(ReadText(f + "SrvConfig.ini"), kOldConfig);
    std::set<std::string> withoutCopy = AfterUpdate({});
    withoutCopy.erase("CONFIG_SRV.flz");
    EXPECT_EQ(List(f), withoutCopy);
    // The backup copy is held to the floor as well: refused, nothing extracted.
    EXPECT_TRUE(Exists(full.Package()));
    EXPECT_FALSE(Exists(f + "CONFIG_SRV.flz"));
    ExpectInOrder(full.Log(), {
        "[Error]Bacup flz refused, free space 535822336 under " +
            std::to_string(testfiles::SizeOf(full.Package())) + " + 536870912:" + f + "CONFIG_SRV.flz\n",
        "[Error][CPacketUpdate::FirmwarePacketUpdate] backupFlzZip Fail.",
    });
    EXPECT_EQ(full.Log().find("unzipFlzPackage enter"), npos);
}

// Every ConfigSrv.zip item of the package counts toward its outcome, not only the one unpacked:
// beside a good one, a candidate that fails, is refused, or finds too little free space makes the
// package one applied in part (removed, saying so) or one kept for a later try, never a success.
TEST(PacketUpdate, EveryConfigSrvZipOfThePackageCountsTowardItsOutcome)
{
    const std::string lowSpace = "[Error] unzip file refused, free space 538968064 under ";
    struct Case {
        const char* fixture;
        const char* options;
        DWORD code;
        const char* config;   // the SrvConfig.ini applied
        std::string line;     // the start of the item's level-0 line
        const char* item;     // the item's target there, after the program folder
    } const cases[] = {
        {"pkg_outer_crc.flz", "", 121u, kNewConfig, "[Error] unzip file fail:", "new/ConfigSrv.zip code=0x"},
        {"pkg_outer_program.flz", "", 121u, kNewConfig, "[Error] unzip file refused, program file:",
         "ConfigSrv.zip.dll"},
        {"pkg_outer_lowspace.flz", "-free 514", 140u, kNewConfig, lowSpace, "large/ConfigSrv.zip"},
        // The package fits beside the program; its only ConfigSrv.zip does not.
        {"pkg_outer_large.flz", "-free 514", 140u, kOldConfig, lowSpace, "ConfigSrv.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        ProgramFolder prog(c.fixture);
        const std::string& d = prog.Dir();
        prog.SetLogLevel(0);
        EXPECT_EQ(prog.Run(c.options), c.code) << prog.Log();
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), c.config);
        EXPECT_EQ(Exists(prog.Package()), c.code == 140u);
        const std::string log = prog.Log();
        const size_t at = log.find(c.line);
        ASSERT_NE(at, npos) << log;
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find(d + c.item), npos) << line;
    }
}

// A package that does not open as an archive: kept while it changed a moment ago (its writer may
// not be done), removed as no archive otherwise.
TEST(PacketUpdate, APackageThatIsNoArchiveIsKeptOnlyWhileItChangedJustNow)
{
    struct Case { const char* options; DWORD code; bool kept; };
    const Case cases[] = {
        {"-recent 600000", 140u, true},
        {"", 130u + 1u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ProgramFolder prog("pkg_normal.flz");
        ASSERT_TRUE(WriteText(prog.Package(), "PK\x03\x04 cut short"));
        ASSERT_EQ(prog.Run(c.options), c.code);
        EXPECT_EQ(Exists(prog.Package()), c.kept);
        EXPECT_EQ(ReadText(prog.Dir() + "SrvConfig.ini"), kOldConfig);
    }
}

TEST(PacketUpdate, TablesWithTheOldTimeStampAreReadAfresh)
{
    // Two packages whose SrvConfig.ini items carry one time stamp and one size: the value read
    // after each update is that package's.
    ProgramFolder prog("pkg_stamp1.flz");
    const std::string& d = prog.Dir();
    std::string second = d + "Unpack\\CONFIG_SRV2.flz";
    ASSERT_TRUE(CopyFileA(Fixture("pkg_stamp2.flz").c_str(), second.c_str(), FALSE));
    ASSERT_EQ(prog.Run("-read GENERAL NetBoardProduct", "\"" + second + "\""), 111u);
    EXPECT_EQ(ReadText(d + "read.txt"), "OLD\nSTAMP1\nSTAMP2\n");
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), "[GENERAL]\r\nNetBoardProduct=STAMP2\r\n");
}

TEST(PacketUpdate, ArchivesWithOverlappingItemsAreRefused)
{
    // The inner archive this update extracted is deleted when it is refused, and also when it
    // does not open at all.
    struct Case { const char* package; bool inner; const char* stepLine; const char* reason; };
    const Case cases[] = {
        {"pkg_overlap.flz", false, "[Error][CPacketUpdate::FirmwarePacketUpdate] UnzipFlzPackage Fail.",
         "Zipfile is corrupt or not a zipfile"},
        {"pkg_overlap_inner.flz", true, "[Error][CPacketUpdate::FirmwarePacketUpdate] unZipDownloadFiles Fail.",
         "Zipfile is corrupt or not a zipfile"},
        {"pkg_notzip_inner.flz", true, "[Error][CPacketUpdate::FirmwarePacketUpdate] unZipDownloadFiles Fail.",
         "Couldn't create/open file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        ProgramFolder prog(c.package);
        const std::string& d = prog.Dir();
        prog.SetLogLevel(0);
        ASSERT_EQ(prog.Run(), 131u);
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kOldConfig);
        EXPECT_FALSE(Exists(d + "SrvConfig.bak"));
        EXPECT_FALSE(Exists(d + "ConfigSrv.zip"));
        EXPECT_EQ(List(d), AfterUpdate({}));
        std::string archive = c.inner ? d + "ConfigSrv.zip" : prog.Package();
        ExpectInOrder(prog.Log(), {
            "[Error] unzip archive refused:" + archive + " " + c.reason + "\n",
            c.stepLine,
        });
    }
}

TEST(PacketUpdate, NothingIsWrittenIntoThePackageFolder)
{
    // pkg_chain.flz: the package's Unpack/ConfigSrv.zip and the inner archive's items that name
    // Unpack in several spellings are refused; the inner archive's SrvConfig.ini is applied.
    ProgramFolder prog("pkg_chain.flz");
    const std::string& d = prog.Dir();
    prog.SetLogLevel(0);
    prog.Run();
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
    EXPECT_FALSE(Exists(prog.Package()));
    EXPECT_TRUE(List(d + "Unpack\\").empty());
    EXPECT_EQ(List(d), AfterUpdate({}));
    std::vector<std::string> lines;
    for (const char* name : {"Unpack/ConfigSrv.zip", "Unpack/x.flz", "Unpack\\y.flz", "unpack/Sub/z.flz",
                             "Unpack/w.flz", "UNPACK//v.txt", "Unpack", "Unpack/"})
        lines.push_back("[Error] unzip file refused, package folder:" + d + name + "\n");
    // Parts that Windows would cut (a trailing dot or blank) and "." parts are refused as names.
    const std::string inner = d + "ConfigSrv.zip refused, code=0x00000700 Zipfile is corrupt or not a zipfile";
    lines.push_back("[Error] unzip item 8 of " + inner + ", name:\"Unpack./t.flz\"\n");
    lines.push_back("[Error] unzip item 9 of " + inner + ", name:\"Unpack /s.flz\"\n");
    lines.push_back("[Error] unzip item 10 of " + inner + ", name:\"./Unpack/r.flz\"\n");
    ExpectInOrder(prog.Log(), lines);
}

TEST(PacketUpdate, NamesFlaggedAsUtf8AreWrittenInTheAnsiCodePageOrRefused)
{
    ASSERT_EQ(GetACP(), 1252u);   // the names are chosen for the prefix's code page
    ProgramFolder prog("pkg_utf8.flz");
    const std::string& d = prog.Dir();
    prog.SetLogLevel(0);
    prog.Run();
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
    EXPECT_EQ(ReadText(d + "tabl\xE9.ini"), "[A]\r\n");
    EXPECT_EQ(List(d), AfterUpdate({"tabl\xE9.ini"}));
    ExpectInOrder(prog.Log(), {"[Error] unzip item 2 of " + d +
                               "ConfigSrv.zip refused, code=0x00000700 Zipfile is corrupt or not a zipfile, "
                               "name:\"tabl\\xC3\\xA9_\\xE4\\xB8\\xAD.ini\"\n"});
}
