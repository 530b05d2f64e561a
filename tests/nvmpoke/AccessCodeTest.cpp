// Where Nvmpoke's access code comes from, in process: the program's folder is read through the
// shared module-path helper, which a test can make see a long program path.
#include "tests/support/LongModulePath.h"
#include "tests/support/ProgramPath.h"
#include "nvmpoke/AccessCode.h"
#include "tools/IGlobalTools.h"
#include "tools/LogFileHelper.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

IGlobalTools::ILogEx* GetLogInstance()
{
    static IGlobalTools::ILogEx* logger = nullptr;
    return LogFileHelper::ProgramLog(logger, "accesscode_tests.log");
}

namespace {

std::string IniPath() { return hstest::ProgramFolder() + "nxconfig.ini"; }

TEST(AccessCode, CutProgramPathGivesNoCodeAtAll)
{
    // The folder a cut path would name holds a code of its own; beside this program there is none.
    const std::string ancestor = hstest::ProgramFolder() + "cutlong\\";
    CreateDirectoryA(ancestor.c_str(), nullptr);
    const std::string ini = ancestor + "nxconfig.ini";
    ASSERT_TRUE(WritePrivateProfileStringA("RTN_CONFIG", "ACCESS_CODE", "111111", ini.c_str()));
    DeleteFileA(IniPath().c_str());
    const std::string modulePath = ancestor + std::string(300, 'm') + "\\Nvmpoke.exe";

    accesscode::Result result;
    {
        LongModulePath longPath(modulePath);
        ASSERT_TRUE(longPath.Installed());
        result = accesscode::Read();
    }
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, ini.c_str());
    DeleteFileA(ini.c_str());
    RemoveDirectoryA(ancestor.c_str());

    EXPECT_EQ(accesscode::Outcome::NoFolder, result.outcome);
    EXPECT_EQ("", result.code);
    EXPECT_EQ("", result.iniPath);
}

TEST(AccessCode, MissingSettingsFileIsAnAbsentSetting)
{
    DeleteFileA(IniPath().c_str());
    const accesscode::Result result = accesscode::Read();
    EXPECT_EQ(accesscode::Outcome::Found, result.outcome);
    EXPECT_EQ("739146", result.code);
    EXPECT_EQ(IniPath(), result.iniPath);
}

TEST(AccessCode, SettingsFileThatCannotBeOpenedGivesNoCode)
{
    ASSERT_TRUE(WritePrivateProfileStringA("RTN_CONFIG", "OTHER", "1", IniPath().c_str()));
    HANDLE held = CreateFileA(IniPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    const accesscode::Result result = accesscode::Read();
    CloseHandle(held);
    DeleteFileA(IniPath().c_str());

    EXPECT_EQ(accesscode::Outcome::Unreadable, result.outcome);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), result.error);
    EXPECT_EQ("", result.code);
}

} // namespace
