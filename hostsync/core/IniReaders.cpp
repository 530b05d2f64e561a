/*
 * Reads one key's text from a fixed section of an INI file through GetPrivateProfileStringA, with
 * empty text as the default. Each public reader names only its section and hands everything else
 * to the shared helper.
 */
#include "IniReaders.h"

#include <windows.h>

namespace {

int ReadSectionString(const char* section, const char* key, char* out, int size, const char* iniPath)
{
    // A null buffer or a size of zero or less skips the read, but the result is still 1, so the
    // return value never tells a read from a skip.
    if (out == nullptr || size <= 0)
        return 1;
    out[0] = '\0';
    // When the key or the file is missing, the empty default is copied instead. The system call
    // cuts the text to size-1 characters and terminates it.
    GetPrivateProfileStringA(section, key, "", out, static_cast<DWORD>(size), iniPath);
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
