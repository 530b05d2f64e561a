#include "CGlobalFunc.h"

#include <windows.h>

#include <memory>
#include <new>

#include "FileNameRules.h"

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

bool CGlobalFunc::IsPlainFileName(const std::string& name)
{
    return FileNameRules::IsPlainFileName(name);
}

std::vector<std::pair<std::string, std::string>> CGlobalFunc::ReadSectionPairs(const char* section,
                                                                            const std::string& path,
                                                                            unsigned long bufferSize)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[bufferSize]);
    if (!buffer)
        return pairs;
    DWORD length = GetPrivateProfileSectionA(section, buffer.get(), bufferSize, path.c_str());
    const char* entry = buffer.get();
    const char* end = buffer.get() + length;
    while (entry < end && *entry != '\0') {
        std::string text(entry);
        entry += text.size() + 1;
        std::string key;
        std::string value;
        if (SplitKeyValue(text.c_str(), key, value))
            pairs.emplace_back(std::move(key), std::move(value));
    }
    return pairs;
}
