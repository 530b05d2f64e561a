#include "tools/LogFileHelper.h"

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>
#include <share.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "tools/CachedSettings.h"
#include "tools/CritSecLock.h"
#include "tools/UniqueHandle.h"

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

// How long a record waits for its turn at a log file that other writers of this system are
// writing (threads of this process, other processes, programs of other sessions): each of them
// holds the turn only for the open, write and close of one record, so only a machine far busier
// than usual makes the wait last.
const DWORD kTurnWaitMs = 10000;

// How long a record that has its turn tries again to open a log file that another program (no
// writer of this system, which would wait for its turn) holds: a program that only looks at the
// file for a moment costs no record. Paid once per hold: while a hold lasts, each record tries
// once.
const DWORD kHeldOpenWaitMs = 50;

// Everyone may wait for and give back a turn, whoever made it first (the service, or a program of
// another user's session).
const char kTurnSecurity[] = "D:(A;;0x00100001;;;WD)(A;;GA;;;SY)(A;;GA;;;BA)";

// One log file as the writers of this process see it.
struct LogFileState {
    std::string path;        // as the loggers give it
    UniqueKernelHandle turn; // null when no named mutex could be made: then records take no turn
    bool held = false;       // the last open was refused by another program
    bool turnStalled = false; // the last wait for the turn ran out: the next records do not wait
    unsigned long long dropped = 0; // records dropped while held, not yet told in the log
};

std::wstring WidenAnsi(const std::string& text)
{
    if (text.empty() || text.size() > 32767)
        return std::wstring();
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

UniqueKernelHandle MakeTurn(const std::string& path)
{
    const std::string name = TurnName(path);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), nullptr, FALSE};
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA(kTurnSecurity, SDDL_REVISION_1,
                                                             &descriptor, nullptr))
        attributes.lpSecurityDescriptor = descriptor;
    UniqueKernelHandle turn(
        CreateMutexExA(&attributes, name.c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE));
    if (!turn)
        turn.reset(OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str()));
    if (descriptor != nullptr)
        LocalFree(descriptor);
    return turn;
}

// The log files written by this process, each with its turn; made once and never destroyed
// (loggers may be used by threads still running at the end). A process writes few files: an
// entry stays for the life of the process.
class LogFiles {
public:
    LogFiles() { InitializeCriticalSection(&m_lock); }
    LogFiles(const LogFiles&) = delete;
    LogFiles& operator=(const LogFiles&) = delete;

    static LogFiles* Instance()
    {
        static LogFiles* const files = new (std::nothrow) LogFiles();
        return files;
    }

    // The entry of `path`, made (with its turn) on first use; null when it cannot be made.
    LogFileState* StateOf(const std::string& path)
    {
        {
            CritSecLock hold(&m_lock);
            for (const std::unique_ptr<LogFileState>& file : m_files) {
                if (file->path == path)
                    return file.get();
            }
        }
        // The turn is made outside the lock; should two threads make one at once, the second
        // entry is dropped.
        std::unique_ptr<LogFileState> made(new (std::nothrow) LogFileState());
        if (!made)
            return nullptr;
        made->path = path;
        made->turn = MakeTurn(path);
        CritSecLock hold(&m_lock);
        for (const std::unique_ptr<LogFileState>& file : m_files) {
            if (file->path == path)
                return file.get();
        }
        m_files.push_back(std::move(made));
        return m_files.back().get();
    }

    CRITICAL_SECTION& Lock() { return m_lock; }

private:
    CRITICAL_SECTION m_lock;  // the list and each entry's flags and count
    std::vector<std::unique_ptr<LogFileState>> m_files;
};

// The turn at one log file for the life of a scope: waited for (an abandoned turn, left by a
// writer that ended while holding it, is taken as well) and given back.
class LogTurn {
public:
    LogTurn(HANDLE turn, DWORD waitMs) : m_turn(turn), m_owned(false)
    {
        if (m_turn == nullptr)
            return;
        const DWORD result = WaitForSingleObject(m_turn, waitMs);
        m_owned = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    }
    ~LogTurn()
    {
        if (m_owned)
            ReleaseMutex(m_turn);
    }
    LogTurn(const LogTurn&) = delete;
    LogTurn& operator=(const LogTurn&) = delete;

