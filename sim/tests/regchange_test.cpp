// A registration-change trigger from this process reaches the sink advised in another process.
#include "SimControl.h"

#include <gtest/gtest.h>

#include <string>

using hssim::SimControl;

namespace {

struct ChildResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;
};

// Starts the helper beside this program, triggers once it is advised, collects its output.
ChildResult RunClientAndTrigger(int* told)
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
    if (!CreateProcessA(path.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start " << path << ", error " << GetLastError();
        return result;
    }
    CloseHandle(writePipe);

    HANDLE waits[] = {ready, pi.hProcess};
    if (WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0) {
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

}  // namespace
