// Package updates run by a driver program copied into a temporary program folder, with packages
// written by Python's zipfile (make_fixtures.py): files, return values and the service log.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hostsync/core/archive/CArchiveReader.h"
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
    EXPECT_EQ(ReadText(d + "SAR_DPR_PV.ini"), kOldDpr);   // the package's tables go in together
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
    // The copy beside the program does not keep the package's read-only attribute; the next
    // package of that name replaces it and is unpacked.
    ProgramFolder prog("pkg_normal.flz");
    const std::string& d = prog.Dir();
    prog.PlacePackage("pkg_normal.flz", FILE_ATTRIBUTE_READONLY);
    ASSERT_EQ(prog.Run(), 111u);
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
    EXPECT_FALSE(Exists(prog.Package()));
    DWORD copy = GetFileAttributesA((d + "CONFIG_SRV.flz").c_str());
    ASSERT_NE(copy, INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(copy & FILE_ATTRIBUTE_READONLY);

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
    // Items before the large one wait complete in their temporary files (the tables are replaced
    // together, after the last one), the large one is only in its temporary file, the tables and
    // the package are untouched.
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kOldConfig);
    EXPECT_EQ(ReadText(d + "SAR_DPR_PV.ini"), kOldDpr);
    EXPECT_FALSE(Exists(d + "huge.bin"));
    EXPECT_GT(testfiles::SizeOf(d + partial), 0);
    EXPECT_LT(testfiles::SizeOf(d + partial), kHugeSize);
    EXPECT_TRUE(Exists(prog.Package()));

    // The next run applies the whole package and removes the killed run's temporary files.
    ASSERT_EQ(prog.Run(), 111u);
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
    EXPECT_EQ(ReadText(d + "SAR_DPR_PV.ini"), kNewDpr);
    EXPECT_EQ(testfiles::SizeOf(d + "huge.bin"), kHugeSize);
    EXPECT_FALSE(Exists(d + "ConfigSrv.zip"));
    EXPECT_FALSE(Exists(prog.Package()));
    EXPECT_TRUE(prog.TempFiles().empty());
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
    // The package's ConfigSrv.zip is a folder item, aimed at the inner archive's path: refused,
    // and an older ConfigSrv.zip beside the program stays unused.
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
            "[Error] unzip file refused, working path of the update:" + d + "ConfigSrv.zip\n",
            "[Info]unzipFlzPackage=0 Done. \nFwZip=,DownloadZip=\n",
            "[Error][CPacketUpdate::FirmwarePacketUpdate] UnzipFlzPackage Fail.",
        });
        EXPECT_EQ(log.find("[Info] unzip file:"), npos);
        EXPECT_EQ(log.find("[Info]unZipDownloadFiles enter"), npos);
    }
    // With nothing in the way the folder is not made either: it would stand in the way of the
    // next package's inner archive.
    {
        ProgramFolder prog("pkg_folder_configsrv.flz");
        const std::string& d = prog.Dir();
        ASSERT_EQ(prog.Run(), 131u);
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kOldConfig);
        EXPECT_FALSE(Exists(d + "ConfigSrv.zip"));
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
        // as stored, bytes beyond printable ASCII (and the quote) escaped, a long name cut; a name
        // the name rules refuse says so, with the name as cleaned and the rule.
        auto refused = [&](int index, const std::string& stored, const std::string& cause) {
            return "[Error] unzip item " + std::to_string(index) + " of " + d +
                   "ConfigSrv.zip refused, code=0x00000700 name refused: " + cause + ", name:\"" + stored + "\"";
        };
        const std::string chars = "holds one of \\ / : < > \" | ? *";
        struct Case { std::string name; std::string line; };
        const std::vector<Case> cases = {
            {"SAR_DPR_PV.ini", "[Error] unzip file fail:" + d + "SAR_DPR_PV.ini code=0x00000700 "
                               "Zipfile is corrupt or not a zipfile"},
            {"CLOCK$", refused(2, "CLOCK$", "CLOCK$ (names a device)")},
            {"CONIN$", refused(3, "CONIN$", "CONIN$ (names a device)")},
            {"conout$.ini", refused(4, "conout$.ini", "conout$.ini (names a device)")},
            {"s.ini", refused(5, "s.ini:stream", "s.ini:stream (" + chars + ")")},
            {"dot.ini", refused(6, "dot.ini.", "dot.ini. (ends in a dot or a blank)")},
            {"nnn", refused(7, std::string(259, 'n') + "...",
                            std::string(72, 'n') + "... (longer than 259 characters)")},
            {longName, "[Error] unzip file path too long:" + d + longName + ".ini"},
            {"inflate.ini", "[Error] unzip file fail:" + d + "inflate.ini code=0x05000000 "
                            "damaged compressed data"},
            {"lying.ini", "[Error] unzip file fail:" + d + "lying.ini code=0x00000700 "
                          "Zipfile is corrupt or not a zipfile"},
            {"x/CLOCK$", refused(11, "../x/CLOCK$", "x/CLOCK$ (part \"CLOCK$\" names a device)")},
            {"nul", refused(12, "nul\\x00\\x7F\\x22.ini", "nul\\x00\\x7F\\x22.ini (holds a control character)")},
            {"COM", refused(13, "COM\\xB9", "COM\\xB9 (names a device)")},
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
    ASSERT_EQ(roomy.Run("-free 513"), 140u);   // kept: space may be freed; no table replaced meanwhile
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kOldConfig);
    EXPECT_EQ(ReadText(d + "SAR_DPR_PV.ini"), kOldDpr);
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
// package one applied in part (removed, saying so) or one kept for a later try with no table
// replaced, never a success.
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
        {"pkg_outer_lowspace.flz", "-free 514", 140u, kOldConfig, lowSpace, "large/ConfigSrv.zip"},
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
    // year: the last-write time set on 1 January of that year (0: as written). A time far ahead
    // is no change made just now.
    struct Case { const char* options; WORD year; DWORD code; bool kept; };
    const Case cases[] = {
        {"-recent 600000", 0, 140u, true},
        {"", 0, 130u + 1u, false},
        {"-recent 600000", 2035, 130u + 1u, false},
        {"-recent 600000", 2001, 130u + 1u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + std::to_string(c.year));
        ProgramFolder prog("pkg_normal.flz");
        ASSERT_TRUE(WriteText(prog.Package(), "PK\x03\x04 cut short"));
        if (c.year != 0) {
            SYSTEMTIME when{};
            when.wYear = c.year;
            when.wMonth = 1;
            when.wDay = 1;
            FILETIME time{};
            ASSERT_TRUE(SystemTimeToFileTime(&when, &time));
            HANDLE file = CreateFileA(prog.Package().c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
            CloseHandle(file);
        }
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
         "not a zip archive (no end record)"},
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

// Counts and sizes that the archive's bytes do not hold, in the package or in its ConfigSrv.zip:
// decided at once with the cause on a level-0 line and a bounded number of lines, never a crash
// (the driver's exit code is the update's outcome). A package whose ConfigSrv.zip fails is removed
// as failed; an item that fails is refused with its cause, the others are applied.
TEST(PacketUpdate, CraftedCountsAndDamagedArchivesAreDecidedAtOnceWithTheirCause)
{
    const std::string disagree = "damaged end record (its item count disagrees with the central directory)";
    struct Case {
        const char* package;
        DWORD code;
        const char* config;   // the SrvConfig.ini after the update
        bool inner;           // the line names the inner archive (else the package)
        std::string line;     // after "[Error] unzip archive refused:<archive> ", or whole when it starts with "["
    };
    const std::vector<Case> cases = {
        {"pkg_count_huge.flz", 131u, kOldConfig, false, "damaged end record (2147483647 items claimed, room for 1)"},
        {"pkg_count_16m.flz", 131u, kOldConfig, false, "damaged end record (16000000 items claimed, room for 1)"},
        {"pkg_inner_count_huge.flz", 131u, kOldConfig, true,
         "damaged end record (2147483647 items claimed, room for 3)"},
        {"pkg_inner_count_16m.flz", 131u, kOldConfig, true, "damaged end record (16000000 items claimed, room for 3)"},
        {"pkg_inner_count_zero.flz", 131u, kOldConfig, true, disagree},
        {"pkg_inner_no_end.flz", 131u, kOldConfig, true, "not a zip archive (no end record)"},
        {"pkg_inner_size_missing.flz", 121u, kNewConfig, true,
         "[Error] unzip item 1 of <archive> refused, size field missing, code=0x00000700 Zipfile is corrupt or not a "
         "zipfile, name:\"big.bin\""},
        {"pkg_inner_deflate_damaged.flz", 121u, kNewConfig, true,
         "[Error] unzip file fail:<folder>SAR_DPR_PV.ini code=0x05000000 damaged compressed data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        ProgramFolder prog(c.package);
        const std::string& d = prog.Dir();
        prog.SetLogLevel(0);
        EXPECT_EQ(prog.Run(), c.code) << prog.Log();
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), c.config);
        EXPECT_FALSE(Exists(prog.Package()));
        EXPECT_FALSE(Exists(d + "ConfigSrv.zip"));
        const std::string archive = c.inner ? d + "ConfigSrv.zip" : prog.Package();
        std::string line = c.line[0] == '[' ? c.line : "[Error] unzip archive refused:" + archive + " " + c.line;
        for (const auto& field : {std::make_pair(std::string("<archive>"), archive),
                                  std::make_pair(std::string("<folder>"), d)}) {
            const size_t at = line.find(field.first);
            if (at != npos)
                line.replace(at, field.first.size(), field.second);
        }
        const std::string log = prog.Log();
        EXPECT_NE(log.find(line + "\n"), npos) << log;
        // A few lines, whatever the count claims.
        size_t lines = 0;
        for (size_t at = log.find('\n'); at != npos; at = log.find('\n', at + 1))
            ++lines;
        EXPECT_LT(lines, 12u) << log;
        for (const char* stale : {"Couldn't create/open file", "during flation", "size 2147483647"})
            EXPECT_EQ(log.find(stale), npos) << log;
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
    // Parts that Windows would cut (a trailing dot or blank) are refused as names; a "." part is
    // dropped, and what is left is the package folder still.
    const std::string inner = d + "ConfigSrv.zip refused, code=0x00000700 name refused: ";
    lines.push_back("[Error] unzip item 8 of " + inner +
                    "Unpack./t.flz (part \"Unpack.\" ends in a dot or a blank), name:\"Unpack./t.flz\"\n");
    lines.push_back("[Error] unzip item 9 of " + inner +
                    "Unpack /s.flz (part \"Unpack \" ends in a dot or a blank), name:\"Unpack /s.flz\"\n");
    lines.push_back("[Error] unzip file refused, package folder:" + d + "Unpack/r.flz\n");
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
                               "ConfigSrv.zip refused, code=0x00000700 name refused: tabl\\xC3\\xA9_\\xE4\\xB8\\xAD.ini "
                               "(has no exact form in the ANSI code page), "
                               "name:\"tabl\\xC3\\xA9_\\xE4\\xB8\\xAD.ini\"\n"});
}

