// Readers of INI values: one value reader with the longest value as its parameter, and the section
// readers built on it (key of one fixed section, empty text by default; each returns 1).
#pragma once

#include <cstddef>
#include <string>

// Reads key of section of the file iniPath with the profile function (defaultText for a missing
// file, section or key) into value, at most maxChars characters of it. A value longer than maxChars
// gives false and its first maxChars characters in value: a caller that must not use a cut value
// refuses it. True otherwise.
bool ReadIniValue(const char* section, const char* key, const char* defaultText, const char* iniPath,
                  size_t maxChars, std::string& value);

int GetOemConfigString(const char* key, char* out, int size, const char* iniPath);
int GetParameterString(const char* key, char* out, int size, const char* iniPath);
int GetTable0String(const char* key, char* out, int size, const char* iniPath);
int GetTable1String(const char* key, char* out, int size, const char* iniPath);
