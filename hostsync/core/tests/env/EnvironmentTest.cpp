// The environment and the start-up file helpers, seen from a program copied into a temporary
// folder: its paths come from its own module path, and its files lie beside it.

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hostsync/core/tests/TestFiles.h"
#include "tests/support/ProcessStart.h"

using testfiles::CountOf;
using testfiles::TempFolder;

namespace {

// The probe program's file name; it is copied from the test program's folder into each temporary
// folder.
const char kProbe[] = "core_env_probe.exe";
// A fixed machine-wide folder, not a temporary one; the delete test writes real files here and
// removes what it leaves behind.
const char kSharedLogs[] = "C:\\ProgramData\\Nembrix R470 Driver Package\\logs\\";

// Declared ahead because Log below uses it before its definition.
std::string WithoutCr(std::string text);

// The probe program copied into a fresh temporary folder, with a service INI that lets the
// service log write every level.
class ProbeFolder {
public:
    // Ready stays false if the copy fails, or if the INI write fails when one is asked for.
    // Passing false leaves no nxconfig.ini, so a case can write its own.
    explicit ProbeFolder(bool withIni = true)
    {
        m_ok = CopyFileA((testfiles::ProgramFolder() + kProbe).c_str(), (m_folder / kProbe).c_str(), FALSE) != 0;
        if (withIni)
            m_ok = m_ok && testfiles::WriteText(m_folder / "nxconfig.ini", "[BASE_CONFIG]\r\nLOG_LV=2\r\n");
    }

    bool Ready() const { return m_ok; }
    const std::string& Path() const { return m_folder.Path(); }
    // Joins a file name onto this probe's folder, so paths beside the probe can be built as probe
    // / "name".
    std::string operator/(const std::string& name) const { return m_folder / name; }
    // The service log with its carriage returns left out: records are written in text mode.
    std::string Log() const { return WithoutCr(testfiles::ReadText(m_folder / "Hostsync.log")); }

    // Runs the probe with one command; returns its exit code (-1 when it could not run) and its output.
    int Run(const std::string& command, std::string* output)
    {
        // The handles are inheritable so that the child can receive the pipe's write end as its
        // standard output and error.
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
            return -1;
        // Only the write end should reach the child, so the read end is kept out of inheritance.
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup;
        memset(&startup, 0, sizeof(startup));
        startup.cb = sizeof(startup);
        // Without this flag the three handles set below would be ignored.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writeEnd;
        startup.hStdError = writeEnd;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        PROCESS_INFORMATION process;
        // The quotes keep a folder path with blanks as one argument.
        std::string line = "\"" + (m_folder / kProbe) + "\" " + command;
        // Started from another folder: only the module path may tell the probe where it lives.
        BOOL started = hstest::StartProcess(nullptr, line, TRUE, CREATE_NO_WINDOW, nullptr,
                                            testfiles::ProgramFolder().c_str(), &startup, &process);
        // The parent drops its own write end at once. While any write end stays open, ReadFile
        // never sees the pipe end, and the loop below would block after the probe exits.
        CloseHandle(writeEnd);
        if (!started) {
            CloseHandle(readEnd);
            return -1;
        }
        char buffer[1024];
        DWORD got = 0;
        output->clear();
        // The pipe is read to the end before the wait, so a probe with more output than the pipe
        // holds is not left blocked on a full pipe. The loop stops when ReadFile fails once every
        // writer has closed, or when it returns zero bytes.
        while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0)
            output->append(buffer, got);
        CloseHandle(readEnd);
        // This waits at most 60 s. A probe still running then reports STILL_ACTIVE (259), which
        // fails any check for exit code 0.
        WaitForSingleObject(process.hProcess, 60000);
        DWORD exitCode = 0;
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return static_cast<int>(exitCode);
    }

private:
    // Each ProbeFolder has its own temporary folder, so cases never see one another's files.
    TempFolder m_folder;
    bool m_ok = false;
};

