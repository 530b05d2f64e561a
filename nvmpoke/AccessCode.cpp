#include "nvmpoke/AccessCode.h"

#include "tools/LogFileHelper.h"
#include "tools/UniqueHandle.h"

#include <cstring>
#include <vector>

namespace accesscode {

const char kSection[] = "RTN_CONFIG";
const char kKey[] = "ACCESS_CODE";
const char kDefault[] = "739146";

namespace {

const size_t kDigits = 6;

// Whether the section holds the key at all (in any letter case, as the profile functions match).
bool HasSetting(const std::string& iniPath)
{
    std::vector<char> keys(32768, '\0');
    DWORD length = GetPrivateProfileStringA(kSection, nullptr, "", keys.data(),
                                            static_cast<DWORD>(keys.size()), iniPath.c_str());
    for (const char* key = keys.data(); key < keys.data() + length && *key != '\0';
         key += std::strlen(key) + 1) {
        if (_stricmp(key, kKey) == 0)
            return true;
    }
    return false;
}

// ERROR_SUCCESS when the file can be opened for reading or is not there at all
// (ERROR_FILE_NOT_FOUND); else the error that kept it closed. The profile functions read a file
// they cannot open as an empty one, which must not count as an absent setting.
DWORD OpenError(const std::string& iniPath)
{
    UniqueFileHandle file(CreateFileA(iniPath.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
    }
    file.reset();
    return ERROR_SUCCESS;
}

bool IsSixDigits(const std::string& code)
{
    if (code.size() != kDigits)
        return false;
    for (char c : code) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

Result Read()
{
    Result result;
    result.iniPath = LogFileHelper::IniPath();
    if (result.iniPath.empty()) {
        result.outcome = Outcome::NoFolder;
        return result;
    }
    result.error = OpenError(result.iniPath);
    if (result.error != ERROR_SUCCESS) {
        result.outcome = Outcome::Unreadable;
        return result;
    }
    if (!HasSetting(result.iniPath)) {
        result.code = kDefault;
        result.outcome = Outcome::Found;
        return result;
    }
    char value[64] = {};
    GetPrivateProfileStringA(kSection, kKey, "", value, sizeof(value), result.iniPath.c_str());
    result.code = value;
    result.outcome = IsSixDigits(result.code) ? Outcome::Found : Outcome::Malformed;
    return result;
}

} // namespace accesscode
