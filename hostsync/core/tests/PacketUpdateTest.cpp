// Package updates run by a driver program copied into a temporary program folder, with packages
// written by Python's zipfile (make_fixtures.py): files, return values and the service log.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "CPacketUpdate.h"
#include "TestFiles.h"

using testfiles::Exists;
using testfiles::ReadText;
using testfiles::TempFolder;
using testfiles::WriteText;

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

    bool Start(PROCESS_INFORMATION* pi, DWORD flags = 0) const
    {
        std::string command = "\"" + Exe() + "\" \"" + Package() + "\"";
        std::vector<char> line(command.begin(), command.end());
        line.push_back('\0');
        STARTUPINFOA si{};
        si.cb = sizeof si;
        return CreateProcessA(Exe().c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, m_dir.c_str(),
                              &si, pi) != FALSE;
    }

    DWORD Run() const
    {
        PROCESS_INFORMATION pi{};
        if (!Start(&pi))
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
    ASSERT_EQ(prog.Run(), 111u);
    EXPECT_EQ(ReadText(prog.Dir() + "SrvConfig.ini"), kOldConfig);
    EXPECT_FALSE(Exists(prog.Package()));
    ExpectInOrder(prog.Log(), {
        "[Info]unzipFlzPackage=1 Done. \nFwZip=,DownloadZip=\n",
        "[Info]unZipDownloadFiles enter",
        "[Error]GetZipItem fail.",
        "[Info]unZipDownloadFiles=0 done.",
        "[Error][CPacketUpdate::FirmwarePacketUpdate] unZipDownloadFiles Fail.",
        "[Info] DeleteFile umdf-flz:",
    });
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
    EXPECT_EQ(prog.Run(), 111u);
    CloseHandle(held);
    EXPECT_EQ(ReadText(d + "SrvConfig.ini"), kOldConfig);
    EXPECT_EQ(ReadText(d + "SAR_DPR_PV.ini"), kNewDpr);
    EXPECT_TRUE(prog.TempFiles().empty());
    EXPECT_FALSE(Exists(prog.Package()));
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