// A package made by libarchive's bsdtar from a folder, as the tar of Windows and macOS makes it
// ("tar -a -cf ConfigSrv.zip ."), with its ConfigSrv.zip made the same way: every name behind
// "./", the folder "./" first in both. Applied whole: the "./" parts are dropped, the root folder
// is nothing to make, nothing is refused.
TEST(PacketUpdate, PackagesOfBsdtarWithDotNamesAreApplied)
{
    ProgramFolder prog("pkg_bsdtar.flz");
    const std::string& d = prog.Dir();
    ASSERT_EQ(prog.Run(), 111u) << prog.Log();
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
    EXPECT_EQ(ReadText(d + "SAR_DPR_PV.ini"), kNewDpr);
    EXPECT_EQ(ReadText(d + "tables\\a.ini"), "[A]\r\nk=new\r\n");
    EXPECT_EQ(List(d), AfterUpdate({"tables"}));
    EXPECT_FALSE(Exists(prog.Package()));
    const std::string log = prog.Log();
    ExpectInOrder(log, {
        "[Info] unzip file:" + d + "ConfigSrv.zip\n",
        "[Info] unzip file:" + d + "tables/ m_strSrvExePath",
        "[Info] unzip file:" + d + "SrvConfig.ini m_strSrvExePath",
        "[Info] unzip file:" + d + "SAR_DPR_PV.ini m_strSrvExePath",
        "[Info] unzip file:" + d + "tables/a.ini m_strSrvExePath",
    });
    EXPECT_EQ(log.find("[Info] unzip file:" + d + " m_strSrvExePath"), npos) << log;   // the root folder
    EXPECT_EQ(log.find("[Error] unzip"), npos) << log;
}

