// Section readers of INI files: key of one fixed section, empty text by default. Each returns 1.
#pragma once

int GetOemConfigString(const char* key, char* out, int size, const char* iniPath);
int GetParameterString(const char* key, char* out, int size, const char* iniPath);
int GetTable0String(const char* key, char* out, int size, const char* iniPath);
int GetTable1String(const char* key, char* out, int size, const char* iniPath);
