/*
 * Gives the parameter commands the program's folder and the key=value pairs of INI sections.
 * ReadSectionPairs reads a section through CIniFile::ReadSectionEntries, capped at kSectionLimit,
 * and splits each entry with SplitKeyValue. Entries without "=" are left out, and a cut last entry
 * is only logged.
 */
#include "hostsync/core/env/CGlobalFunc.h"

#include <windows.h>

#include "hostsync/core/env/CIniFile.h"
#include "tools/IGlobalTools.h"
#include "tools/UniqueHandle.h"

#include "hostsync/core/common/FileNameRules.h"

void CGlobalFunc::GetRunDir(std::string& out)
{
    char path[MAX_PATH] = {0};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    // A length equal to the buffer size means the path was cut, so out is left unchanged rather
    // than given a wrong folder.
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
    // Both sides are lower-cased: "Mode=ON" gives key "mode" and value "on".
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    // The split is at the first "=", so "a=b=c" gives key "a" and value "b=c".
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
    const CIniFile::SectionEntries read = CIniFile::ReadSectionEntries(section, path, bufferSize, kSectionLimit);
    for (const std::string& text : read.entries) {
        std::string key;
        std::string value;
        if (SplitKeyValue(text.c_str(), key, value))
            pairs.emplace_back(std::move(key), std::move(value));
    }
    if (read.cut) {
        // Its last entry came back cut: a cut value never goes into a command.
        const std::string name = read.dropped.substr(0, read.dropped.find('=')).substr(0, 64);
        const auto log = AcquireToolObject<UniqueToolObject<IGlobalTools::ILog>>(IID_ILog);
        // Without a log object the cut entry is dropped silently.
        if (log)
            log->WriteLog(0, "[Fail]ReadSectionPairs section [%s] of %s larger than %lu bytes, cut entry %s dropped.",
                          section, path.c_str(), static_cast<unsigned long>(kSectionLimit), name.c_str());
    }
    return pairs;
}