// Items in a method other than stored or deflated, or encrypted, are refused unread, each with a
// level-0 line naming the cause; never is an item's stored stream written as its file. What is
// left decides the package once: applied in part, or failed for good when nothing was applied.
TEST(PacketUpdate, ItemsInOtherMethodsOrEncryptedAreRefusedWithTheirCause)
{
    // A refusal of the item's record names the item by its stored name, with the cause.
    auto record = [](int index, const std::string& archive, const std::string& cause, const char* code,
                     const std::string& name) {
        return "[Error] unzip item " + std::to_string(index) + " of " + archive + " refused, " + cause + ", code=" +
               code + ", name:\"" + name + "\"\n";
    };
    const std::string method = "0x00000900 Unsupported compression method";
    const std::string encryption = "0x00000A00 Unsupported encryption";
    const std::string bzip2 = "compression method 12 (BZip2)";
    const std::string aes = "encrypted (AES-256), compression method 8 (Deflate)";

    // The inner archive: all in BZip2 (its SrvConfig.ini stream as long as the table), or a good
    // table beside an item of each kind.
    {
        ProgramFolder prog("pkg_bzip2.flz");
        const std::string& d = prog.Dir();
        prog.SetLogLevel(0);
        ASSERT_EQ(prog.Run(), 131u) << prog.Log();   // failed for good, removed
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kOldConfig);
        EXPECT_EQ(ReadText(d + "SAR_DPR_PV.ini"), kOldDpr);
        EXPECT_FALSE(Exists(prog.Package()));
        EXPECT_EQ(List(d), AfterUpdate({}));
        const std::string log = prog.Log();
        ExpectInOrder(log, {
            record(0, d + "ConfigSrv.zip", bzip2, method.c_str(), "SrvConfig.ini"),
            record(1, d + "ConfigSrv.zip", bzip2, method.c_str(), "SAR_DPR_PV.ini"),
        });
        EXPECT_EQ(log.find("unzip file fail"), npos);
    }
    {
        ProgramFolder prog("pkg_methods.flz");
        const std::string& d = prog.Dir();
        ASSERT_EQ(prog.Run(), 121u) << prog.Log();   // applied in part, removed
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
        EXPECT_EQ(ReadText(d + "tables\\ok.ini"), "[A]\r\nk=ok\r\n");
        EXPECT_FALSE(Exists(prog.Package()));
        EXPECT_EQ(List(d), AfterUpdate({"tables"}));
        EXPECT_EQ(List(d + "tables\\"), std::set<std::string>{"ok.ini"});
        const std::string inner = d + "ConfigSrv.zip";
        const std::string log = prog.Log();
        ExpectInOrder(log, {
            record(1, inner, "compression method 9 (Deflate64)", method.c_str(), "m9.ini"),
            record(2, inner, bzip2, method.c_str(), "m12.ini"),
            record(3, inner, "compression method 14 (LZMA)", method.c_str(), "m14.ini"),
            record(4, inner, aes, encryption.c_str(), "m99.ini"),
            "[Error] unzip file refused, encrypted (classic):" + d +
                "classic.ini code=0x00001000 Correct password required\n",
            "[Error] unzip file refused, encrypted (classic):" + d +
                "classic_large.bin code=0x00001000 Correct password required\n",
            "[Info] unzip file:" + d + "tables/ok.ini ",
        });
        for (const char* name : {"m9.ini", "m12.ini", "m14.ini", "m99.ini", "classic.ini", "classic_large.bin"})
            EXPECT_EQ(log.find("[Info] unzip file:" + d + name), npos) << name;
        EXPECT_EQ(log.find("unzip file refused, size"), npos);
    }

    // An item the update passes over by its name is passed over whatever its method: beside a
    // good ConfigSrv.zip the package is applied, alone it has no ConfigSrv.zip.
    for (const auto& c : {std::make_pair("pkg_stray_bzip2.flz", 111u), std::make_pair("pkg_stray_bzip2_only.flz", 131u)}) {
        SCOPED_TRACE(c.first);
        ProgramFolder prog(c.first);
        const std::string& d = prog.Dir();
        prog.SetLogLevel(0);
        ASSERT_EQ(prog.Run(), c.second) << prog.Log();
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), c.second == 111u ? kNewConfig : kOldConfig);
        EXPECT_FALSE(Exists(d + "readme.txt"));
        EXPECT_EQ(prog.Log().find("readme.txt"), npos) << prog.Log();
    }

    // The package's own ConfigSrv.zip item so stored: no inner archive, failed for good.
    struct Case { const char* package; std::string line; };
    const Case cases[] = {
        {"pkg_outer_bzip2.flz", record(0, "{package}", bzip2, method.c_str(), "ConfigSrv.zip")},
        {"pkg_outer_aes.flz", record(0, "{package}", aes, encryption.c_str(), "ConfigSrv.zip")},
        {"pkg_outer_classic.flz", "[Error] unzip file refused, encrypted (classic):{folder}ConfigSrv.zip "
                                  "code=0x00001000 Correct password required\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        ProgramFolder prog(c.package);
        const std::string& d = prog.Dir();
        prog.SetLogLevel(0);
        ASSERT_EQ(prog.Run(), 131u) << prog.Log();
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kOldConfig);
        EXPECT_FALSE(Exists(prog.Package()));
        EXPECT_EQ(List(d), AfterUpdate({}));
        std::string line = c.line;
        for (const auto& field : {std::make_pair(std::string("{package}"), prog.Package()),
                                  std::make_pair(std::string("{folder}"), d)}) {
            size_t at = line.find(field.first);
            if (at != npos)
                line.replace(at, field.first.size(), field.second);
        }
        ExpectInOrder(prog.Log(), {line, "[Error][CPacketUpdate::FirmwarePacketUpdate] UnzipFlzPackage Fail."});
    }
}

// Items aimed at the files the update or the service itself works with (the inner archive being
// read, the package's backup copy, the service's log files) are refused like any refused item:
// the package is decided at once, never kept for them, and the files stay as they were.
TEST(PacketUpdate, ItemsAimedAtTheUpdatesOwnFilesAreRefused)
{
    struct Case { const char* package; const char* item; DWORD code; };
    const Case cases[] = {
        {"pkg_own_inner.flz", "ConfigSrv.zip", 121u},
        {"pkg_own_log.flz", "Hostsync.log", 121u},
        {"pkg_own_copy.flz", "CONFIG_SRV.flz", 121u},
        {"pkg_own_debuglog.flz", "SwitchDebuglog.log", 121u},
        {"pkg_own_only.flz", "ConfigSrv.zip", 131u},   // nothing else left: failed for good
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        ProgramFolder prog(c.package);
        const std::string& d = prog.Dir();
        WriteText(d + "SwitchDebuglog.log", "debug lines\r\n");
        ASSERT_EQ(prog.Run(), c.code);
        EXPECT_FALSE(Exists(prog.Package()));
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), c.code == 121u ? kNewConfig : kOldConfig);
        EXPECT_EQ(ReadText(d + "CONFIG_SRV.flz"), ReadText(Fixture(c.package)));   // the backup copy
        EXPECT_EQ(ReadText(d + "SwitchDebuglog.log"), "debug lines\r\n");
        EXPECT_FALSE(Exists(d + "ConfigSrv.zip"));
        const std::string log = prog.Log();
        EXPECT_EQ(log.find("written by the package"), npos);
        EXPECT_NE(log.find("[Error] unzip file refused, working path of the update:" + d + c.item + "\n"), npos)
            << log;
        EXPECT_EQ(log.find("held by another process"), npos);
    }
}

TEST(PacketUpdate, AnItemAimedAtAnotherNameOfTheUpdatesOwnFilesIsRefused)
{
    // debug_alias.log is a second name (a hard link) of the service's SwitchDebuglog.log: told by
    // the file's identity, not by its name.
    ProgramFolder prog("pkg_own_alias.flz");
    const std::string& d = prog.Dir();
    ASSERT_TRUE(WriteText(d + "SwitchDebuglog.log", "debug lines\r\n"));
    ASSERT_TRUE(CreateHardLinkA((d + "debug_alias.log").c_str(), (d + "SwitchDebuglog.log").c_str(), nullptr));
    ASSERT_EQ(prog.Run(), 121u);
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
    EXPECT_EQ(ReadText(d + "SwitchDebuglog.log"), "debug lines\r\n");
    EXPECT_EQ(ReadText(d + "debug_alias.log"), "debug lines\r\n");
    const std::string log = prog.Log();
    EXPECT_NE(log.find("[Error] unzip file refused, working path of the update:" + d + "debug_alias.log\n"), npos)
        << log;
}