// Erase-remove drops every '\r', so expected log text can be written with '\n' alone.
std::string WithoutCr(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

} // namespace

// The "paths" command prints one "Name=value" line for each path the environment holds.
TEST(CGlobalEnvPaths, FollowTheProgramFolder)
{
    ProbeFolder probe;
    ASSERT_TRUE(probe.Ready());
    std::string output;
    ASSERT_EQ(0, probe.Run("paths", &output)) << output;

    const std::string& run = probe.Path();
    // Each pair gives a printed key and the suffix expected after the run folder. RunPath is the
    // folder itself, so its suffix is empty.
    const char* lines[][2] = {
        {"CfgDbDir=", "ConfigData\\"},          {"UmdfPath=", "Unpack\\"},
        {"RunPath=", ""},                       {"CfgDbBkDir=", "ConfigData_bk\\"},
        {"SrvConfigIni=", "SrvConfig.ini"},     {"SuplXml=", "supl.xml"},
        {"CfgDbBkBkDir=", "ConfigData_bk_bk\\"}, {"NxConfigIni=", "nxconfig.ini"},
        {"SarDprIni=", "SAR_DPR_PV.ini"},       {"SarTasIni=", "SAR_TAS_PV.ini"},
        {"AntConfigTableIni=", "AntConfigTable_PV.ini"},
    };
    for (const auto& line : lines) {
        // Prefixing "\n" lets the first line match the same pattern as the others. The trailing
        // "\n" demands the whole line, e.g. "\nCfgDbDir=<run>ConfigData\\\n".
        EXPECT_NE(std::string::npos, ("\n" + output).find(std::string("\n") + line[0] + run + line[1] + "\n"))
            << line[0] << " in\n" << output;
    }
    EXPECT_NE(std::string::npos, output.find("same instance=1\n")) << output;
    EXPECT_NE(std::string::npos, output.find("local RunPath=" + run + "\n")) << output;

    // Only the package folder is made; the rest may be missing.
    EXPECT_TRUE(testfiles::IsFolder(probe / "Unpack"));
    // The constructor does not create the configuration folders.
    EXPECT_FALSE(testfiles::Exists(probe / "ConfigData"));
    EXPECT_FALSE(testfiles::Exists(probe / "ConfigData_bk"));

    // The service log lies beside the program; each instance logs its four lines.
    std::string log = probe.Log();
    // Two of each record are expected: per the comment above, each instance logs these lines, and
    // the probe's output reports two instances, the shared one and a local one.
    EXPECT_EQ(2u, CountOf(log, "[Information][CGlobalEnv::CGlobalEnv()] CGlobalEnv initial enter."));
    // This record holds a line break of its own, so the expected text carries "\n , " between the
    // run path and CFG_DBDIR.
    EXPECT_EQ(2u, CountOf(log, "[Information][CGlobalEnv::CGlobalEnv()] Service run path=" + run +
                                   "\n , CFG_DBDIR=" + run + "ConfigData\\"));
    EXPECT_EQ(2u, CountOf(log, "[Information][CGlobalEnv::CGlobalEnv()] Config File path check,umdfPath=" + run +
                                   "Unpack\\\n "));
    EXPECT_EQ(2u, CountOf(log, "[Information][CGlobalEnv::CGlobalEnv()] CGlobalEnv initial done."));
}

// The probe removes Unpack and prints 0 for it, then builds a local instance and prints 1 once the
// folder is back.
TEST(CGlobalEnvPaths, LocalInstanceMakesAMissingPackageFolderAgain)
{
    ProbeFolder probe;
    ASSERT_TRUE(probe.Ready());
    std::string output;
    ASSERT_EQ(0, probe.Run("recreate", &output)) << output;
    EXPECT_NE(std::string::npos, output.find("after removal=0\n")) << output;
    EXPECT_NE(std::string::npos, output.find("after local=1\n")) << output;
    EXPECT_TRUE(testfiles::IsFolder(probe / "Unpack"));
}