    // False when there is a turn and its wait ran out.
    bool Taken() const { return m_turn == nullptr || m_owned; }

private:
    HANDLE m_turn;
    bool m_owned;
};

bool IsHeldError(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Opens the log file for one record, for appending in text mode, shared for reading only. An
// open refused because another program holds the file is tried again until `retryMs` have passed
// (0: tried once); any other failure gives up at once. `held` tells whether the last failure was
// such a refusal.
FILE* OpenForRecord(const std::string& path, DWORD retryMs, bool& held)
{
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        FILE* file = _fsopen(path.c_str(), "a", _SH_DENYWR);
        if (file != nullptr) {
            held = false;
            return file;
        }
        // The runtime keeps the system's error of the failed open.
        held = IsHeldError(static_cast<DWORD>(_doserrno));
        if (!held || retryMs == 0 || GetTickCount64() - start >= retryMs)
            return nullptr;
        Sleep(1);
    }
}

void WriteHeader(FILE* file, const SYSTEMTIME& time)
{
    std::fprintf(file, "[%d] [%d] %02d-%02d %02d:%02d:%02d:%03d : ",
                 static_cast<int>(GetCurrentProcessId()), static_cast<int>(GetCurrentThreadId()),
                 time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond,
                 time.wMilliseconds);
}

} // namespace

std::string TurnName(const std::string& path)
{
    std::wstring full = WidenAnsi(path);
    if (!full.empty()) {
        const DWORD needed = GetFullPathNameW(full.c_str(), 0, nullptr, nullptr);
        if (needed != 0) {
            std::wstring buffer(needed, L'\0');
            const DWORD length = GetFullPathNameW(full.c_str(), needed, &buffer[0], nullptr);
            if (length != 0 && length < needed) {
                buffer.resize(length);
                full.swap(buffer);
            }
        }
        CharUpperBuffW(&full[0], static_cast<DWORD>(full.size()));
    }
    unsigned long long hash = 14695981039346656037ULL;
    for (wchar_t unit : full) {
        hash ^= static_cast<unsigned long long>(static_cast<unsigned short>(unit));
        hash *= 1099511628211ULL;
    }
    char name[64] = {};
    std::snprintf(name, sizeof(name), "Global\\HostsyncLogTurn_%016llX", hash);
    return name;
}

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
    // No file yet (no path could be computed): nothing to open.
    if (path.empty())
        return;

    SYSTEMTIME now;
    GetLocalTime(&now);

    std::unique_ptr<char[]> message(new (std::nothrow) char[kMaxMessage + 1]());
    if (!message)
        return;
    if (format != nullptr) {
        std::vsnprintf(message.get(), kMaxMessage + 1, format, args);
        message[kMaxMessage] = '\0';
    }

    LogFiles* files = LogFiles::Instance();
    LogFileState* state = files != nullptr ? files->StateOf(path) : nullptr;
    bool wasHeld = false;
    bool stalled = false;
    if (state != nullptr) {
        CritSecLock hold(&files->Lock());
        wasHeld = state->held;
        stalled = state->turnStalled;
    }

    // Writers of this system take turns, so none finds the file held by another. A turn that
    // is not given back within the wait (a writer stopped while holding it) is not waited for
    // again until it is taken once more; the record is then tried without it, the file's share
    // mode still keeping records whole.
    LogTurn turn(state != nullptr ? state->turn.get() : nullptr, stalled ? 0 : kTurnWaitMs);
    bool held = false;
    FILE* file = OpenForRecord(path, wasHeld ? 0 : kHeldOpenWaitMs, held);

    unsigned long long dropped = 0;
    if (state != nullptr) {
        CritSecLock hold(&files->Lock());
        state->turnStalled = !turn.Taken();
        if (file == nullptr) {
            if (held) {
                state->held = true;
                ++state->dropped;
            }
        } else {
            state->held = false;
            dropped = state->dropped;
            state->dropped = 0;
        }
    }
    if (file == nullptr)
        return;

    if (dropped != 0) {
        WriteHeader(file, now);
        std::fprintf(file, "%llu records dropped while another program held the log file\n",
                     dropped);
    }
    WriteHeader(file, now);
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