// A table, or the package's backup copy, held open by another process (this test's), whatever
// that process shares, keeps the package for a reason that can pass; once the holder lets go,
// the package is applied. (A holder that shares writing may let the copy write over the old
// one: the package is then applied at once.)
TEST(PacketUpdate, ATargetHeldByAnotherProcessKeepsThePackageWhateverItShares)
{
    struct Case { const char* shares; DWORD share; };
    const Case cases[] = {
        {"none", 0},
        {"read", FILE_SHARE_READ},
        {"read+write", FILE_SHARE_READ | FILE_SHARE_WRITE},
        {"read+write+delete", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
    };
    for (const char* target : {"SrvConfig.ini", "CONFIG_SRV.flz"})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(target) + " " + c.shares);
        ProgramFolder prog("pkg_normal.flz");
        const std::string& d = prog.Dir();
        WriteText(d + "CONFIG_SRV.flz", "an earlier package's copy\r\n");
        HANDLE held = CreateFileA((d + target).c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        DWORD code = prog.Run();
        CloseHandle(held);
        if (strcmp(target, "CONFIG_SRV.flz") == 0 && (c.share & FILE_SHARE_WRITE) && code == 111u) {
            EXPECT_EQ(ReadText(d + "CONFIG_SRV.flz"), ReadText(Fixture("pkg_normal.flz")));
            EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
            continue;
        }
        EXPECT_EQ(code, 140u);
        EXPECT_TRUE(Exists(prog.Package()));
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kOldConfig);
        EXPECT_TRUE(prog.TempFiles().empty());
        ASSERT_EQ(prog.Run(), 111u);
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
        EXPECT_FALSE(Exists(prog.Package()));
    }
}

// A stop at any step (the update's first question, the opening of either archive, between the
// package's items before its ConfigSrv.zip, inside the inner archive) ends the update as stopped
// with the package kept, never as failed; the next run applies it.
TEST(PacketUpdate, AStopAtAnyStepKeepsThePackageForTheNextRun)
{
    ProgramFolder prog("pkg_steps.flz");
    const std::string& d = prog.Dir();
    DWORD code = 0;
    unsigned stops = 0;
    for (unsigned at = 1; at <= 400; ++at) {
        SCOPED_TRACE(at);
        code = prog.Run("-stop " + std::to_string(at));
        if (code != 150u)
            break;
        ++stops;
        ASSERT_TRUE(Exists(prog.Package()));
    }
    // Past the last question the update ran whole.
    EXPECT_EQ(code, 111u) << prog.Log();
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
    EXPECT_EQ(ReadText(d + "tables\\a.ini"), "[A]\r\nk=new\r\n");
    EXPECT_FALSE(Exists(prog.Package()));
    EXPECT_FALSE(Exists(d + "ConfigSrv.zip"));
    // Asked before the copy, after it, before each of the package's four items while it is
    // opened and while it is read, and as often in the inner archive.
    EXPECT_GE(stops, 2u + 4u + 4u + 3u + 3u);
    const std::string log = prog.Log();
    EXPECT_EQ(log.find("no ConfigSrv.zip in the package"), npos);
    EXPECT_EQ(log.find("[Error] unzip archive refused"), npos) << log;
}

// What one package leaves cannot stand in the way of the next: folder items aimed at the
// update's working paths (the inner archive's, the backup copy of a package) are refused in
// either archive, and a folder found at such a path keeps the package, with the path named,
// until it is gone.
TEST(PacketUpdate, LeftoversAtTheWorkingPathsNeverPoisonTheNextPackage)
{
    struct Refused { const char* package; std::vector<std::string> names; };
    const Refused refused[] = {
        {"pkg_folder_inner.flz", {"ConfigSrv.zip/"}},
        {"pkg_folder_next.flz", {"n62.flz/"}},
        {"pkg_folder_below.flz", {"n62.flz/a.ini"}},
        {"pkg_folder_outer.flz", {"n62.flz/ConfigSrv.zip", "old/ConfigSrv.zip/"}},
        // File items below a folder of a working path's name would make that folder.
        {"pkg_folder_above_inner.flz", {"ConfigSrv.zip/inner.ConfigSrv.zip", "configsrv.zip/ConfigSrv.zip"}},
        {"pkg_folder_above_log.flz", {"Hostsync.log/ConfigSrv.zip", "Hostsync.log/x.ini", "SwitchDebuglog.log/y.ini"}},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.package);
        ProgramFolder prog(c.package);
        const std::string& d = prog.Dir();
        ASSERT_EQ(prog.Run(), 121u);
        EXPECT_FALSE(Exists(d + "ConfigSrv.zip"));
        EXPECT_FALSE(Exists(d + "n62.flz"));
        EXPECT_FALSE(Exists(d + "old"));
        for (const char* log : {"Hostsync.log", "SwitchDebuglog.log"}) {
            const DWORD attributes = GetFileAttributesA((d + log).c_str());
            EXPECT_TRUE(attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) << log;
        }
        std::vector<std::string> lines;
        for (const std::string& name : c.names)
            lines.push_back("[Error] unzip file refused, working path of the update:" + d + name + "\n");
        ExpectInOrder(prog.Log(), lines);
        prog.PlacePackage("pkg_normal.flz");
        ASSERT_EQ(prog.Run(), 111u);
        EXPECT_EQ(ReadText(d + "SAR_DPR_PV.ini"), kNewDpr);
    }

    for (const char* name : {"ConfigSrv.zip", "CONFIG_SRV.flz"}) {
        SCOPED_TRACE(name);
        ProgramFolder prog("pkg_normal.flz");
        const std::string& d = prog.Dir();
        ASSERT_TRUE(CreateDirectoryA((d + name).c_str(), nullptr));
        WriteText(d + name + "\\inside.txt", "someone's\r\n");
        ASSERT_EQ(prog.Run(), 140u);
        EXPECT_TRUE(Exists(prog.Package()));
        EXPECT_EQ(ReadText(d + name + "\\inside.txt"), "someone's\r\n");
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kOldConfig);
        EXPECT_NE(prog.Log().find("a folder occupies the working path:" + d + name + "\n"), npos) << prog.Log();
        ASSERT_TRUE(testfiles::RemoveTree(d + name));
        ASSERT_EQ(prog.Run(), 111u);
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
    }

    // A read-only inner archive (a package's item stored so) is the update's own file: deleted
    // after its unpack, and replaced when an earlier one was left.
    {
        ProgramFolder prog("pkg_readonly_inner.flz");
        const std::string& d = prog.Dir();
        ASSERT_EQ(prog.Run(), 111u);
        EXPECT_FALSE(Exists(d + "ConfigSrv.zip"));
        ASSERT_TRUE(CopyFileA(Fixture("stale_configsrv.zip").c_str(), (d + "ConfigSrv.zip").c_str(), FALSE));
        ASSERT_TRUE(SetFileAttributesA((d + "ConfigSrv.zip").c_str(), FILE_ATTRIBUTE_READONLY));
        WriteText(d + "SrvConfig.ini", kOldConfig);
        prog.PlacePackage("pkg_normal.flz");
        ASSERT_EQ(prog.Run(), 111u);
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
        EXPECT_FALSE(Exists(d + "ConfigSrv.zip"));
    }
}

// A stop check for the archive reader that counts its questions and answers "stop" from
// question stopAt on (never when it is 0).
struct StopQuestions {
    unsigned asked = 0;
    unsigned stopAt = 0;

    static bool Ask(void* context)
    {
        auto* questions = static_cast<StopQuestions*>(context);
        ++questions->asked;
        return questions->stopAt != 0 && questions->asked >= questions->stopAt;
    }
};

