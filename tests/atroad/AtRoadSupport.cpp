/*
 * Sets up each test program and gives tests a few shared tools against the simulated modem.
 * PrepareProgram writes the settings file, deletes the shared log and moves the simulator to a
 * state folder of this program's own. Tests read what an action logged by taking LogMark before it
 * and LogSince after it; both rest on the path from SharedLogPath. The OEM lock is probed from a
 * separate OemLockProbe process, whose exit code OemLockIsFree translates. The time-limit helpers
 * overwrite the global g_MbimChannelSettings, and SimulatorTest restores the defaults before and
 * after each test.
 */
#include "tests/atroad/AtRoadSupport.h"

#include <shlobj.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/MbimChannelSettings.h"
#include "sim/simctl/SimControl.h"
#include "tests/support/ProgramPath.h"
#include "tests/support/ProcessStart.h"

namespace atroad {

namespace {

const char kLogFolder[] = "HsAtRoad";

} // namespace

std::string ProgramFolder()
{
    return hstest::ProgramFolder();
}

std::string SharedLogPath()
{
    // If the folder lookup fails, common stays empty and the result is a relative path,
    // "HsAtRoad\logs\<program>.log".
    char common[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common);
    std::string file = hstest::ProgramName();
    std::string folder = common;
    // A backslash is added only when one is missing: "X" and "X\" both give
    // "X\HsAtRoad\logs\<program>.log".
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    return folder + kLogFolder + "\\logs\\" + file + ".log";
}

void PrepareProgram(const std::string& name)
{
    // Test programs of one folder share the file: write it only when it differs, so a program
    // that runs beside another never sees it half written.
    std::string ini = ProgramFolder() + "nxconfig.ini";
    const std::string content = "[BASE_CONFIG]\r\nLOG_LV=2\r\nLOG_PATH=" + std::string(kLogFolder) + "\r\n";
    // A missing file reads as empty text, which differs from content, so the file gets written.
    std::ifstream in(ini, std::ios::binary);
    std::stringstream existing;
    existing << in.rdbuf();
    in.close();
    if (existing.str() != content) {
        std::ofstream out(ini, std::ios::binary | std::ios::trunc);
        out << content;
    }
    // Each program starts from no log file, so the first LogMark is 0.
    DeleteFileA(SharedLogPath().c_str());
    hssim::SimControl::UsePrivateStateDir("atroad_" + name);
}

size_t LogMark()
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    // A log that does not exist yet gives mark 0, so LogSince later returns the whole file.
    if (!GetFileAttributesExA(SharedLogPath().c_str(), GetFileExInfoStandard, &data))
        return 0;
    return static_cast<size_t>(data.nFileSizeLow);
}

std::string LogSince(size_t mark)
{
    std::ifstream in(SharedLogPath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    // A mark at or past the end, for example after the log was deleted, gives empty text rather
    // than an out-of-range substr.
    return mark < all.size() ? all.substr(mark) : std::string();
}

std::string AsLogged(const std::string& text)
{
    std::string logged;
    for (char c : text) {
        // Only '\r' is inserted, so text already ending "\r\n" becomes "\r\r\n", as in the
        // executor's "Execute AT+HSFAULT?\r\r\n" line.
        if (c == '\n')
            logged += '\r';
        logged += c;
    }
    return logged;
}

HANDLE StartProbe(const std::string& arguments)
{
    std::string command = "\"" + ProgramFolder() + "OemLockProbe.exe\" " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!hstest::StartProcess(nullptr, command, FALSE, 0, nullptr, nullptr, &startup, &process))
        return nullptr;
    // Only the process handle is returned; the thread handle is not needed.
    CloseHandle(process.hThread);
    return process.hProcess;
}

int RunProbe(const std::string& arguments)
{
    HANDLE process = StartProbe(arguments);
    if (process == nullptr)
        return -1;
    int code = -1;
    // A probe still running after 60 s yields -1, the same as a probe that never started.
    if (WaitForSingleObject(process, 60000) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        GetExitCodeProcess(process, &exitCode);
        code = static_cast<int>(exitCode);
    }
    CloseHandle(process);
    return code;
}

namespace {

std::string ProbeVerdict(int code)
{
    const char* meaning = code == 0    ? "free"
                          : code == 1  ? "held by another owner"
                          : code == 2  ? "bad arguments or no mutex object"
                          : code == -1 ? "the probe did not start or did not end within 60 s"
                                       : "not an answer of the probe";
    return "exit code " + std::to_string(code) + " (" + meaning + ")";
}

} // namespace

::testing::AssertionResult OemLockIsFree()
{
    const int code = RunProbe("try");
    if (code == 0)
        return ::testing::AssertionSuccess() << "OemLockProbe try: " << ProbeVerdict(code);
    // A second look at once tells a lock that stays held from one that was let go meanwhile.
    return ::testing::AssertionFailure() << "OemLockProbe try: " << ProbeVerdict(code)
                                         << "; tried again at once: " << ProbeVerdict(RunProbe("try"));
}

void UseShortTimeLimits()
{
    g_MbimChannelSettings.commandSessionWaitMs = kShortLimitMs;
    g_MbimChannelSettings.responseWaitMs = kShortLimitMs;
    g_MbimChannelSettings.dataSessionWaitMs = kShortLimitMs;
}

void UseDefaultTimeLimits()
{
    // Copies every default back, including any field the short limits do not touch.
    g_MbimChannelSettings = g_MbimChannelDefaults;
}

IGlobalTools::IMbimChannel* NewChannel()
{
    void* object = nullptr;
    // Only a return of 1 counts as success; any other value yields null.
    if (GetToolObject(IID_IMbimChannel, &object) != 1)
        return nullptr;
    return static_cast<IGlobalTools::IMbimChannel*>(object);
}

ChannelUse UseChannel(const std::string& command, std::string* reply)
{
    ChannelUse use;
    IGlobalTools::IMbimChannel* channel = NewChannel();
    if (channel == nullptr)
        return use;
    use.openResult = channel->OpenMbimChannel();
    // Execute runs only after a successful open, but close is called in both cases.
    if (use.openResult == 0) {
        use.executed = true;
        use.executeResult = channel->ExecuteCmd(command.data(), static_cast<int>(command.size()), reply, nullptr,
                                                AT_DEVICE_SERVICE_ID, 1);
    }
    channel->CloseMbimChannel();
    return use;
}

void SimulatorTest::SetUp()
{
    // If Reset fails, the ASSERT stops the test before its body runs.
    ASSERT_TRUE(hssim::SimControl::Reset());
    UseDefaultTimeLimits();
}

void SimulatorTest::TearDown()
{
    UseDefaultTimeLimits();
}

} // namespace atroad
