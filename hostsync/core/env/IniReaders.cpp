#include "hostsync/core/env/IniReaders.h"

#include <windows.h>

#include <cstring>
#include <vector>

bool ReadIniValue(const char* section, const char* key, const char* defaultText, const char* iniPath,
                  size_t maxChars, std::string& value)
{
    // One byte more than the longest value that counts, so that a value that does not fit is told
    // from one that just fits: a value cut by the buffer comes back with the buffer's size less one.
    std::vector<char> buffer(maxChars + 2, '\0');
    const DWORD length = GetPrivateProfileStringA(section, key, defaultText, buffer.data(),
                                                  static_cast<DWORD>(buffer.size()), iniPath);
    const bool fits = length <= maxChars;
    value.assign(buffer.data(), fits ? length : maxChars);
    return fits;
}

namespace {

// At most size - 1 characters of the value and a terminating zero.
int ReadSectionString(const char* section, const char* key, char* out, int size, const char* iniPath)
{
    if (out == nullptr || size <= 0)
        return 1;
    std::string value;
    ReadIniValue(section, key, "", iniPath, static_cast<size_t>(size) - 1, value);
    memcpy(out, value.c_str(), value.size() + 1);
    return 1;
}

} // namespace

int GetOemConfigString(const char* key, char* out, int size, const char* iniPath)
{
    return ReadSectionString("OEM_CONFIG", key, out, size, iniPath);
}

int GetParameterString(const char* key, char* out, int size, const char* iniPath)
{
    return ReadSectionString("Parameter", key, out, size, iniPath);
}

int GetTable0String(const char* key, char* out, int size, const char* iniPath)
{
    return ReadSectionString("Table0", key, out, size, iniPath);
}

int GetTable1String(const char* key, char* out, int size, const char* iniPath)
{
    return ReadSectionString("Table1", key, out, size, iniPath);
}