// Writing a large item is a long step too: the stop check is asked between slices of its data,
// and a stop ends the write with nothing of the item left behind.
TEST(PacketUpdate, WritingALargeItemAsksTheStopCheckBetweenSlices)
{
    TempFolder folder;
    const std::string inner = folder / "ConfigSrv.zip";
    ArchiveHandle* outer = OpenArchiveFile(Fixture("pkg_big.flz").c_str(), nullptr);
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(ExtractItemToFile(outer, 0, inner.c_str()), ARC_OK);
    CloseArchiveReader(outer);

    // Item 1 of the inner archive is the large one (kHugeSize bytes).
    StopQuestions whole;
    ArchiveHandle* zip = OpenArchiveFileStoppable(inner.c_str(), nullptr, &StopQuestions::Ask, &whole);
    ASSERT_NE(zip, nullptr);
    const unsigned atOpen = whole.asked;
    ASSERT_EQ(ExtractItemToFile(zip, 1, (folder / "whole.bin").c_str()), ARC_OK);
    CloseArchiveReader(zip);
    EXPECT_EQ(testfiles::SizeOf(folder / "whole.bin"), kHugeSize);
    const unsigned whileWritten = whole.asked - atOpen;
    EXPECT_GE(whileWritten, static_cast<unsigned>(kHugeSize >> 20) - 1);

    StopQuestions stopped;
    stopped.stopAt = atOpen + whileWritten / 2;
    zip = OpenArchiveFileStoppable(inner.c_str(), nullptr, &StopQuestions::Ask, &stopped);
    ASSERT_NE(zip, nullptr);
    EXPECT_NE(ExtractItemToFile(zip, 1, (folder / "stopped.bin").c_str()), ARC_OK);
    CloseArchiveReader(zip);
    EXPECT_EQ(stopped.asked, stopped.stopAt);
    EXPECT_EQ(List(folder.Path()), (std::set<std::string>{"ConfigSrv.zip", "whole.bin"}));

    // The update so stopped (before, inside or after the large item, which takes about 32 of its
    // questions) ends as stopped with the package kept and no item counted as failed.
    ProgramFolder prog("pkg_big.flz");
    const std::string& d = prog.Dir();
    prog.SetLogLevel(0);
    for (unsigned at : {10u, 20u, 30u}) {
        SCOPED_TRACE(at);
        ASSERT_EQ(prog.Run("-stop " + std::to_string(at)), 150u) << prog.Log();
        EXPECT_TRUE(Exists(prog.Package()));
        EXPECT_FALSE(Exists(d + "huge.bin"));
    }
    const std::string log = prog.Log();
    EXPECT_EQ(log.find("unzip file fail"), npos) << log;
    EXPECT_NE(log.find("[Info] unzip file ended by the stop:" + d + "huge.bin\n"), npos) << log;
    ASSERT_EQ(prog.Run(), 111u);
    EXPECT_EQ(testfiles::SizeOf(d + "huge.bin"), kHugeSize);
}

// Opening an archive looks over each of its items, the long step with a package of many items:
// the update's stop check is asked before each, and a stop ends the open there.
TEST(PacketUpdate, OpeningAnArchiveAsksTheStopCheckBeforeEachItem)
{
    const std::string package = Fixture("pkg_steps.flz");   // four items

    StopQuestions whole;
    ArchiveHandle* zip = OpenArchiveFileStoppable(package.c_str(), nullptr, &StopQuestions::Ask, &whole);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(whole.asked, 4u);
    CloseArchiveReader(zip);

    for (unsigned stopAt : {1u, 3u}) {
        SCOPED_TRACE(stopAt);
        StopQuestions stopped;
        stopped.stopAt = stopAt;
        EXPECT_EQ(OpenArchiveFileStoppable(package.c_str(), nullptr, &StopQuestions::Ask, &stopped), nullptr);
        EXPECT_EQ(stopped.asked, stopAt);
    }
}

// Another program holding a file that the update makes or opens for its own work keeps the package
// for a reason that can pass, with a line naming the file and the step, never decides it: the new
// inner archive while the update opens it (as an on-access scanner does). Once the holder has let
// go, the package is applied, and no temporary file of the update is left. A holder of the inner
// archive that shares reading does no harm. The temporary file of the inner archive and that of a
// table are the update's alone from the moment they exist: a program that tries to open one as
// soon as it is there is refused, whatever it shares, and the package is applied.
TEST(PacketUpdate, AHolderOfTheUpdatesOwnFilesKeepsThePackageUntilItLetsGo)
{
    struct Case { const char* holds; const char* line; };
    const std::string inner = "[Error] unzip archive kept back, held by another process while opening it, error 32:";
    const Case cases[] = {
        {"-hold replaced ConfigSrv.zip none", "inner"},
        {"-hold replaced ConfigSrv.zip r", nullptr},
        {"-hold replaced ConfigSrv.zip rw", nullptr},
        {"-hold made 1 none", "temp"},   // the inner archive's temporary file
        {"-hold made 1 rw", "temp"},
        {"-hold made 2 none", "temp"},   // SrvConfig.ini's
        {"-hold made 2 rw", "temp"},
        {"-hold made 2 rwd", "temp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holds);
        ProgramFolder prog("pkg_normal.flz");
        const std::string& d = prog.Dir();
        const DWORD code = prog.Run(c.holds);
        if (c.line != nullptr && strcmp(c.line, "temp") == 0) {
            EXPECT_EQ(code, 111u) << prog.Log();
            EXPECT_EQ(ReadText(d + "holds.txt"), "refused 32\n");
            EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
            EXPECT_TRUE(prog.TempFiles().empty());
            continue;
        }
        if (c.line == nullptr) {
            EXPECT_EQ(code, 111u) << prog.Log();
            EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
            EXPECT_TRUE(prog.TempFiles().empty());
            continue;
        }
        ASSERT_EQ(code, 140u) << prog.Log();
        EXPECT_TRUE(Exists(prog.Package()));
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kOldConfig);
        const std::string log = prog.Log();
        EXPECT_NE(log.find(inner + d + "ConfigSrv.zip\n"), npos) << log;
        // The holder (the driver) has ended: the next run applies the package and removes what
        // the held run could not.
        ASSERT_EQ(prog.Run(), 111u) << prog.Log();
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
        EXPECT_EQ(ReadText(d + "SAR_DPR_PV.ini"), kNewDpr);
        EXPECT_FALSE(Exists(prog.Package()));
        EXPECT_FALSE(Exists(d + "ConfigSrv.zip"));
        EXPECT_TRUE(prog.TempFiles().empty());
        EXPECT_TRUE(testfiles::List(d + "tables\\") == std::set<std::string>{"a.ini"});
    }
}

// A table held by another program, whose holder lets go before the update tries it again (the
// driver closes it when the update's own hold of the table was refused), is held at the next try:
// the table is written and the package applied, whatever the holder shared.
TEST(PacketUpdate, AReplaceRefusedWhileItsHolderLetsGoIsTriedAgainAtOnce)
{
    for (const char* share : {"none", "r", "rw", "rwd"}) {
        SCOPED_TRACE(share);
        ProgramFolder prog("pkg_normal.flz");
        const std::string& d = prog.Dir();
        ASSERT_EQ(prog.Run(std::string("-letgo -hold start SrvConfig.ini ") + share), 111u) << prog.Log();
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
        EXPECT_FALSE(Exists(prog.Package()));
        EXPECT_TRUE(prog.TempFiles().empty());
    }
}

