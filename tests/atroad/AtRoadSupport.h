// Shared pieces of the AT road tests: the simulator's state folder of this program, the shared log
// written with LOG_LV 2, the OEM lock probe process and short channel time limits.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tools/IGlobalTools.h"

namespace atroad {

// The program's folder, with a trailing backslash.
std::string ProgramFolder();

// Writes "nxconfig.ini" beside the program (LOG_LV 2, a LOG_PATH folder of this program's own),
// removes the shared log file and points the simulator at a private state folder. Called once by
// each program's test environment.
void PrepareProgram(const std::string& name);

// The shared logger's file of this program, as the logger computes it.
std::string SharedLogPath();

// Offset of the end of the shared log, and the text written after such an offset.
size_t LogMark();
std::string LogSince(size_t mark);

// A text as the log file holds it (records are written in text mode: "\n" becomes "\r\n").
std::string AsLogged(const std::string& text);

// Runs OemLockProbe with the given arguments and returns its exit code (-1 when it could not run).
int RunProbe(const std::string& arguments);

// Starts OemLockProbe without waiting; the caller closes the handle.
HANDLE StartProbe(const std::string& arguments);

// Success when another process can take the OEM lock at once. A failure names the probe's exit
// code and what it means, and the code of a second probe run at once.
::testing::AssertionResult OemLockIsFree();

// Time limits short enough for tests that wait for something that never comes (kShortLimitMs
// for every wait of the channel and its sink), and the build's own limits.
const DWORD kShortLimitMs = 500;
void UseShortTimeLimits();
void UseDefaultTimeLimits();

// A new channel object from the factory, or null.
IGlobalTools::IMbimChannel* NewChannel();

struct ChannelUse {
    int openResult = -1;
    int executeResult = -1;
    bool executed = false;
};

// One use as the AT executor makes it: open, execute (AT_DEVICE_SERVICE_ID, command ID 1) when the
// open succeeded, close.
ChannelUse UseChannel(const std::string& command, std::string* reply);

// Tests against the simulator: each starts with a clean simulator and the build's own time limits,
// and leaves them behind. A wait ends as soon as its completion comes, so the long limits cost
// nothing where a completion is sent, and a busy machine that is slow to deliver one fails no
// test; only a test that makes a wait run out sets the short limits, for that use.
class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace atroad
