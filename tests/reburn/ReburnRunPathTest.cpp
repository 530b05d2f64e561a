// Reburn's run path is read once per process, when its paths are first made: each case runs in a
// process of its own (CTest starts this program once per case with a filter), with the long
// program path in place before the first making. The log is made before, while the program's
// folder is still known, so that it can tell what happened.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "reburn/CDownloadFirmware.h"
#include "reburn/CGlobalEnv.h"
#include "reburn/CReburnApp.h"
#include "sim/flashsvc/FakePort.h"
#include "sim/flashsvc/FlashValues.h"
#include "tools/IGlobalTools.h"
#include "tests/support/LongModulePath.h"
#include "tests/reburn/ReburnTestSupport.h"
#include "tests/reburn/ShortFlashPauses.h"

using namespace reburntest;

namespace {

const char kRunPathLine[] = "[Information][CGlobalEnv::CGlobalEnv()] Service run path=";
const char kInvalidRunPath[] = "[Error][CGlobalEnv::CGlobalEnv()] Invalid run path.";

class ReburnRunPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetPrefixState();
        WriteFile(ProgramFolder() + "nxconfig.ini", "[BASE_CONFIG]\r\nLOG_LV=2\r\n");
        DeleteFileA(LogPath().c_str());
        GetLogInstance();
    }
    void TearDown() override
    {
        ResetPrefixState();
        CleanFlashFolder(true);
    }

    static std::string LogPath() { return ProgramFolder() + "SwitchDebugLog.log"; }
};

TEST_F(ReburnRunPath, ModulePathCutAtTheBufferEndIsInvalid)
{
    // Cut at 519 characters, this path would still name a folder below this program's.
    std::string folder = ProgramFolder() + "cutdeep\\";
    while (folder.size() < 600)
        folder += std::string(40, 'd') + "\\";
    const std::string modulePath = folder + "Reburn.exe";

    UseShortFlashPauses();
    ASSERT_TRUE(flashsim::AddFakePort({kPortId}));
    FlashService service;
    ASSERT_TRUE(service.Start("success", 3000));
    {
        LongModulePath longPath(modulePath);
        ASSERT_TRUE(longPath.Installed());
        CReburnApp app;
        EXPECT_FALSE(app.InitInstance());
    }

    // Never handed over, failure recorded.
    EXPECT_EQ(service.Finish(), 3);
    EXPECT_EQ(State(), "1");
    DWORD ready = 0;
    EXPECT_FALSE(flashsim::ReadDword(flashsim::kFlashServiceKey, "fls_ready", ready));
    const std::string log = ReadFile(LogPath());
    EXPECT_NE(log.find(kInvalidRunPath), std::string::npos) << log;
    EXPECT_EQ(log.find(kRunPathLine), std::string::npos) << log;
    EXPECT_NE(log.find("[Error][CReburnApp::InitInstance] Invalid module path, no flash."),
              std::string::npos);
}

TEST_F(ReburnRunPath, WholeModulePathOf519CharactersIsTheRunPath)
{
    // The run path is read into 520 bytes: 519 characters fit whole.
    const std::string head = ProgramFolder() + "whole519\\";
    const std::string tail = "\\Reburn.exe";
    const std::string runPath = head + std::string(519 - head.size() - tail.size(), 'w') + "\\";
    const std::string modulePath = runPath + "Reburn.exe";
    ASSERT_EQ(519u, modulePath.size());
    {
        LongModulePath longPath(modulePath);
        ASSERT_TRUE(longPath.Installed());
        CGlobalEnv::GetInstance();
    }

    const std::string log = ReadFile(LogPath());
    EXPECT_NE(log.find(kRunPathLine + runPath), std::string::npos) << log;
    EXPECT_NE(log.find(" , fwDataPath=" + runPath + "FirmwareData\\"), std::string::npos) << log;
    EXPECT_EQ(log.find(kInvalidRunPath), std::string::npos) << log;
}

} // namespace