// Temporary files that an earlier try of an extraction left (its process ended before it could
// remove them) are removed from each folder before the first item is written into it, read-only
// ones too, in any letter case. A file that only looks like one ("~hs", no hexadecimal digits), a
// folder of that name, and one in a folder that nothing is written into are left as they are.
TEST(PacketUpdate, TemporaryFilesLeftByAnEarlierTryAreRemoved)
{
    ProgramFolder prog("pkg_normal.flz");
    const std::string& d = prog.Dir();
    ASSERT_TRUE(CreateDirectoryA((d + "tables").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((d + "other").c_str(), nullptr));
    for (const char* name : {"~hs1A2B.tmp", "~HSffff.TMP", "~hs3c.tmp", "tables\\~hs7.tmp"})
        WriteText(d + name, "left by an earlier try\r\n");
    ASSERT_TRUE(SetFileAttributesA((d + "~hs3c.tmp").c_str(), FILE_ATTRIBUTE_READONLY));
    const std::set<std::string> notOurs = {"~hsnotes.tmp", "~hs12G4.tmp", "~hs.tmp", "~hs1A2B.tmp.txt"};
    for (const std::string& name : notOurs)
        WriteText(d + name, "someone's\r\n");
    ASSERT_TRUE(CreateDirectoryA((d + "~hs99.tmp").c_str(), nullptr));
    WriteText(d + "other\\~hs5.tmp", "nothing is written here\r\n");

    ASSERT_EQ(prog.Run(), 111u) << prog.Log();
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
    std::set<std::string> kept = notOurs;
    kept.insert({"tables", "other", "~hs99.tmp"});
    EXPECT_EQ(List(d), AfterUpdate(kept));
    EXPECT_EQ(List(d + "tables\\"), std::set<std::string>{"a.ini"});
    EXPECT_EQ(List(d + "other\\"), std::set<std::string>{"~hs5.tmp"});
    for (const std::string& name : notOurs)
        EXPECT_EQ(ReadText(d + name), "someone's\r\n") << name;
}

// The read-only, hidden and system attributes stored with a package's items, or carried by the
// package file itself, never reach what the update writes: tables are written plain and a later
// package replaces them; the backup copy is plain. A copy or an inner archive left read-only,
// hidden or system at the update's own paths is replaced. A table made read-only beside the
// program by someone stays as it is.
TEST(PacketUpdate, AttributesStoredInAPackageNeverReachWhatTheUpdateWrites)
{
    constexpr DWORD kSpecial = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    auto special = [](const std::string& path) {
        const DWORD attributes = GetFileAttributesA(path.c_str());
        return attributes == INVALID_FILE_ATTRIBUTES ? 0xFFFFFFFFu : (attributes & kSpecial);
    };
    ProgramFolder prog("pkg_attr_table.flz");
    const std::string& d = prog.Dir();
    ASSERT_EQ(prog.Run(), 111u) << prog.Log();
    for (const char* table : {"SrvConfig.ini", "SAR_DPR_PV.ini", "tables\\a.ini"})
        EXPECT_EQ(special(d + table), 0u) << table;
    WriteText(d + "SrvConfig.ini", kOldConfig);
    prog.PlacePackage("pkg_normal.flz");
    ASSERT_EQ(prog.Run(), 111u) << prog.Log();
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);

    const DWORD packageAttributes[] = {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN,
                                       kSpecial};
    for (DWORD attributes : packageAttributes) {
        SCOPED_TRACE(attributes);
        // The package itself (its copy made afresh), then a leftover copy and inner archive
        // beside the program.
        WriteText(d + "SrvConfig.ini", kOldConfig);
        SetFileAttributesA((d + "CONFIG_SRV.flz").c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA((d + "CONFIG_SRV.flz").c_str());
        prog.PlacePackage("pkg_normal.flz", attributes);
        ASSERT_EQ(prog.Run(), 111u) << prog.Log();
        EXPECT_EQ(special(d + "CONFIG_SRV.flz"), 0u);
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);

        WriteText(d + "SrvConfig.ini", kOldConfig);
        WriteText(d + "CONFIG_SRV.flz", "an earlier package's copy\r\n");
        ASSERT_TRUE(SetFileAttributesA((d + "CONFIG_SRV.flz").c_str(), attributes));
        ASSERT_TRUE(CopyFileA(Fixture("stale_configsrv.zip").c_str(), (d + "ConfigSrv.zip").c_str(), FALSE));
        ASSERT_TRUE(SetFileAttributesA((d + "ConfigSrv.zip").c_str(), attributes));
        prog.PlacePackage("pkg_normal.flz");
        ASSERT_EQ(prog.Run(), 111u) << prog.Log();
        EXPECT_EQ(ReadText(d + "CONFIG_SRV.flz"), ReadText(Fixture("pkg_normal.flz")));
        EXPECT_EQ(special(d + "CONFIG_SRV.flz"), 0u);
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
        EXPECT_FALSE(Exists(d + "ConfigSrv.zip"));
    }

    WriteText(d + "SrvConfig.ini", kOldConfig);
    ASSERT_TRUE(SetFileAttributesA((d + "SrvConfig.ini").c_str(), FILE_ATTRIBUTE_READONLY));
    prog.PlacePackage("pkg_normal.flz");
    EXPECT_EQ(prog.Run(), 121u);
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kOldConfig);
    SetFileAttributesA((d + "SrvConfig.ini").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// An inner archive that holds no item to write (none at all, none after a byte before its end
// record, only a folder) is never taken for an applied package: it fails for good.
TEST(PacketUpdate, AnInnerArchiveWithNoItemToWriteIsNeverApplied)
{
    for (const char* package : {"pkg_inner_empty.flz", "pkg_inner_empty_byte.flz", "pkg_inner_folder.flz"}) {
        SCOPED_TRACE(package);
        ProgramFolder prog(package);
        const std::string& d = prog.Dir();
        EXPECT_EQ(prog.Run(), 131u) << prog.Log();
        EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kOldConfig);
        EXPECT_FALSE(Exists(prog.Package()));
        EXPECT_FALSE(Exists(d + "ConfigSrv.zip"));
    }
}

// Many items refused for one cause get a bounded number of lines: the first ones each, the rest
// summed in one line. Names refused by the name rules are one cause, though each line names its
// own name.
TEST(PacketUpdate, ManyItemsRefusedForOneCauseGetABoundedNumberOfLines)
{
    ProgramFolder prog("pkg_many_refused.flz");
    const std::string& d = prog.Dir();
    prog.SetLogLevel(0);
    ASSERT_EQ(prog.Run(), 121u);
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kNewConfig);
    const std::string log = prog.Log();
    size_t lines = 0;
    for (size_t at = log.find("refused, program file:"); at != npos; at = log.find("refused, program file:", at + 1))
        ++lines;
    EXPECT_EQ(lines, 16u) << log;
    EXPECT_NE(log.find("[Error] unzip 24 more item(s) of " + d + "ConfigSrv.zip refused, program file\n"), npos) << log;
    for (int n = 0; n < 40; ++n)
        EXPECT_FALSE(Exists(d + "p" + (n < 10 ? "0" : "") + std::to_string(n) + ".dll"));
    lines = 0;
    for (size_t at = log.find("name refused: t"); at != npos; at = log.find("name refused: t", at + 1))
        ++lines;
    EXPECT_EQ(lines, 16u) << log;
    EXPECT_NE(log.find("name refused: t15.ini. (ends in a dot or a blank), name:\"t15.ini.\"\n"), npos) << log;
    EXPECT_NE(log.find("[Error] unzip 4 more item(s) of " + d +
                       "ConfigSrv.zip refused, its record: code=0x00000700 name refused\n"),
              npos)
        << log;
}

