// Paths that the build writes into test programs are Linux paths; Wine shows the Linux root as
// drive Z:. HostPathToWindows turns "/work/x/y.dll" into "Z:\work\x\y.dll" and leaves a path
// that is already a Windows path alone.
#pragma once

#include <string>

inline std::string HostPathToWindows(std::string path)
{
    if (path.size() > 1 && path[0] == '/')
        path = "Z:" + path;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}
