// A registration-change trigger from this process reaches the sink advised in another process.
#include "sim/simctl/SimControl.h"
#include "sim/modem/Watchers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include "tests/support/ProcessStart.h"

using hssim::SimControl;

namespace {

struct ChildResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;
};

// Starts the helper beside this program, triggers once it is advised (after `beforeTrigger`, given
// the helper's process ID), collects its output.
ChildResult RunClientAndTrigger(int* told, const std::function<void(DWORD)>& beforeTrigger = nullptr)
{
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof(self));
    std::string path(self);
    path = path.substr(0, path.find_last_of('\\') + 1) + "sim_regchange_client.exe";

    std::string readyName = "Local\\HostsyncSimTestReady_" + std::to_string(GetCurrentProcessId());
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());

    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE readPipe = nullptr, writePipe = nullptr;
    CreatePipe(&readPipe, &writePipe, &sa, 0);
    SetHandleInformation(readPipe, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writePipe;
    si.hStdError = writePipe;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    std::string cmd = "\"" + path + "\" " + readyName;
    ChildResult result;
    if (!hstest::StartProcess(path.c_str(), cmd, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start " << path << ", error " << GetLastError();
        return result;
    }
    CloseHandle(writePipe);

    HANDLE waits[] = {ready, pi.hProcess};
    if (WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0) {
        if (beforeTrigger) beforeTrigger(pi.dwProcessId);
        *told = SimControl::TriggerRegistrationChange();
    }
    char buffer[256];
    DWORD n = 0;
    while (ReadFile(readPipe, buffer, sizeof(buffer), &n, nullptr) && n > 0) result.output.append(buffer, n);
    WaitForSingleObject(pi.hProcess, 30000);
    GetExitCodeProcess(pi.hProcess, &result.exitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(readPipe);
    CloseHandle(ready);
    return result;
}

TEST(RegistrationChange, TriggerReachesTheSinkOfAnotherProcess)
{
    struct Case {
        int interfaces;
        const char* expected;
    } cases[] = {
        {1, "provider=46001\r\n"},
        {0, "provider=<null>\r\n"},  // no modem: the event carries no registration
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SimControl::UsePrivateStateDir("regchange"));
        SimControl::SetInterfaceCount(c.interfaces);
        SimControl::SetProviderId(0, "46001");
        int told = -1;
        ChildResult r = RunClientAndTrigger(&told);
        EXPECT_EQ(told, 1) << c.interfaces;
        EXPECT_EQ(r.exitCode, 0u) << c.interfaces;
        EXPECT_EQ(r.output, c.expected);
        EXPECT_EQ(SimControl::CountCalls("OnRegisterStateChange"), 1);
    }
    // The helper has ended: nobody is left to tell.
    EXPECT_EQ(SimControl::TriggerRegistrationChange(), 0);
}

std::string WatcherLine(DWORD pid, unsigned long long created)
{
    return std::to_string(pid) + " " + std::to_string(created);
}

std::vector<std::string> WatcherLines()
{
    hssim::SimStore store(SimControl::StateDir());
    return store.ReadLines(hssim::kWatchersFile);
}

// The list outlives reset and process IDs come round again: a listener is told once, however often
// its ID is listed, and lines of processes that ended (or of an earlier owner of the ID) go.
TEST(RegistrationChange, EachListeningProcessIsToldOnce)
{
    ASSERT_TRUE(SimControl::UsePrivateStateDir("regchange_once"));
    SimControl::SetProviderId(0, "46001");
    hssim::SimStore store(SimControl::StateDir());

    // A process that has ended, listed with its real ID and creation time; a line of the old form.
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION ended = {};
    char command[] = "cmd.exe /c exit 0";
    ASSERT_TRUE(hstest::StartProcess(nullptr, command, FALSE, 0, nullptr, nullptr, &si, &ended));
    ASSERT_EQ(WaitForSingleObject(ended.hProcess, 30000), WAIT_OBJECT_0);
    FILETIME creation = {}, exit = {}, kernel = {}, user = {};
    ASSERT_TRUE(GetProcessTimes(ended.hProcess, &creation, &exit, &kernel, &user));
    const unsigned long long endedCreated =
        (static_cast<unsigned long long>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
    {
        hssim::SimStore::Guard guard(store);
        ASSERT_TRUE(store.WriteFile(hssim::kWatchersFile, WatcherLine(ended.dwProcessId, endedCreated) + "\n4242\n"));
    }
    CloseHandle(ended.hThread);
    CloseHandle(ended.hProcess);

    int told = -1;
    std::vector<std::string> linesAfterStart;
    ChildResult r = RunClientAndTrigger(&told, [&](DWORD client) {
        // The listener added itself once and dropped the ended process and the old line.
        linesAfterStart = WatcherLines();
        // Listed again, and under its ID with another creation time (an earlier owner of the ID).
        unsigned long long created = hssim::RunningProcessCreationTime(client);
        hssim::SimStore::Guard guard(store);
        EXPECT_EQ(linesAfterStart, std::vector<std::string>{WatcherLine(client, created)});
        store.AppendLine(hssim::kWatchersFile, WatcherLine(client, created));
        store.AppendLine(hssim::kWatchersFile, WatcherLine(client, created - 1));
    });
    EXPECT_EQ(told, 1);
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(SimControl::CountCalls("OnRegisterStateChange"), 1);
    // The trigger kept the listener once; it has ended since, so the next trigger tells nobody.
    EXPECT_EQ(WatcherLines(), linesAfterStart);
    EXPECT_EQ(SimControl::TriggerRegistrationChange(), 0);
    EXPECT_TRUE(WatcherLines().empty());
}

}  // namespace
