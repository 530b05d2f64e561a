#include "LogFileHelper.h"

#include <windows.h>
#include <shlobj.h>
#include <share.h>

#include <cstdio>
#include <memory>
#include <new>

namespace LogFileHelper {

namespace {

const char kIniName[] = "nxconfig.ini";
const char kSection[] = "BASE_CONFIG";
const char kDefaultFolder[] = "Nembrix R450 Driver Package";
const char kNoModuleName[] = "Linkwarden";

std::string ModulePath()
{
    char buffer[MAX_PATH + 1] = {};
    // The buffer holds one byte more than handed over, so a cut name still ends with a zero.
    if (GetModuleFileNameA(nullptr, buffer, MAX_PATH) == 0)
        buffer[0] = '\0';
    return buffer;
}

// A folder name below the application-data folder: relative, no drive or stream colon, and no
// empty, "." or ".." component (so it cannot climb out or start at a root).
bool IsPlainRelativeFolder(const std::string& name)
{
    if (name.empty() || name.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(start, end - start);
        if (part.empty() || part.find_first_not_of('.') == std::string::npos)
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

std::string ModuleFolder()
{
    std::string path = ModulePath();
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ModuleFileName()
{
    std::string path = ModulePath();
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

std::string IniPath()
{
    return ModuleFolder() + kIniName;
}

int ReadLogLevel(const std::string& iniPath)
{
    return static_cast<int>(GetPrivateProfileIntA(kSection, "LOG_LV", -1, iniPath.c_str()));
}

std::string LogFolderName(const std::string& iniPath)
{
    char buffer[MAX_PATH] = {};
    GetPrivateProfileStringA(kSection, "LOG_PATH", kDefaultFolder, buffer, sizeof(buffer),
                             iniPath.c_str());
    std::string name = buffer;
    return IsPlainRelativeFolder(name) ? name : std::string(kDefaultFolder);
}

bool ComputeLogPath(const std::string& iniPath, const char* suffix, std::string& path)
{
    std::string moduleName = ModuleFileName();
    std::string fileName = (moduleName.empty() ? std::string(kNoModuleName) : moduleName) + suffix;
    std::string folderName = LogFolderName(iniPath) + "\\";

    char common[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathA(nullptr, common, CSIDL_COMMON_APPDATA, FALSE))
        return false;
    std::string folder = common;
    if (folder.empty() || folder.back() != '\\')
        folder += '\\';
    folder += folderName;
    if (folder.size() > MAX_PATH - 1)
        return false;
    if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    folder += "logs\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    path = folder + fileName;
    return true;
}

void WriteRecord(const std::string& path, const char* format, va_list args)
{
    SYSTEMTIME now;
    GetLocalTime(&now);

    std::unique_ptr<char[]> message(new (std::nothrow) char[kMaxMessage + 1]());
    if (!message)
        return;

    FILE* file = _fsopen(path.c_str(), "a", _SH_DENYWR);
    if (file == nullptr)
        return;

    std::fprintf(file, "[%d] [%d] %02d-%02d %02d:%02d:%02d:%03d : ",
                 static_cast<int>(GetCurrentProcessId()), static_cast<int>(GetCurrentThreadId()),
                 now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    if (format != nullptr) {
        std::vsnprintf(message.get(), kMaxMessage + 1, format, args);
        message[kMaxMessage] = '\0';
    }
    std::fputs(message.get(), file);
    std::fputs("\n", file);
    std::fflush(file);
    std::fclose(file);
}

} // namespace LogFileHelper
