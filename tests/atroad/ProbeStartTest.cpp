// The tests' process launcher (tests/support/ProcessStart.h) with the OEM lock probe: a start that
// Wine failed (CreateProcess error 1359, made to happen here through the launcher's seam) is made
// again and the probe's own answer is read; any other failure to start is the answer at once.
#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>
#include <string>

#include "tests/atroad/AtRoadSupport.h"
#include "tests/support/ProcessStart.h"
#include "tests/support/ProgramPath.h"

namespace {

struct StartCase {
    const char* name;
    int injected;        // starts that fail as Wine's do
    int expectedCode;    // RunProbe("try")
    int expectedAttempts;
    int expectedLines;   // "starting it again" lines
};

void PrintTo(const StartCase& c, std::ostream* out)
{
    *out << c.name;
}

int CountOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class ProbeStart : public ::testing::TestWithParam<StartCase> {
protected:
    void TearDown() override { hstest::InjectedStartFailures() = 0; }
};

TEST_P(ProbeStart, FailedStartInsideWineIsMadeAgainWithinBound)
{
    const StartCase& c = GetParam();
    hstest::InjectedStartFailures() = c.injected;
    ::testing::internal::CaptureStdout();
    const int code = atroad::RunProbe("try");
    const std::string said = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(c.expectedCode, code) << said;
    EXPECT_EQ(c.expectedAttempts, hstest::LastStartAttempts().load());
    EXPECT_EQ(c.expectedLines, CountOf(said, "failed inside Wine (error 1359), starting it again"))
        << said;
    EXPECT_EQ(0, hstest::InjectedStartFailures().load());
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, ProbeStart,
    ::testing::Values(StartCase{"NoFailure", 0, 0, 1, 0},
                      StartCase{"OneFailure", 1, 0, 2, 1},
                      StartCase{"TwoFailures", 2, 0, 3, 2},
                      // Three in a row: given up, reported as a probe that did not start.
                      StartCase{"ThreeFailures", 3, -1, 3, 2}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// A program that is not there is no failed start of Wine's: tried once, its error returned.
TEST(ProcessStart, OtherFailureIsNotMadeAgain)
{
    const std::string command = "\"" + hstest::ProgramFolder() + "NoSuchProgram.exe\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ::testing::internal::CaptureStdout();
    const BOOL started = hstest::StartProcess(nullptr, command, FALSE, 0, nullptr, nullptr,
                                              &startup, &process);
    const DWORD error = GetLastError();
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(started);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), error);
    EXPECT_EQ(1, hstest::LastStartAttempts().load());
    EXPECT_EQ(std::string(), said);
}

} // namespace
