// The version block of a built program, read the way Windows shows it: the fixed part, the
// language and code page of the translation list, and the texts of that translation.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

class VersionInfo {
public:
    explicit VersionInfo(const std::string& path)
    {
        DWORD handle = 0;
        DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
        if (size == 0)
            return;
        m_block.resize(size);
        if (!GetFileVersionInfoA(path.c_str(), 0, size, m_block.data()))
            m_block.clear();
    }

    bool Read() const { return !m_block.empty(); }

    // "a.b.c.d" of the fixed part's file or product version.
    std::string FileVersion() const { return Fixed(true); }
    std::string ProductVersion() const { return Fixed(false); }

    // The first translation: language and code page, or 0 and 0.
    WORD Language() const { return Translation(0); }
    WORD CodePage() const { return Translation(1); }

    // A text of the first translation's string table; "<missing>" when it has none.
    std::string Text(const char* name) const
    {
        char query[128];
        std::snprintf(query, sizeof(query), "\\StringFileInfo\\%04x%04x\\%s", Language(), CodePage(), name);
        char* value = nullptr;
        UINT length = 0;
        if (m_block.empty() || !VerQueryValueA(m_block.data(), query, reinterpret_cast<void**>(&value), &length) ||
            value == nullptr)
            return "<missing>";
        return std::string(value);
    }

private:
    std::string Fixed(bool file) const
    {
        VS_FIXEDFILEINFO* info = nullptr;
        UINT length = 0;
        if (m_block.empty() || !VerQueryValueA(m_block.data(), "\\", reinterpret_cast<void**>(&info), &length) ||
            info == nullptr)
            return "<missing>";
        const DWORD ms = file ? info->dwFileVersionMS : info->dwProductVersionMS;
        const DWORD ls = file ? info->dwFileVersionLS : info->dwProductVersionLS;
        return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." +
               std::to_string(HIWORD(ls)) + "." + std::to_string(LOWORD(ls));
    }

    WORD Translation(int part) const
    {
        WORD* pairs = nullptr;
        UINT length = 0;
        if (m_block.empty() ||
            !VerQueryValueA(m_block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&pairs), &length) ||
            pairs == nullptr || length < 2 * sizeof(WORD))
            return 0;
        return pairs[part];
    }

    std::vector<char> m_block;
};
