// The line settings of a COM port read through a handle of the test's own (Wine lets a second
// handle reach the same pty), and changed first when `change` is given.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

inline DCB LineOfPort(const char* device, void (*change)(DCB&) = nullptr)
{
    DCB dcb = {};
    dcb.DCBlength = sizeof(dcb);
    HANDLE port = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, port);
    EXPECT_TRUE(GetCommState(port, &dcb));
    if (change != nullptr) {
        change(dcb);
        EXPECT_TRUE(SetCommState(port, &dcb));
    }
    CloseHandle(port);
    return dcb;
}
