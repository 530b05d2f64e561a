// Reads a file's version block the way a file-properties reader does: the fixed part, the first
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
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
        if (size == 0)
            return;
        m_block.resize(size);
        if (!GetFileVersionInfoA(path.c_str(), 0, size, m_block.data()))
            m_block.clear();
    }

    bool Loaded() const { return !m_block.empty(); }

    const VS_FIXEDFILEINFO* Fixed() const
    {
        return static_cast<const VS_FIXEDFILEINFO*>(Query("\\"));
    }

    // "a.b.c.d" of the fixed part's file or product version; "<missing>" without a fixed part.
    std::string FileVersion() const { return Dotted(true); }
    std::string ProductVersion() const { return Dotted(false); }

    // The first language/code-page pair of the translation list (language in the low word), or
    // 0xFFFFFFFF.
    DWORD Translation() const
    {
        const WORD* pair = static_cast<const WORD*>(Query("\\VarFileInfo\\Translation"));
        return pair ? MAKELONG(pair[0], pair[1]) : 0xFFFFFFFFu;
    }

    // A text of the first translation's string table (of "000004B0" when there is no translation
    // list); "<missing>" when the table has no such value.
    std::string String(const std::string& name) const
    {
        DWORD translation = Translation();
        if (translation == 0xFFFFFFFFu)
            translation = MAKELONG(0x0000, 0x04B0);
        char table[16];
        std::snprintf(table, sizeof(table), "%04X%04X", LOWORD(translation), HIWORD(translation));
        const void* value = Query(std::string("\\StringFileInfo\\") + table + "\\" + name);
        return value ? static_cast<const char*>(value) : "<missing>";
    }

private:
    const void* Query(const std::string& sub) const
    {
        if (m_block.empty())
            return nullptr;
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueA(m_block.data(), sub.c_str(), &value, &length) || length == 0)
            return nullptr;
        return value;
    }

    std::string Dotted(bool file) const
    {
        const VS_FIXEDFILEINFO* info = Fixed();
        if (info == nullptr)
            return "<missing>";
        const DWORD ms = file ? info->dwFileVersionMS : info->dwProductVersionMS;
        const DWORD ls = file ? info->dwFileVersionLS : info->dwProductVersionLS;
        return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." + std::to_string(HIWORD(ls)) +
               "." + std::to_string(LOWORD(ls));
    }

    std::vector<char> m_block;
};
