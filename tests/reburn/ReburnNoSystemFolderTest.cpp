// Reburn's job in process on a machine whose system folder cannot be read: there is no Windows
// folder to flash from, so nothing may be copied anywhere (least of all into the working folder)
// and nothing handed over. A program of its own: Reburn's paths are made once per process, and
// here the first making must already see the unreadable system folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "reburn/CDownloadFirmware.h"
#include "reburn/CReburnApp.h"
#include "sim/flashsvc/FakePort.h"
#include "sim/flashsvc/FlashValues.h"
#include "tests/support/ImportHook.h"
#include "tests/reburn/ReburnTestSupport.h"
#include "tests/reburn/ShortFlashPauses.h"

using namespace reburntest;

namespace {

UINT WINAPI UnreadableSystemDirectory(LPSTR, UINT)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
}

TEST(ReburnWithoutSystemFolder, CopiesNothingAndRecordsFailure)
{
    ResetPrefixState();
    WriteFile(ProgramFolder() + "nxconfig.ini", "[BASE_CONFIG]\r\nLOG_LV=2\r\n");
    const std::string log = ProgramFolder() + "SwitchDebugLog.log";
    DeleteFileA(log.c_str());
    ASSERT_TRUE(WriteFile(ProgramFolder() + "module_sw.fls", "fw"));
    ASSERT_TRUE(WriteFile(ProgramFolder() + "nvm.fls", "nvm"));
    UseShortFlashPauses();

    // The working folder is where images with no folder in front of their names would land.
    const std::string work = ProgramFolder() + "nosystem_work\\";
    CreateDirectoryA(work.c_str(), nullptr);
    DeleteFileA((work + "module_sw.fls").c_str());
    DeleteFileA((work + "nvm.fls").c_str());
    char previous[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof(previous), previous);
    ASSERT_TRUE(SetCurrentDirectoryA(work.c_str()));

    ASSERT_TRUE(flashsim::AddFakePort({kPortId}));
    FlashService service;
    ASSERT_TRUE(service.Start("success", 3000));
    {
        ImportHook hook("kernel32.dll", "GetSystemDirectoryA",
                        reinterpret_cast<void*>(&UnreadableSystemDirectory));
        ASSERT_TRUE(hook.Installed());
        CReburnApp app;
        EXPECT_FALSE(app.InitInstance());
    }
    SetCurrentDirectoryA(previous);

    // Never handed over, no event: nothing of the hand-over ran.
    EXPECT_EQ(service.Finish(), 3);
    EXPECT_EQ(State(), "1");
    EXPECT_FALSE(FileExists(work + "module_sw.fls"));
    EXPECT_FALSE(FileExists(work + "nvm.fls"));
    DWORD ready = 0;
    EXPECT_FALSE(flashsim::ReadDword(flashsim::kFlashServiceKey, "fls_ready", ready));
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("[Error][CGlobalEnv::CGlobalEnv()] Invalid system directory."), std::string::npos);
    EXPECT_NE(text.find("[Error][CDownloadFirmware::DownloadFirmwareEx] Flash path is empty, no flash."),
              std::string::npos)
        << text;

    ResetPrefixState();
}

} // namespace