// No allocation failure on the road ends the process, at whichever question of the update it
// comes: the package is decided failed and nothing of the update's own is left beside the
// program. Past the last question the package is applied.
TEST(PacketUpdate, AnAllocationFailureAnywhereDecidesThePackageFailed)
{
    ProgramFolder prog("pkg_normal.flz");
    const std::string& d = prog.Dir();
    DWORD code = 0;
    unsigned failed = 0;
    for (unsigned at = 1; at <= 200; ++at) {
        SCOPED_TRACE(at);
        prog.PlacePackage("pkg_normal.flz");
        code = prog.Run("-throw " + std::to_string(at));
        if (code != 131u)
            break;
        ++failed;
        EXPECT_NE(prog.Log().find("out of memory while it was read."), npos);
        EXPECT_FALSE(Exists(d + "ConfigSrv.zip"));
        EXPECT_TRUE(prog.TempFiles().empty());
    }
    EXPECT_EQ(code, 111u) << prog.Log();
    EXPECT_GE(failed, 2u + 1u + 1u + 3u + 3u);
}

namespace {

const char kOldTas[] = "[TAS]\r\nT0=old\r\n";
const char kNewTas[] = "[TAS]\r\nT0=new\r\n";

// A program folder with pkg_tables.flz (the body SAR table, then the TAS table) and old tables.
struct TablesFolder {
    TablesFolder() : prog("pkg_tables.flz") { WriteText(prog.Dir() + "SAR_TAS_PV.ini", kOldTas); }

    // Both tables are the old ones, byte for byte, and nothing of the update is left beside them.
    void ExpectOld() const
    {
        EXPECT_EQ(ReadText(prog.Dir() + "SAR_DPR_PV.ini"), kOldDpr);
        EXPECT_EQ(ReadText(prog.Dir() + "SAR_TAS_PV.ini"), kOldTas);
        EXPECT_TRUE(prog.TempFiles().empty());
        EXPECT_TRUE(Exists(prog.Package()));
    }
    // The next run, with nothing in its way, applies the package whole.
    void ExpectAppliedNext() const
    {
        ASSERT_EQ(prog.Run(), 111u) << prog.Log();
        EXPECT_EQ(ReadText(prog.Dir() + "SAR_DPR_PV.ini"), kNewDpr);
        EXPECT_EQ(ReadText(prog.Dir() + "SAR_TAS_PV.ini"), kNewTas);
        EXPECT_TRUE(prog.TempFiles().empty());
        EXPECT_FALSE(Exists(prog.Package()));
    }

