// Reburn.exe as started from outside: no window, no command line, exit code 0, the outcome in
// iReburnState. Runs with the flash service's real waits.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "sim/flashsvc/FakePort.h"
#include "sim/flashsvc/FlashValues.h"
#include "tests/reburn/ReburnTestSupport.h"
#include "tests/support/VersionInfo.h"
#include "tests/support/ProcessStart.h"

using namespace reburntest;

namespace {

// Runs the program (in `workFolder` when one is given) and returns its exit code; -1 when it
// could not be started or did not end.
int RunProgram(const std::string& program, const std::string& workFolder = std::string())
{
    // The path is quoted so that a folder name with spaces stays one argument. Nothing follows it,
    // because Reburn is started with no command line.
    std::string command = "\"" + program + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // No handles are inherited. An empty workFolder passes null as the current directory, so the
    // child takes this test program's working folder.
    if (!hstest::StartProcess(nullptr, command, FALSE, 0, nullptr,
                        workFolder.empty() ? nullptr : workFolder.c_str(), &startup, &process))
        return -1;
    // The code starts at -1. If the wait runs out, or GetExitCodeProcess fails, it is never
    // overwritten and -1 is returned.
    DWORD code = static_cast<DWORD>(-1);
    // The 150000 ms limit bounds a hang of a program that runs with the service's real waits. A
    // program still running then is killed with 99, but the caller still gets -1.
    if (WaitForSingleObject(process.hProcess, 150000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 99);
    // Both handles from the start are closed once a start succeeded, whether the program ended or
    // was killed.
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(code);
}

// Each case starts with no fake ports, no hand-over values and no images. TearDown also removes
// the flash folders a hand-over may have created.
class ReburnProgramTest : public ::testing::Test {
protected:
    void SetUp() override { ResetPrefixState(); }
    void TearDown() override
    {
        ResetPrefixState();
        CleanFlashFolder(true);
    }
};

TEST_F(ReburnProgramTest, WithoutThePortEndsAtOnceWithZero)
{
    // No fake port is added here. The expected result is still exit code 0 and state "0", yet no
    // image in the flash folder and no fls_ready value: nothing was handed over.
    EXPECT_EQ(RunProgram(PathFromEnvironment("HS_REBURN_EXE")), 0);
    EXPECT_EQ(State(), "0");
    EXPECT_FALSE(FileExists(FlashFolder() + "module_sw.fls"));
    DWORD ready = 0;
    EXPECT_FALSE(flashsim::ReadDword(flashsim::kFlashServiceKey, "fls_ready", ready));
}

// Reburn.exe with its images, its debug log on and, with `withLibrary`, the flash library in
// `folder` (made when missing). Returns the program's path.
std::string InstallReburn(const std::string& folder, bool withLibrary)
{
    // CreateDirectoryA's result is ignored, so installing into an existing folder works. CopyFileA
    // with FALSE overwrites copies from an earlier case.
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string program = folder + "Reburn.exe";
    EXPECT_TRUE(CopyFileA(PathFromEnvironment("HS_REBURN_EXE").c_str(), program.c_str(), FALSE));
    const std::string library = folder + "WWANFirmwareFlash.dll";
    // Two cases share install_nolib, so a library left there by another install is deleted when it
    // is not wanted.
    if (withLibrary)
        EXPECT_TRUE(CopyFileA(PathFromEnvironment("HS_FLASH_DLL").c_str(), library.c_str(), FALSE));
    else
        DeleteFileA(library.c_str());
    EXPECT_TRUE(WriteFile(folder + "module_sw.fls", "fw"));
    EXPECT_TRUE(WriteFile(folder + "nvm.fls", "nvm"));
    // LOG_LV=2 turns on the debug log that the cases search. The old log is deleted so that only
    // this run's lines are found.
    EXPECT_TRUE(WriteFile(folder + "nxconfig.ini", "[BASE_CONFIG]\r\nLOG_LV=2\r\n"));
    DeleteFileA((folder + "SwitchDebugLog.log").c_str());
    return program;
}

std::string SystemFolder()
{
    char system[MAX_PATH] = {};
    // Unlike FlashFolder, this keeps the system folder itself, with a trailing backslash added.
    GetSystemDirectoryA(system, sizeof(system));
    return std::string(system) + "\\";
}

TEST(ReburnVersion, BlockNamesTheProgram)
{
    VersionInfo version(PathFromEnvironment("HS_REBURN_EXE"));
    ASSERT_TRUE(version.Loaded());
    EXPECT_EQ(version.FileVersion(), "1.0.0.2");
    EXPECT_EQ(version.ProductVersion(), "1.0.0.2");
    EXPECT_EQ(LOWORD(version.Translation()), 0x0804);
    EXPECT_EQ(HIWORD(version.Translation()), 1200);
    EXPECT_EQ(version.String("FileDescription"), "Reburn");
    EXPECT_EQ(version.String("FileVersion"), "1.0.0.2");
    EXPECT_EQ(version.String("ProductVersion"), "1.0.0.2");
    EXPECT_EQ(version.String("InternalName"), "Reburn.exe");
    EXPECT_EQ(version.String("OriginalFilename"), "Reburn.exe");
}

TEST_F(ReburnProgramTest, FlashLibraryIsNotTakenFromTheWorkingFolderOrPath)
{
    // The library lies in the working folder and in a folder on PATH, not beside the program.
    const std::string program = InstallReburn(ProgramFolder() + "install_nolib\\", false);
    const std::string work = ProgramFolder() + "work_withlib\\";
    const std::string onPath = ProgramFolder() + "path_withlib\\";
    // The same library goes into both folders. A load from either one would let the hand-over
    // start, and the log line would not appear.
    for (const std::string& folder : {work, onPath}) {
        CreateDirectoryA(folder.c_str(), nullptr);
        ASSERT_TRUE(CopyFileA(PathFromEnvironment("HS_FLASH_DLL").c_str(),
                              (folder + "WWANFirmwareFlash.dll").c_str(), FALSE));
    }
    // PATH can be up to 32767 characters. The child inherits the changed environment because
    // RunProgram passes no environment of its own.
    char previousPath[32767] = {};
    GetEnvironmentVariableA("PATH", previousPath, sizeof(previousPath));
    SetEnvironmentVariableA("PATH", (onPath + ";" + previousPath).c_str());
    ASSERT_TRUE(flashsim::AddFakePort({kPortId}));

    FlashService service;
    ASSERT_TRUE(service.Start("success", 15000));
    // The program starts in work, so its working folder holds the library too.
    EXPECT_EQ(RunProgram(program, work), 0);
    SetEnvironmentVariableA("PATH", previousPath);

    // Never handed over.
    EXPECT_EQ(service.Finish(), 2);
    EXPECT_EQ(State(), "1");
    const std::string log = ReadFile(ProgramFolder() + "install_nolib\\SwitchDebugLog.log");
    EXPECT_NE(log.find("[Error][CDownloadFirmware::DownloadFirmwareEx] WWANFirmwareFlash.dll load fail."),
              std::string::npos)
        << log;
}

TEST_F(ReburnProgramTest, FlashLibraryIsTakenFromTheSystemFolder)
{
    const std::string program = InstallReburn(ProgramFolder() + "install_nolib\\", false);
    const std::string library = SystemFolder() + "WWANFirmwareFlash.dll";
    ASSERT_TRUE(CopyFileA(PathFromEnvironment("HS_FLASH_DLL").c_str(), library.c_str(), FALSE));
    // The destructor deletes the library from the system folder however the case leaves, including
    // through a failed ASSERT below.
    struct Remove {
        std::string path;
        ~Remove() { DeleteFileA(path.c_str()); }
    } remove{library};
    ASSERT_TRUE(flashsim::AddFakePort({kPortId}));

    FlashService service;
    ASSERT_TRUE(service.Start("success", 30000));
    EXPECT_EQ(RunProgram(program), 0);

    // Code 0 and state "0" show that the library was loaded from the system folder alone, since it
    // is absent beside the program.
    EXPECT_EQ(service.Finish(), 0);
    EXPECT_EQ(State(), "0");
}

TEST_F(ReburnProgramTest, HandsTheImagesToTheServiceAndRecordsSuccess)
{
    // Reburn.exe with its images and the flash library in a folder of its own.
    const std::string folder = ProgramFolder() + "install\\";
    // The library is installed beside the program, which is started with no working folder of its
    // own.
    InstallReburn(folder, true);
    ASSERT_TRUE(flashsim::AddFakePort({kPortId}));

    FlashService service;
    ASSERT_TRUE(service.Start("success", 30000));
    EXPECT_EQ(RunProgram(folder + "Reburn.exe"), 0);

    EXPECT_EQ(service.Finish(), 0);
    EXPECT_EQ(State(), "0");
    // Both images arrive in the Windows folder's firmware-flash folder with their contents
    // unchanged.
    EXPECT_EQ(ReadFile(FlashFolder() + "module_sw.fls"), "fw");
    EXPECT_EQ(ReadFile(FlashFolder() + "nvm.fls"), "nvm");
    // The value starts at 9, so the check passes only if ReadDword succeeds and actually writes 0.
    DWORD state = 9;
    EXPECT_TRUE(flashsim::ReadDword(flashsim::kToolkitKey, "FlashState", state));
    EXPECT_EQ(state, 0u);
}

} // namespace
