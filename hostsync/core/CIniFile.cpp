#include "CIniFile.h"

#include <windows.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "IGlobalTools.h"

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
    char buffer[260] = {0};
    DWORD length = GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer, sizeof(buffer),
                                            m_strFilePath.c_str());
    if (length >= sizeof(buffer))
        length = sizeof(buffer) - 1;
    out.assign(buffer, length);
    return static_cast<int>(length);
}

int CIniFile::GetSectionMap(const char* section, std::map<std::string, std::string>& out)
{
    out.clear();

    std::vector<char> buffer(kSectionBufferSize);
    DWORD length = 0;
    bool cut = false;
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), '\0');
        length = GetPrivateProfileSectionA(section, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           m_strFilePath.c_str());
        // A section that does not fit comes back cut, with the buffer size less two.
        cut = (length + 2 >= buffer.size());
        if (!cut || buffer.size() >= kSectionBufferLimit)
            break;
        buffer.resize(buffer.size() * 2);
    }
    if (length == 0)
        return 0;
    if (length > buffer.size() - 2)
        length = static_cast<DWORD>(buffer.size() - 2);

    IGlobalTools::ILogEx* log = GetLogInstance();
    const char* end = buffer.data() + length;
    const char* entry = buffer.data();
    while (entry < end && *entry != '\0') {
        std::string text(entry, strnlen(entry, static_cast<size_t>(end - entry)));
        const char* next = entry + text.size() + 1;
        if (cut && next >= end) {
            // The last entry of a section that still did not fit is incomplete: never use it.
            log->WriteLog(0, "[Error][CIniFile::GetSectionMap] section [%s] too large, cut entry dropped: %s",
                          section, text.c_str());
            break;
        }
        entry = next;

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
    return 1;
}
