// Reads a file's version block the way a file-properties reader does.
#pragma once

#include <windows.h>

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

    // A text of the string block "000004B0"; "<missing>" when the block has no such value.
    std::string String(const std::string& name) const
    {
        const void* value = Query("\\StringFileInfo\\000004B0\\" + name);
        return value ? static_cast<const char*>(value) : "<missing>";
    }

    // The first language/code-page pair of the translation list, or 0xFFFFFFFF.
    DWORD Translation() const
    {
        const WORD* pair = static_cast<const WORD*>(Query("\\VarFileInfo\\Translation"));
        return pair ? MAKELONG(pair[0], pair[1]) : 0xFFFFFFFFu;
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

    std::vector<char> m_block;
};