    ProgramFolder prog;
};

// Sets or clears the Linux immutable flag of a file or folder of the Wine prefix (as root: a
// replace, a delete or a create there then fails with access denied, as a deny entry makes it
// fail on Windows). False when the flag cannot be set here.
bool SetImmutable(const std::string& path, bool on)
{
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    wchar_t wide[MAX_PATH] = {};
    if (unixName == nullptr || MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH) == 0)
        return false;
    char* name = unixName(wide);
    if (name == nullptr)
        return false;
    std::string command = std::string("C:\\windows\\system32\\start.exe /wait /unix /usr/bin/chattr ") +
                          (on ? "+i" : "-i") + " \"" + name + "\"";
    HeapFree(GetProcessHeap(), 0, name);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!hstest::StartProcess(nullptr, command, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return false;
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

// Keeps a file or folder immutable while it lives; Set tells whether that took effect (a file
// that can still be opened for writing, or a folder that still takes a new file, did not). The
// flag is set by a Linux program that Wine's start runs on its own: its effect is waited for, as
// the effect of its clearing is.
class Immutable {
public:
    Immutable(std::string path, bool folder) : m_path(std::move(path)), m_folder(folder) {}
    ~Immutable()
    {
        if (m_set && SetImmutable(m_path, false))
            WaitUntil(false);
    }
    bool Set()
    {
        m_set = SetImmutable(m_path, true);
        return m_set && WaitUntil(true);
    }

private:
    // Whether the path refuses a write (a folder: a new file) as an immutable one does.
    bool Refuses() const
    {
        const std::string probe = m_folder ? m_path + "\\probe.txt" : m_path;
        HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  m_folder ? CREATE_NEW : OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return GetLastError() == ERROR_ACCESS_DENIED;
        CloseHandle(file);
        if (m_folder)
            DeleteFileA(probe.c_str());
        return false;
    }
    // Waits, 30 s at most, until the path refuses writes or takes them, as `refused` says.
    bool WaitUntil(bool refused) const
    {
        const ULONGLONG end = GetTickCount64() + 30000;
        while (Refuses() != refused) {
            if (GetTickCount64() > end)
                return false;
            Sleep(10);
        }
        return true;
    }

    std::string m_path;
    bool m_folder;
    bool m_set = false;
};

} // namespace

// A table held by another program, as most programs hold a file they read (sharing reading and
// writing, not deletion), or any other way, with the body SAR table before it in the package:
// the package is kept with no table replaced, and applied whole once the holder lets go.
TEST(PacketUpdate, ATableHeldElsewhereKeepsThePackageWithNoTableReplaced)
{
    for (const char* share : {"rw", "none", "r", "rwd"}) {
        SCOPED_TRACE(share);
        TablesFolder folder;
        const ProgramFolder& prog = folder.prog;
        ASSERT_EQ(prog.Run(std::string("-hold start SAR_TAS_PV.ini ") + share), 140u) << prog.Log();
        folder.ExpectOld();
        const std::string log = prog.Log();
        EXPECT_NE(log.find("[Error] unzip file kept back, held by another process while holding the target, "
                           "error 32:" + prog.Dir() + "SAR_TAS_PV.ini\n"), npos) << log;
        EXPECT_EQ(log.find("[Info] unzip file:" + prog.Dir() + "SAR_DPR_PV.ini"), npos) << log;
        folder.ExpectAppliedNext();
    }
}

// A table that refuses the update (a step on it fails with access denied while nobody holds it)
// keeps the package with "access denied" named and no other table replaced: the body SAR table
// replaced before it is put back. Whatever else fails is decided at once with its step.
TEST(PacketUpdate, ATableThatRefusesItsReplaceKeepsThePackageWithNoTableReplaced)
{
    struct Case { const char* options; DWORD code; const char* line; };
    const Case cases[] = {
        {"-fail hold SAR_TAS_PV.ini 5", 140u, "access denied while holding the target, error 5:"},
        {"-fail aside SAR_TAS_PV.ini 5", 140u, "access denied while moving the target aside, error 5:"},
        {"-fail rename SAR_TAS_PV.ini@1 5", 140u, "access denied while replacing the target, error 5:"},
        {"-fail rename SAR_TAS_PV.ini@1 32", 140u, "held by another process while replacing the target, error 32:"},
        {"-fail rename SAR_TAS_PV.ini@1 1117", 131u, "refused while replacing the target, error 1117:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        TablesFolder folder;
        const ProgramFolder& prog = folder.prog;
        const DWORD code = prog.Run(c.options);
        const std::string log = prog.Log();
        EXPECT_EQ(code, c.code) << log;
        EXPECT_EQ(ReadText(prog.Dir() + "SAR_DPR_PV.ini"), kOldDpr);
        EXPECT_EQ(ReadText(prog.Dir() + "SAR_TAS_PV.ini"), kOldTas);
        EXPECT_TRUE(prog.TempFiles().empty());
        EXPECT_NE(log.find(std::string("[Error] unzip file kept back, ") + c.line + prog.Dir() + "SAR_TAS_PV.ini\n"),
                  npos) << log;
        if (code != 140u)
            continue;
        EXPECT_EQ(log.find("held by another process while holding"), npos) << log;
        folder.ExpectAppliedNext();
    }
}

// The same with the system's own refusal: a file of the update made immutable (as root under
// Wine), which nobody holds, is named "access denied": the TAS table (held, but it cannot be moved
// aside) and the backup copy of the package (it cannot be written). A backup copy whose
// attributes cannot be read either (as a file deleted while another program holds it gives them
// on Windows, through the seam) counts as held.
TEST(PacketUpdate, AFileTheSystemWillNotReplaceIsNamedAccessDenied)
{
    struct Case { const char* file; const char* options; std::string line; };
    const Case cases[] = {
        {"SAR_TAS_PV.ini", "", "[Error] unzip file kept back, access denied while moving the target aside, error 5:"},
        {"CONFIG_SRV.flz", "", "[Error]Bacup flz kept back, access denied while copying the package, error 5:"},
        {"CONFIG_SRV.flz", "-fail attributes CONFIG_SRV.flz 5",
         "[Error]Bacup flz kept back, held by another process while copying the package, error 5:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.options);
        TablesFolder folder;
        const ProgramFolder& prog = folder.prog;
        WriteText(prog.Dir() + "CONFIG_SRV.flz", "an earlier package's copy\r\n");
        {
            Immutable immutable(prog.Dir() + c.file, false);
            if (!immutable.Set())
                GTEST_SKIP() << "the immutable flag cannot be set here";
            ASSERT_EQ(prog.Run(c.options), 140u) << prog.Log();
            EXPECT_EQ(ReadText(prog.Dir() + "SAR_DPR_PV.ini"), kOldDpr);
            EXPECT_EQ(ReadText(prog.Dir() + "SAR_TAS_PV.ini"), kOldTas);
            EXPECT_TRUE(prog.TempFiles().empty());
            const std::string log = prog.Log();
            EXPECT_NE(log.find(c.line + prog.Dir() + c.file + "\n"), npos) << log;
            if (c.options[0] == '\0') {
                EXPECT_EQ(log.find("held by another process"), npos) << log;
            }
        }
        folder.ExpectAppliedNext();
    }
}

// A folder that refuses new files is decided at once, as a table that refuses its replace: kept,
// with the step and the error named, no table replaced (never every temporary name tried, then
// "applied in part"). Any other error of the temporary file's making ends the item at once with
// its step and error.
TEST(PacketUpdate, AFolderThatRefusesNewFilesIsDecidedAtOnce)
{
    struct Case { const char* options; DWORD code; const char* line; };
    const Case cases[] = {
        {"-fail make tables/ 5", 140u,
         "[Error] unzip file kept back, access denied while making the temporary file, error 5:"},
        {"-fail make tables/ 1117", 121u,
         "code=0x00000200 Couldn't create/open file, error 1117 while making the temporary file:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ProgramFolder prog("pkg_normal.flz");
        const std::string& d = prog.Dir();
        CreateDirectoryA((d + "tables").c_str(), nullptr);
        WriteText(d + "tables\\a.ini", "[A]\r\nk=old\r\n");
        const DWORD code = prog.Run(c.options);
        const std::string log = prog.Log();
        EXPECT_EQ(code, c.code) << log;
        EXPECT_NE(log.find(std::string(c.line) + d + "tables/\n"), npos) << log;
        EXPECT_EQ(ReadText(d + "tables\\a.ini"), "[A]\r\nk=old\r\n");
        EXPECT_EQ(ReadText(d + "faults.txt"), "tables/ 1\n");   // one name tried
        if (code == 140u) {
            EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kOldConfig);
            EXPECT_EQ(ReadText(d + "SAR_DPR_PV.ini"), kOldDpr);
        }
        EXPECT_TRUE(prog.TempFiles().empty());
    }
    // The same with the system's own refusal (as root under Wine).
    ProgramFolder prog("pkg_normal.flz");
    const std::string& d = prog.Dir();
    CreateDirectoryA((d + "tables").c_str(), nullptr);
    Immutable immutable(d + "tables", true);
    if (!immutable.Set())
        GTEST_SKIP() << "the immutable flag cannot be set here";
    ASSERT_EQ(prog.Run(), 140u) << prog.Log();
    const std::string log = prog.Log();
    EXPECT_NE(log.find("[Error] unzip file kept back, access denied while making the temporary file, error 5:" + d +
                       "tables/\n"), npos) << log;
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kOldConfig);
}

// A table whose attributes cannot be read (what a file deleted while another program still holds
// it gives on Windows; shown here through the seam) counts as held: the package is kept, no table
// replaced.
TEST(PacketUpdate, ATableDeletedWhileHeldElsewhereKeepsThePackage)
{
    TablesFolder folder;
    const ProgramFolder& prog = folder.prog;
    for (const char* options : {"-fail attributes SAR_TAS_PV.ini 5", "-fail hold SAR_TAS_PV.ini 303"}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(prog.Run(options), 140u) << prog.Log();
        folder.ExpectOld();
    }
    const std::string log = prog.Log();
    EXPECT_NE(log.find("[Error] unzip file kept back, held by another process while reading the target's "
                       "attributes, error 5:" + prog.Dir() + "SAR_TAS_PV.ini\n"), npos) << log;
    EXPECT_NE(log.find("[Error] unzip file kept back, held by another process while holding the target, "
                       "error 303:" + prog.Dir() + "SAR_TAS_PV.ini\n"), npos) << log;
    folder.ExpectAppliedNext();
}

// A replace that fails after the body SAR table went in, whose put-back fails too, keeps the
// package and says that a table of it is in place (the driver prints the result's flag); one
// whose put-back works says nothing is.
TEST(PacketUpdate, APutBackThatFailsIsToldWithTheResult)
{
    struct Case { const char* options; const char* replaced; const char* dpr; };
    const Case cases[] = {
        {"-fail rename SAR_TAS_PV.ini@1 5", "0", kOldDpr},
        {"-fail rename SAR_TAS_PV.ini@1 5 -fail rename SAR_DPR_PV.ini@2 5", "1", kNewDpr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        TablesFolder folder;
        const ProgramFolder& prog = folder.prog;
        ASSERT_EQ(prog.Run(std::string("-result ") + c.options), 140u) << prog.Log();
        EXPECT_EQ(ReadText(prog.Dir() + "SAR_DPR_PV.ini"), c.dpr);
        EXPECT_EQ(ReadText(prog.Dir() + "SAR_TAS_PV.ini"), kOldTas);
        EXPECT_EQ(ReadText(prog.Dir() + "result.txt").substr(0, 2), std::string(c.replaced) + " ");
        folder.ExpectAppliedNext();
    }
}
