// Starting a helper program from a test. On a loaded machine Wine now and then fails to start a
// process inside itself: CreateProcess fails with ERROR_INTERNAL_ERROR (1359) and the program
// never ran. Such a start is not the program's answer: it is made again, at most
// kStartAttempts times in all, with a line on standard output saying so. Any other failure of
// CreateProcess is returned at once, with its last error, as CreateProcess returns it.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace hstest {

constexpr int kStartAttempts = 3;

// Test seam: the next `count` starts of StartProcess fail as Wine's failed starts do (1359),
// without starting anything.
inline std::atomic<int>& InjectedStartFailures()
{
    static std::atomic<int> count{0};
    return count;
}

// Attempts made by the last StartProcess of this process (for the launcher's own tests).
inline std::atomic<int>& LastStartAttempts()
{
    static std::atomic<int> count{0};
    return count;
}

// Calls `start` (TRUE, or FALSE with a last error) until it does not fail as Wine's failed starts
// do, at most kStartAttempts times in all; `what` names the start in the line said before each new
// attempt. The seam above fails the next attempts without calling `start`.
template <class Start>
BOOL StartMadeAgainAfterWineFailures(const std::string& what, Start start)
{
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
        LastStartAttempts() = attempt;
        int injected = InjectedStartFailures().load();
        while (injected > 0 && !InjectedStartFailures().compare_exchange_weak(injected, injected - 1)) {
        }
        if (injected > 0) {
            error = ERROR_INTERNAL_ERROR;
        } else {
            if (start())
                return TRUE;
            error = GetLastError();
        }
        if (error != ERROR_INTERNAL_ERROR)
            break;
        if (attempt < kStartAttempts) {
            std::printf("start of [%s] failed inside Wine (error 1359), starting it again "
                        "(attempt %d of %d)\n",
                        what.c_str(), attempt + 1, kStartAttempts);
            std::fflush(stdout);
        }
    }
    SetLastError(error);
    return FALSE;
}

// CreateProcessA with the failed starts of Wine made again. The command line is copied for every
// attempt (CreateProcessA may write into it).
inline BOOL StartProcess(const char* application, const std::string& commandLine, BOOL inherit,
                         DWORD flags, void* environment, const char* folder, STARTUPINFOA* startup,
                         PROCESS_INFORMATION* process)
{
    return StartMadeAgainAfterWineFailures(commandLine, [&] {
        std::vector<char> line(commandLine.begin(), commandLine.end());
        line.push_back('\0');
        return CreateProcessA(application, line.data(), nullptr, nullptr, inherit, flags, environment, folder,
                              startup, process);
    });
}

} // namespace hstest
