#include "CGlobalFunc.h"

#include <windows.h>

void CGlobalFunc::GetRunDir(std::string& out)
{
    char path[MAX_PATH] = {0};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    if (length == 0 || length >= sizeof(path))
        return;
    std::string text(path, length);
    size_t slash = text.rfind('\\');
    if (slash == std::string::npos)
        return;
    out = text.substr(0, slash + 1);
}

bool CGlobalFunc::SplitKeyValue(const char* entry, std::string& key, std::string& value)
{
    if (entry == nullptr)
        return false;
    std::string text(entry);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    size_t equals = text.find('=');
    if (equals == std::string::npos)
        return false;
    key = text.substr(0, equals);
    value = text.substr(equals + 1);
    return true;
}
