#include "NvmpokeTestSupport.h"

#include "../support/HostPath.h"
#include "SimPorts.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace nvtest {

const char kModemPort[] = "COM21";

namespace {

std::string ModulePath()
{
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

void MakeFolders(const std::string& folder)
{
    std::string path = folder;
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    SHCreateDirectoryExA(nullptr, path.c_str(), nullptr);
}

std::string WithSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    return folder;
}

} // namespace

std::string ProgramFolder()
{
    std::string path = ModulePath();
    return path.substr(0, path.rfind('\\') + 1);
}

std::string ProgramName()
{
    std::string path = ModulePath();
    return path.substr(path.rfind('\\') + 1);
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string InstallPortvane(const std::string& folder, int exitCode, const std::string& port)
{
    const std::string dir = WithSlash(folder);
    MakeFolders(dir);
    const std::string exe = dir + "Portvane.exe";
    EXPECT_TRUE(CopyFileA(HostPathToWindows(PORTVANE_EXE).c_str(), exe.c_str(), FALSE))
        << "copy to " << exe << " error " << GetLastError();
    DeleteFileA((dir + "portvane_calls.txt").c_str());
    WriteWholeFile(dir + "portvane.ini", "[portvane]\r\nexit=" + std::to_string(exitCode) +
                                             "\r\nport=" + port + "\r\n");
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
