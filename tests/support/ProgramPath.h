// Where the running test program lives: its full path, its folder (with the trailing backslash)
// and its file name.
#pragma once

#include <windows.h>

#include <string>

namespace hstest {

inline std::string ProgramPath()
{
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

inline std::string ProgramFolder()
{
    std::string path = ProgramPath();
    return path.substr(0, path.rfind('\\') + 1);
}

inline std::string ProgramName()
{
    std::string path = ProgramPath();
    return path.substr(path.rfind('\\') + 1);
}

} // namespace hstest
