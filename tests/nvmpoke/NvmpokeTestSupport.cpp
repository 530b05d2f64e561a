/*
 * Test helpers that forward to shared file and program-path helpers, install a Portvane copy
 * scripted by an ini written beside it, and plug or unplug a simulated modem port. InstallPortvane
 * writes the script and clears the call record; PortvaneCalls later reads whatever lines the copy
 * recorded in that folder.
 */
#include "tests/nvmpoke/NvmpokeTestSupport.h"

#include "tests/support/HostPath.h"
#include "tests/support/ProgramPath.h"
#include "tests/support/WholeFile.h"
#include "sim/portvane/SimPorts.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <fstream>
#include <sstream>

namespace nvtest {

const char kModemPort[] = "COM21";

namespace {

void MakeFolders(const std::string& folder)
{
    std::string path = folder;
    // The trailing backslash is dropped before SHCreateDirectoryExA, which also makes missing
    // parents; an existing folder is tolerated because its result is not checked.
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    SHCreateDirectoryExA(nullptr, path.c_str(), nullptr);
}

std::string WithSlash(std::string folder)
{
    // An empty folder stays empty, so the file names joined to it become relative to the current
    // directory.
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    return folder;
}

} // namespace

std::string ProgramFolder()
{
    return hstest::ProgramFolder();
}

std::string ProgramName()
{
    return hstest::ProgramName();
}

std::string ReadWholeFile(const std::string& path)
{
    return hstest::ReadWholeFile(path);
}

void WriteWholeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(path));
    for (std::string line; std::getline(in, line);) {
        // getline splits only on LF, so the CR of CRLF files is removed here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string InstallPortvane(const std::string& folder, int exitCode, const std::string& port,
                            int appearOn)
{
    const std::string dir = WithSlash(folder);
    MakeFolders(dir);
    const std::string exe = dir + "Portvane.exe";
    EXPECT_TRUE(CopyFileA(HostPathToWindows(PORTVANE_EXE).c_str(), exe.c_str(), FALSE))
        << "copy to " << exe << " error " << GetLastError();
    // The old call record is deleted so PortvaneCalls shows only calls made after this install.
    DeleteFileA((dir + "portvane_calls.txt").c_str());
    // For exitCode 0, port "COM21" and appearOn 2, this writes
    // "[portvane]\r\nexit=0\r\nport=COM21\r\nappear_on=2\r\n".
    WriteWholeFile(dir + "portvane.ini", "[portvane]\r\nexit=" + std::to_string(exitCode) +
                                             "\r\nport=" + port + "\r\nappear_on=" +
                                             std::to_string(appearOn) + "\r\n");
    return exe;
}

void RemovePortvane(const std::string& folder)
{
    const std::string dir = WithSlash(folder);
    for (const char* name : {"Portvane.exe", "portvane.ini", "portvane_calls.txt"})
        DeleteFileA((dir + name).c_str());
}

std::vector<std::string> PortvaneCalls(const std::string& folder)
{
    return ReadLines(WithSlash(folder) + "portvane_calls.txt");
}

std::string FirmwarePortvaneFolder()
{
    char windows[MAX_PATH] = {};
    SHGetSpecialFolderPathA(nullptr, windows, CSIDL_WINDOWS, FALSE);
    return std::string(windows) + "\\Firmware\\Vantrelbin\\";
}

void PlugModemPort()
{
    // Earlier simulated devices are removed first so only this one holds COM21; a failed create
    // ends the test.
    simports::RemoveSimPortsDevices();
    unsigned long error = 0;
    ASSERT_TRUE(simports::CreatePortsDevice({simports::kModemAtPortId}, kModemPort, &error))
        << "error " << error;
}

void UnplugModemPort()
{
    simports::RemoveSimPortsDevices();
}

} // namespace nvtest