// The limit is strict: rotation needs more than 10485760 bytes (10 × 1024 × 1024).
TEST(BackupServiceLog, RotatesADebugLogAbove10MiB)
{
    struct Case {
        const char* name;
        unsigned long long size;
        bool oldBackup;
        bool rotated;
    };
    // The last size, 0x100000001 = 4294967297 bytes, would look like 1 byte if only the low 32
    // bits were read, and then it would not rotate. Expecting rotation requires the size to be
    // taken whole.
    const Case cases[] = {
        {"exactly 10485760 bytes stays", 10485760ULL, false, false},
        {"10485761 bytes is rotated", 10485761ULL, false, true},
        {"rotated over an existing backup", 10485761ULL, true, true},
        {"exactly 10485760 bytes leaves the backup alone", 10485760ULL, true, false},
        {"size above 4 GiB counts whole", 0x100000001ULL, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeFolder probe;
        ASSERT_TRUE(probe.Ready());
        const std::string logPath = probe / "SwitchDebuglog.log";
        const std::string backupPath = probe / "SwitchDebuglog_bk.log";
        ASSERT_TRUE(testfiles::MakeFileOfSize(logPath, c.size));
        if (c.oldBackup) {
            ASSERT_TRUE(testfiles::WriteText(backupPath, "old"));
        }

        std::string output;
        ASSERT_EQ(0, probe.Run("backup", &output)) << output;

        if (c.rotated) {
            // Rotation renames the log to the backup name: the log is gone, and the backup has the
            // full size, replacing any old one.
            EXPECT_FALSE(testfiles::Exists(logPath));
            EXPECT_EQ(static_cast<long long>(c.size), testfiles::SizeOf(backupPath));
        } else {
            EXPECT_EQ(static_cast<long long>(c.size), testfiles::SizeOf(logPath));
            // 3 is the length of "old"; -1 is what SizeOf gives here for a file that is not there.
            EXPECT_EQ(c.oldBackup ? 3 : -1, testfiles::SizeOf(backupPath));
        }
        std::string log = probe.Log();
        // The trailing blank anchors the number, so 10485760 cannot match inside a longer size.
        EXPECT_NE(std::string::npos, log.find("backupServiceLog File size=" + std::to_string(c.size) + " ")) << log;
        EXPECT_EQ(c.rotated ? 1u : 0u, CountOf(log, "[Info][CRegistryHelper::]backup(>10M) log start."));
        EXPECT_NE(std::string::npos, log.find("[Info][CRegistryHelper::]backupServiceLog done")) << log;
    }
}

TEST(BackupServiceLog, DeletesTheSharedServiceLogs)
{
    const std::string folder = kSharedLogs;
    const std::string logs[] = {folder + "Hostsync.exe.log", folder + "Hostsync.exeEx.log"};
    const std::string other = folder + "HsCoreTestNeighbour.log";
    // The whole folder chain is created. The result is not checked because the call also fails
    // when the folder already exists, and the write asserts below catch a real failure.
    SHCreateDirectoryExA(nullptr, folder.c_str(), nullptr);
    for (const std::string& log : logs)
        ASSERT_TRUE(testfiles::WriteText(log, "x"));
    ASSERT_TRUE(testfiles::WriteText(other, "x"));

    ProbeFolder probe;
    ASSERT_TRUE(probe.Ready());
    std::string output;
    ASSERT_EQ(0, probe.Run("backup", &output)) << output;   // no debug log beside it
    for (const std::string& log : logs) {
        EXPECT_FALSE(testfiles::Exists(log)) << log;
    }
    // Only the two named service logs are deleted; other files in the shared folder stay until the
    // test removes its own.
    EXPECT_TRUE(testfiles::Exists(other));
    DeleteFileA(other.c_str());

    // Nothing left to delete: the start goes on silently.
    ASSERT_EQ(0, probe.Run("backup", &output)) << output;
    EXPECT_NE(std::string::npos, probe.Log().find("[Info][CRegistryHelper::]backupServiceLog done"));
}

// The folder goes with its subfolder and file inside, while the probe beside it remains.
TEST(CRegistryHelperFiles, DeleteFwDataRemovesTheConfigurationFolder)
{
    ProbeFolder probe;
    ASSERT_TRUE(probe.Ready());
    ASSERT_TRUE(CreateDirectoryA((probe / "ConfigData").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((probe / "ConfigData\\sub").c_str(), nullptr));
    ASSERT_TRUE(testfiles::WriteText(probe / "ConfigData\\sub\\table.ini", "[S]\nk=v\n"));
    std::string output;
    ASSERT_EQ(0, probe.Run("deletefw", &output)) << output;
    EXPECT_FALSE(testfiles::Exists(probe / "ConfigData"));
    EXPECT_TRUE(testfiles::Exists(probe / kProbe));
}

// Each switch is on only when its value is exactly 1 in [BASE_CONFIG]. A 2, a missing key, a
// missing file or the key in another section all read as 0.
TEST(CRegistryHelperFiles, BaseConfigSwitchesAreOnOnlyAtOne)
{
    struct Case {
        const char* name;
        const char* ini;   // null: no nxconfig.ini
        const char* expected;
    };
    const Case cases[] = {
        {"no nxconfig.ini", nullptr, "nonsecure=0 universal=0"},
        {"keys missing", "[BASE_CONFIG]\r\nLOG_LV=2\r\n", "nonsecure=0 universal=0"},
        {"both on", "[BASE_CONFIG]\r\nCONFIG_NONSECURE_ENABLE=1\r\nFWPACK_UNIVERSAL_EN=1\r\n", "nonsecure=1 universal=1"},
        {"other values", "[BASE_CONFIG]\r\nCONFIG_NONSECURE_ENABLE=2\r\nFWPACK_UNIVERSAL_EN=1\r\n",
         "nonsecure=0 universal=1"},
        {"other section", "[OEM_CONFIG]\r\nCONFIG_NONSECURE_ENABLE=1\r\n", "nonsecure=0 universal=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with no nxconfig.ini, so the first case sees a missing file and the others see
        // only the text they write.
        ProbeFolder probe(false);
        ASSERT_TRUE(probe.Ready());
        if (c.ini != nullptr) {
            ASSERT_TRUE(testfiles::WriteText(probe / "nxconfig.ini", c.ini));
        }
        std::string output;
        ASSERT_EQ(0, probe.Run("flags", &output)) << output;
        EXPECT_NE(std::string::npos, output.find(c.expected)) << output;
    }
}

// LOG_LV=0 is set, yet both skip records must appear, so these error lines are written even at
// level zero.
TEST(CIniFileSectionMap, OverlongEntryIsSkippedWithALevelZeroLine)
{
    ProbeFolder probe(false);
    ASSERT_TRUE(probe.Ready());
    ASSERT_TRUE(testfiles::WriteText(probe / "nxconfig.ini", "[BASE_CONFIG]\r\nLOG_LV=0\r\n"));
    // A 50-character key and a 49-character value are each one past the lengths that IniFileTest
    // shows being kept (49 and 48).
    const std::string longKey(50, 'Q'), longValue(49, 'w');
    ASSERT_TRUE(testfiles::WriteText(probe / "table.ini", "[S]\n" + longKey + "=1\nA=1\nB=" + longValue + "\n"));

    std::string output;
    ASSERT_EQ(0, probe.Run("section \"" + (probe / "table.ini") + "\" S", &output)) << output;
    // Only A is printed: both overlong entries are skipped, and the one between them is still
    // read.
    EXPECT_EQ("result=1\nA|1\n", output);
    std::string log = probe.Log();
    EXPECT_EQ(1u, CountOf(log, " : [Error][CIniFile::GetSectionMap] section [S] entry too long, skipped: " + longKey + "=1\n"))
        << log;
    EXPECT_EQ(1u, CountOf(log, " : [Error][CIniFile::GetSectionMap] section [S] entry too long, skipped: B=" + longValue + "\n"))
        << log;
}
