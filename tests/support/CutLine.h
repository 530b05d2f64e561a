// The line of fixture "serial_cutline" (sim/serialmodem/cut-line.py): COM26, which nobody reads,
// so a write into it stays pending once its buffers are full. ArmLineCut has the line cut as soon
// as the bytes written into it stop coming; WaitForLineCut waits until that happened (a fresh line
// then stands in its place).
#pragma once

#include <windows.h>

#include <string>

constexpr char kCutLinePort[] = "COM26";
constexpr int kCutLinePortNumber = 26;

inline std::string CutLineArmFile()
{
    return "C:\\ProgramData\\HostsyncSim\\cutline\\com26.arm";
}

inline bool ArmLineCut()
{
    HANDLE arm = CreateFileA(CutLineArmFile().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (arm == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(arm);
    return true;
}

inline bool WaitForLineCut(DWORD limitMs = 60000)
{
    for (DWORD waited = 0; waited <= limitMs; waited += 20) {
        if (GetFileAttributesA(CutLineArmFile().c_str()) == INVALID_FILE_ATTRIBUTES)
            return true;
        Sleep(20);
    }
    return false;
}
