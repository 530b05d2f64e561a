// Makes the program's own GetModuleFileNameA calls (the library under test included) see a program
// path longer than the caller's buffer, answered as Windows and Wine answer it: the buffer holds the
// path's start and the call gives the buffer's size with ERROR_INSUFFICIENT_BUFFER. Wine cannot start
// a program from such a path, so tests bring the case about this way. Lasts as long as the object;
// calls for another module go to the real function.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>
#include <utility>

#include "tests/support/ImportHook.h"

class LongModulePath {
public:
    explicit LongModulePath(std::string path)
        : m_hook("kernel32.dll", "GetModuleFileNameA", reinterpret_cast<void*>(&Answer))
    {
        Path() = std::move(path);
        Hook() = &m_hook;
    }

    ~LongModulePath() { Hook() = nullptr; }

    LongModulePath(const LongModulePath&) = delete;
    LongModulePath& operator=(const LongModulePath&) = delete;

    bool Installed() const { return m_hook.Installed(); }

private:
    static std::string& Path()
    {
        static std::string path;
        return path;
    }

    static ImportHook*& Hook()
    {
        static ImportHook* hook = nullptr;
        return hook;
    }

    static DWORD WINAPI Answer(HMODULE module, LPSTR buffer, DWORD size)
    {
        if (module != nullptr)
            return Hook()->Original<decltype(&GetModuleFileNameA)>()(module, buffer, size);
        if (size == 0)
            return 0;
        const std::string& path = Path();
        const size_t copied = path.size() < size ? path.size() : size - 1;
        std::memcpy(buffer, path.data(), copied);
        buffer[copied] = '\0';
        if (path.size() >= size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return size;
        }
        return static_cast<DWORD>(path.size());
    }

    ImportHook m_hook;
};
