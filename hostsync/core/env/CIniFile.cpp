#include "hostsync/core/env/CIniFile.h"

#include <windows.h>

#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "tools/IGlobalTools.h"
#include "hostsync/core/env/IniReaders.h"

namespace {

const DWORD kSectionBufferSize = 65536;
// A section is read again with a doubled buffer while it does not fit, up to this size.
const DWORD kSectionBufferLimit = 64u * 1024u * 1024u;

} // namespace

CIniFile::CIniFile() = default;

CIniFile::CIniFile(const char* path) : m_strFilePath(path != nullptr ? path : "") {}

CIniFile::~CIniFile() = default;

void CIniFile::SetFilePath(std::string path)
{
    m_strFilePath = path;
}

int CIniFile::GetValue(std::string section, std::string key, std::string& out)
{
    ReadIniValue(section.c_str(), key.c_str(), "", m_strFilePath.c_str(), kMaxGetValueChars, out);
    return static_cast<int>(out.size());
}

CIniFile::SectionEntries CIniFile::ReadSectionEntries(const char* section, const std::string& path,
                                                      unsigned long firstSize, unsigned long limit)
{
    SectionEntries result;
    if (limit < firstSize)
        limit = firstSize;
    std::vector<char> buffer;
    DWORD length = 0;
    try {
        buffer.resize(firstSize < 2 ? 2 : firstSize);
        for (;;) {
            std::fill(buffer.begin(), buffer.end(), '\0');
            length = GetPrivateProfileSectionA(section, buffer.data(), static_cast<DWORD>(buffer.size()), path.c_str());
            // A section that does not fit comes back cut, with the buffer size less two.
            result.cut = (length + 2 >= buffer.size());
            if (!result.cut || buffer.size() >= limit)
                break;
            const size_t grown = buffer.size() * 2 < limit ? buffer.size() * 2 : limit;
            std::vector<char> larger(grown);
            buffer.swap(larger);
        }
    } catch (const std::bad_alloc&) {
        // No larger buffer to be had: what the last read gave stands, cut or not.
        if (buffer.empty())
            return SectionEntries();
    }
    if (length > buffer.size() - 2)
        length = static_cast<DWORD>(buffer.size() - 2);

    const char* end = buffer.data() + length;
    const char* entry = buffer.data();
    while (entry < end && *entry != '\0') {
        std::string text(entry, strnlen(entry, static_cast<size_t>(end - entry)));
        const char* next = entry + text.size() + 1;
        if (result.cut && next >= end) {
            // The last entry of a section that still did not fit is incomplete.
            result.dropped = text;
            break;
        }
        result.entries.push_back(text);
        entry = next;
    }
    return result;
}

int CIniFile::GetSectionMap(const char* section, std::map<std::string, std::string>& out)
{
    out.clear();

    const SectionEntries read = ReadSectionEntries(section, m_strFilePath, kSectionBufferSize, kSectionBufferLimit);
    if (read.entries.empty() && !read.cut)
        return 0;

    IGlobalTools::ILogEx* log = GetLogInstance();
    for (const std::string& text : read.entries) {
        std::string::size_type equals = text.rfind('=');
        if (equals == std::string::npos)
            continue;
        std::string key = text.substr(0, equals);
        std::string value = text.substr(equals + 1);
        if (key.empty() || value.empty())
            continue;
        if (key.size() > kMaxKeyLength || value.size() > kMaxValueLength) {
            log->WriteLog(0, "[Error][CIniFile::GetSectionMap] section [%s] entry too long, skipped: %s",
                          section, text.c_str());
            continue;
        }
        out.insert(std::make_pair(key, value));   // a key already there keeps its first value
    }
    if (read.cut) {
        // The last entry of a section that still did not fit is incomplete: it was never used.
        log->WriteLog(0, "[Error][CIniFile::GetSectionMap] section [%s] too large, cut entry dropped: %s", section,
                      read.dropped.c_str());
    }
    return 1;
}
