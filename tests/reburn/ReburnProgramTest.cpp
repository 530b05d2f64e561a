// Reburn.exe as started from outside: no window, no command line, exit code 0, the outcome in
// iReburnState. Runs with the flash service's real waits.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "FakePort.h"
#include "FlashValues.h"
#include "ReburnTestSupport.h"

using namespace reburntest;

namespace {

// Runs the program and returns its exit code; -1 when it could not be started or did not end.
int RunProgram(const std::string& program)
{
    std::string command = "\"" + program + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, 150000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(code);
}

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
    EXPECT_EQ(RunProgram(PathFromEnvironment("HS_REBURN_EXE")), 0);
    EXPECT_EQ(State(), "0");
    EXPECT_FALSE(FileExists(FlashFolder() + "module_sw.fls"));
    DWORD ready = 0;
    EXPECT_FALSE(flashsim::ReadDword(flashsim::kFlashServiceKey, "fls_ready", ready));
}

TEST_F(ReburnProgramTest, HandsTheImagesToTheServiceAndRecordsSuccess)
{
    // Reburn.exe with its images and the flash library in a folder of its own.
    const std::string folder = ProgramFolder() + "install\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    ASSERT_TRUE(CopyFileA(PathFromEnvironment("HS_REBURN_EXE").c_str(), (folder + "Reburn.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(PathFromEnvironment("HS_FLASH_DLL").c_str(),
                          (folder + "WWANFirmwareFlash.dll").c_str(), FALSE));
    ASSERT_TRUE(WriteFile(folder + "module_sw.fls", "fw"));
    ASSERT_TRUE(WriteFile(folder + "nvm.fls", "nvm"));
    ASSERT_TRUE(flashsim::AddFakePort({kPortId}));

    FlashService service;
    ASSERT_TRUE(service.Start("success", 30000));
    EXPECT_EQ(RunProgram(folder + "Reburn.exe"), 0);

    EXPECT_EQ(service.Finish(), 0);
    EXPECT_EQ(State(), "0");
    EXPECT_EQ(ReadFile(FlashFolder() + "module_sw.fls"), "fw");
    EXPECT_EQ(ReadFile(FlashFolder() + "nvm.fls"), "nvm");
    DWORD state = 9;
    EXPECT_TRUE(flashsim::ReadDword(flashsim::kToolkitKey, "FlashState", state));
    EXPECT_EQ(state, 0u);
}

} // namespace
