// Helpers of the configuration-pass tests: files beside the test program (its run folder) and the
// registry's board product. Tests that change the board product run serially: the registry is
// shared by every program of the Wine prefix.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace configpass {

inline std::string ProgramFolder()
{
    char module[520] = {0};
    DWORD length = GetModuleFileNameA(nullptr, module, sizeof(module));
    std::string path(module, length < sizeof(module) ? length : 0);
    return path.substr(0, path.rfind('\\') + 1);
}

inline void WriteBesideProgram(const std::string& name, const std::string& content)
{
    std::string path = ProgramFolder() + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr) {
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }
    // Profile reads are cached by the file's write time: make every rewrite visible.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
}

inline void RemoveBesideProgram(const std::string& name)
{
    DeleteFileA((ProgramFolder() + name).c_str());
}

// How the machine's board product stands in the registry.
enum class BoardValue { Text, Number, NoValue, NoKey };

const char* const kBoardKey = "SYSTEM\\HardwareConfig\\Current";

inline void SetBoardProduct(BoardValue kind, const std::string& text = std::string())
{
    const char* key = kBoardKey;
    if (kind == BoardValue::NoKey) {
        RegDeleteKeyExA(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY, 0);
        return;
    }
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(handle, "BaseBoardProduct");
    if (kind == BoardValue::Text) {
        RegSetValueExA(handle, "BaseBoardProduct", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    } else if (kind == BoardValue::Number) {
        DWORD number = 470;
        RegSetValueExA(handle, "BaseBoardProduct", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                       sizeof(number));
    }
    RegCloseKey(handle);
}

// Keeps the board product value as it stood and puts it back when it goes out of scope.
class SavedBoardProduct {
public:
    SavedBoardProduct()
    {
        HKEY handle = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBoardKey, 0, KEY_READ | KEY_WOW64_32KEY, &handle) != ERROR_SUCCESS)
            return;
        m_keyExisted = true;
        BYTE data[512] = {0};
        DWORD size = sizeof(data);
        if (RegQueryValueExA(handle, "BaseBoardProduct", nullptr, &m_type, data, &size) == ERROR_SUCCESS) {
            m_valueExisted = true;
            m_data.assign(reinterpret_cast<const char*>(data), size);
        }
        RegCloseKey(handle);
    }
    ~SavedBoardProduct()
    {
        if (!m_keyExisted) {
            SetBoardProduct(BoardValue::NoKey);
            return;
        }
        SetBoardProduct(BoardValue::NoValue);
        HKEY handle = nullptr;
        if (m_valueExisted && RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBoardKey, 0, KEY_WRITE | KEY_WOW64_32KEY,
                                            &handle) == ERROR_SUCCESS) {
            RegSetValueExA(handle, "BaseBoardProduct", 0, m_type, reinterpret_cast<const BYTE*>(m_data.data()),
                           static_cast<DWORD>(m_data.size()));
            RegCloseKey(handle);
        }
    }
    SavedBoardProduct(const SavedBoardProduct&) = delete;
    SavedBoardProduct& operator=(const SavedBoardProduct&) = delete;

private:
    bool m_keyExisted = false;
    bool m_valueExisted = false;
    DWORD m_type = REG_NONE;
    std::string m_data;
};

} // namespace configpass
