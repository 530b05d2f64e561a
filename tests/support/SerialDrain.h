// The simulated modem's pty keeps bytes nobody read: a test that leaves a reply behind would
// hand it to the next program that opens the port. Tests that talk to the modem drain the port
// first: read until nothing has arrived for a short while.
#pragma once

#include <windows.h>

#include <string>

inline void DrainSerialPort(const std::string& port, DWORD quietMs = 150)
{
    const std::string device = "\\\\.\\" + port;
    HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadTotalTimeoutConstant = quietMs;
    SetCommTimeouts(handle, &timeouts);
    char buffer[1024];
    for (int rounds = 0; rounds < 100; ++rounds) {
        DWORD got = 0;
        if (!ReadFile(handle, buffer, sizeof(buffer), &got, nullptr) || got == 0)
            break;
    }
    CloseHandle(handle);
}

// Waits until the port holds at least `count` bytes nobody has read yet, seen through a handle of
// the test's own (Wine lets a second handle reach the same pty while a program holds the port);
// false when they have not come within `limitMs`.
inline bool WaitForUnreadBytes(const std::string& port, DWORD count, DWORD limitMs = 20000)
{
    const std::string device = "\\\\.\\" + port;
    HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    bool arrived = false;
    for (DWORD waited = 0; !arrived && waited <= limitMs; waited += 50) {
        DWORD errors = 0;
        COMSTAT status = {};
        arrived = ClearCommError(handle, &errors, &status) && status.cbInQue >= count;
        if (!arrived)
            Sleep(50);
    }
    CloseHandle(handle);
    return arrived;
}
