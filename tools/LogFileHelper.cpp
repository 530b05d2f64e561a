#include "tools/LogFileHelper.h"

#include <windows.h>
#include <shlobj.h>
#include <share.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "tools/CachedSettings.h"
#include "tools/CritSecLock.h"

namespace LogFileHelper {

namespace {

const char kIniName[] = "nxconfig.ini";
const char kSection[] = "BASE_CONFIG";
const char kDefaultFolder[] = "Nembrix R450 Driver Package";
const char kNoModuleName[] = "Linkwarden";

// The program's module file name read whole into `capacity` bytes (so at most `capacity` - 1
// characters); "" when it cannot be read or does not fit. A name cut at the buffer's end fills the
// whole buffer and could name an ancestor folder, so it is never used.
std::string ModulePath(DWORD capacity = MAX_PATH)
{
    std::string buffer(capacity, '\0');
    DWORD length = GetModuleFileNameA(nullptr, &buffer[0], capacity);
    buffer.resize(length == 0 || length >= capacity ? 0 : length);
    return buffer;
}

std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Stands in for a program's logger while the factory yields none.
class CDroppingLog : public IGlobalTools::ILogEx {
public:
    void SetLogFile(const char*) override {}
    int WriteLog(int level, const char*, ...) override { return level; }
    void Release() override {}
};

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

// How long a record waits for another writer (another logger object or another process) that
// holds the log file open: each record holds it only while it is written.
const DWORD kSharedOpenWaitMs = 50;

// Opens the log file for one record, for appending in text mode, shared for reading only. An
// open refused because another writer holds the file is tried again until kSharedOpenWaitMs have
// passed; any other failure gives up at once.
FILE* OpenForRecord(const std::string& path)
{
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        FILE* file = _fsopen(path.c_str(), "a", _SH_DENYWR);
        if (file != nullptr)
            return file;
        // The runtime keeps the system's error of the failed open.
        const DWORD error = static_cast<DWORD>(_doserrno);
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)
            return nullptr;
        if (GetTickCount64() - start >= kSharedOpenWaitMs)
            return nullptr;
        Sleep(1);
    }
}

} // namespace

std::string ModuleFolder()
{
    return FolderOf(ModulePath());
}

std::string ModuleFileName()
{
    std::string path = ModulePath();
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

std::string IniPath()
{
    // Never the bare name: the profile functions would look for it in the Windows folder.
    const std::string folder = ModuleFolder();
    return folder.empty() ? std::string() : folder + kIniName;
}

int ReadLogLevel(const std::string& iniPath)
{
    if (iniPath.empty())
        return -1;
    return CachedSettings::ReadInt(iniPath, kSection, "LOG_LV", -1);
}

std::string LogFolderName(const std::string& iniPath)
{
    std::string name =
        CachedSettings::ReadString(iniPath, kSection, "LOG_PATH", kDefaultFolder, MAX_PATH);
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

    FILE* file = OpenForRecord(path);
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

int WriteLevelled(CRITICAL_SECTION& lock, const std::string& iniPath, std::string& logPath,
                  const char* suffix, const bool* pathSet, int level, const char* format,
                  va_list args)
{
    if (ReadLogLevel(iniPath) < level)
        return level;

    CritSecLock hold(&lock);
    if (pathSet == nullptr || !*pathSet)
        ComputeLogPath(iniPath, suffix, logPath);
    WriteRecord(logPath, format, args);
    return level;
}

IGlobalTools::ILogEx* DroppingLog()
{
    static CDroppingLog dropping;
    return &dropping;
}

IGlobalTools::ILogEx* ProgramLog(IGlobalTools::ILogEx*& slot, const char* fileName)
{
    if (slot != nullptr)
        return slot;

    // The program's folder from its module path read whole into 520 bytes. A path cut at the
    // buffer's end could name an ancestor folder: then no log file is written at all.
    IGlobalTools::ILogEx* dropping = DroppingLog();
    char module[520] = {};
    DWORD length = GetModuleFileNameA(nullptr, module, sizeof(module));
    const std::string folder =
        length == 0 || length >= sizeof(module) ? std::string() : FolderOf(std::string(module, length));
    if (folder.empty())
        return dropping;
    const std::string path = folder + fileName;
    void* object = nullptr;
    if (GetToolObject(IID_ILogEx, &object) != 1)
        return dropping;
    slot = static_cast<IGlobalTools::ILogEx*>(object);
    slot->SetLogFile(path.c_str());
    return slot;
}

} // namespace LogFileHelper
