// Records the file names that the program's own code (the library under test included) hands to
// GetPrivateProfileIntA and GetPrivateProfileStringA while the object lives; the calls go on to the
// real functions. The profile functions take a name without a folder (an empty one included) as a
// file of the Windows folder, so a test can check that no such name is ever read.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/ImportHook.h"

class ProfileReads {
public:
    ProfileReads()
        : m_int("kernel32.dll", "GetPrivateProfileIntA", reinterpret_cast<void*>(&IntA)),
          m_string("kernel32.dll", "GetPrivateProfileStringA", reinterpret_cast<void*>(&StringA))
    {
        Names().clear();
        IntHook() = &m_int;
        StringHook() = &m_string;
    }

    ~ProfileReads()
    {
        IntHook() = nullptr;
        StringHook() = nullptr;
    }

    ProfileReads(const ProfileReads&) = delete;
    ProfileReads& operator=(const ProfileReads&) = delete;

    bool Installed() const { return m_int.Installed() && m_string.Installed(); }

    // The names read so far, in order ("<null>" for a null name).
    const std::vector<std::string>& Files() const { return Names(); }

    // The names read so far that hold no folder.
    std::vector<std::string> NamesWithoutFolder() const
    {
        std::vector<std::string> bare;
        for (const std::string& name : Names()) {
            if (name.find('\\') == std::string::npos && name.find('/') == std::string::npos)
                bare.push_back(name);
        }
        return bare;
    }

private:
    static std::vector<std::string>& Names()
    {
        static std::vector<std::string> names;
        return names;
    }
    static ImportHook*& IntHook()
    {
        static ImportHook* hook = nullptr;
        return hook;
    }
    static ImportHook*& StringHook()
    {
        static ImportHook* hook = nullptr;
        return hook;
    }
    static void Record(LPCSTR file) { Names().push_back(file != nullptr ? file : "<null>"); }

    static UINT WINAPI IntA(LPCSTR section, LPCSTR key, INT fallback, LPCSTR file)
    {
        Record(file);
        return IntHook()->Original<decltype(&GetPrivateProfileIntA)>()(section, key, fallback, file);
    }

    static DWORD WINAPI StringA(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR out, DWORD size,
                                LPCSTR file)
    {
        Record(file);
        return StringHook()->Original<decltype(&GetPrivateProfileStringA)>()(section, key, fallback,
                                                                              out, size, file);
    }

    ImportHook m_int;
    ImportHook m_string;
};
