#include "tools/LogFileHelper.h"

#include <windows.h>
#include <aclapi.h>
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

// How long a record tries again to open a log file that is held by someone else. With its turn
// taken, that is another program (a writer of this system would wait for its turn), and a program
// that only looks at the file for a moment costs no record; paid once per hold: while a hold lasts,
// each record tries once. Without a turn, the holder may as well be another writer of this system:
// each refused record tries again this long.
const DWORD kHeldOpenWaitMs = 50;

// How long a writer without a turn (none could be made or opened, or the one there was made by
// another owner) goes on without looking for it again, unless an open is refused first.
const ULONGLONG kTurnLookAgainMs = 1000;

// Who may use a log's turn (0x001F0001: MUTEX_ALL_ACCESS): SYSTEM and Administrators, and the
// account of the process that makes it, whose entry is added at run time (kTurnAccountEntry), so
// that a standard user's program takes turns with its own other writers. No other user or group
// has an entry, so no program of another user can open the turn, let alone hold it. Protected: no
// entry of the folder of named objects is added to it.
const char kTurnSecurity[] = "D:P(A;;0x001F0001;;;SY)(A;;0x001F0001;;;BA)";
const char kTurnAccountEntry[] = "(A;;0x001F0001;;;%s)";

// One log file as the writers of this process see it, whatever the spelling of its path.
struct LogFileState {
    std::string turnName;    // TurnName of the file; set when the entry is made
    UniqueKernelHandle turn; // null while no turn of this system is to be had: records take none
    bool lookForTurn = true; // look for the turn at the next record (never looked for, or an open
                             // was refused without it)
    ULONGLONG turnLookedAt = 0; // when the turn was last looked for
    bool held = false;       // the last open with the turn was refused by another program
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

// A copy of the SID that the process's token gives as its user (TokenUser) or as the default owner
// of what the process makes (TokenOwner); empty when it cannot be read.
std::vector<BYTE> TokenSid(TOKEN_INFORMATION_CLASS kind)
{
    UniqueKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return std::vector<BYTE>();
    DWORD size = 0;
    GetTokenInformation(token.get(), kind, nullptr, 0, &size);
    if (size == 0)
        return std::vector<BYTE>();
    std::vector<BYTE> information(size);
    if (!GetTokenInformation(token.get(), kind, information.data(), size, &size))
        return std::vector<BYTE>();
    PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(information.data())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(information.data())->Owner;
    if (sid == nullptr || !IsValidSid(sid))
        return std::vector<BYTE>();
    std::vector<BYTE> copy(GetLengthSid(sid));
    if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid))
        return std::vector<BYTE>();
    return copy;
}

// Whether a turn was made by this system: its owner is SYSTEM, Administrators, or this process's
// own account (its user, or the default owner its token gives what it makes). A turn of any other
// owner was made first by a program that is none of the system's writers, which could hold it as
// long as it likes: it is not used.
bool MadeBySystem(HANDLE turn, const std::vector<BYTE>& user, const std::vector<BYTE>& defaultOwner)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR read = nullptr;
    if (GetSecurityInfo(turn, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &read) != ERROR_SUCCESS)
        return false;
    UniqueLocalMemory descriptor(read);
    if (owner == nullptr || !IsValidSid(owner))
        return false;
    if (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid))
        return true;
    for (const std::vector<BYTE>* own : {&user, &defaultOwner}) {
        if (!own->empty() && EqualSid(owner, const_cast<BYTE*>(own->data())))
            return true;
    }
    return false;
}

// The turn named `name`: made with kTurnSecurity and this process's account, or opened when a
// writer of this system made it first. Null when it can be neither made nor opened (a name taken
// by an object that shuts this process out or is no mutex; a caller kept from the global
// namespace) or when it was made by another owner.
UniqueKernelHandle MakeTurn(const std::string& name)
{
    const std::vector<BYTE> user = TokenSid(TokenUser);
    const std::vector<BYTE> defaultOwner = TokenSid(TokenOwner);
    std::string security = kTurnSecurity;
    char* userText = nullptr;
    if (!user.empty() && ConvertSidToStringSidA(const_cast<BYTE*>(user.data()), &userText)) {
        UniqueLocalMemory heldText(userText);
        char entry[256] = {};
        if (std::snprintf(entry, sizeof(entry), kTurnAccountEntry, userText) < static_cast<int>(sizeof(entry)))
            security += entry;
    }
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(security.c_str(), SDDL_REVISION_1, &made,
                                                             nullptr))
        return UniqueKernelHandle();
    UniqueLocalMemory descriptor(made);
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), made, FALSE};
    // Reading its owner needs READ_CONTROL.
    const DWORD access = SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL;
    UniqueKernelHandle turn(CreateMutexExA(&attributes, name.c_str(), 0, access));
    if (!turn)
        turn.reset(OpenMutexA(access, FALSE, name.c_str()));
    if (!turn || !MadeBySystem(turn.get(), user, defaultOwner))
        return UniqueKernelHandle();
    return turn;
}

// The log files written by this process, each with its turn, and the spellings of their paths
// that the loggers gave; made once and never destroyed (loggers may be used by threads still
// running at the end). A process writes few files: entries stay for the life of the process.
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

    // The entry of the file that `path` names, made on first use (without its turn, which the
    // first record looks for); null when it cannot be made. A spelling given before is found as
    // given; a new one is expanded once (TurnName), so that every spelling of one file finds one
    // entry.
    LogFileState* StateOf(const std::string& path)
    {
        {
            CritSecLock hold(&m_lock);
            if (LogFileState* known = Spelled(path))
                return known;
        }
        // The expansion reads the disk: outside the lock.
        std::string name = TurnName(path);
        CritSecLock hold(&m_lock);
        if (LogFileState* known = Spelled(path))
            return known;
        LogFileState* state = nullptr;
        for (const std::unique_ptr<LogFileState>& file : m_files) {
            if (file->turnName == name)
                state = file.get();
        }
        try {
            if (state == nullptr) {
                std::unique_ptr<LogFileState> made(new LogFileState());
                made->turnName = std::move(name);
                m_files.push_back(std::move(made));
                state = m_files.back().get();
            }
            m_spellings.push_back(Spelling{path, state});
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        return state;
    }

    CRITICAL_SECTION& Lock() { return m_lock; }

private:
    struct Spelling {
        std::string path; // as the loggers give it
        LogFileState* state;
    };

    LogFileState* Spelled(const std::string& path) const
    {
        for (const Spelling& spelling : m_spellings) {
            if (spelling.path == path)
                return spelling.state;
        }
        return nullptr;
    }

    CRITICAL_SECTION m_lock;  // the lists and each entry's turn, flags and count
    std::vector<std::unique_ptr<LogFileState>> m_files;
    std::vector<Spelling> m_spellings;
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

    // Whether this record holds its turn.
    bool Owned() const { return m_owned; }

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

// `full` (a full path) with the part of it that exists in its long spelling: the whole path when
// the file exists, else its longest existing folder followed by the rest as given (a file or
// folder not made yet has no short name). As given when no part can be expanded. Only parts
// shorter than MAX_PATH are expanded (longer ones are no path the loggers can open).
std::wstring LongSpelling(const std::wstring& full)
{
    size_t end = full.size();
    for (;;) {
        const std::wstring head = full.substr(0, end);
        const DWORD needed = end < MAX_PATH ? GetLongPathNameW(head.c_str(), nullptr, 0) : 0;
        if (needed != 0) {
            std::wstring buffer(needed, L'\0');
            const DWORD length = GetLongPathNameW(head.c_str(), &buffer[0], needed);
            if (length != 0 && length < needed) {
                buffer.resize(length);
                return buffer + full.substr(end);
            }
        }
        // Up to the folder above, never to the drive or share alone.
        const size_t slash = end == 0 ? std::wstring::npos : full.rfind(L'\\', end - 1);
        if (slash == std::wstring::npos || slash <= 2)
            return full;
        end = slash;
    }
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
        full = LongSpelling(full);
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
    HANDLE turnHandle = nullptr;
    bool wasHeld = false;
    bool stalled = false;
    bool look = false;
    if (state != nullptr) {
        CritSecLock hold(&files->Lock());
        turnHandle = state->turn.get();
        wasHeld = state->held;
        stalled = state->turnStalled;
        if (turnHandle == nullptr) {
            const ULONGLONG now = GetTickCount64();
            look = state->lookForTurn || now - state->turnLookedAt >= kTurnLookAgainMs;
            if (look) {
                state->lookForTurn = false;
                state->turnLookedAt = now;
            }
        }
    }
    // A file without its turn is never given up on: the turn is looked for at the first record,
    // after a refused open and after a while. Once found, it is kept (and never closed) for the
    // life of the process.
    if (look) {
        UniqueKernelHandle found = MakeTurn(state->turnName);
        CritSecLock hold(&files->Lock());
        if (!state->turn)
            state->turn = std::move(found);
        turnHandle = state->turn.get();
    }

    // Writers of this system take turns, so none finds the file held by another. A turn that
    // is not given back within the wait (a writer stopped while holding it) is not waited for
    // again until it is taken once more; the record is then tried without it, the file's share
    // mode still keeping records whole.
    LogTurn turn(turnHandle, stalled ? 0 : kTurnWaitMs);
    bool held = false;
    FILE* file = OpenForRecord(path, turn.Owned() && wasHeld ? 0 : kHeldOpenWaitMs, held);

    unsigned long long dropped = 0;
    if (state != nullptr) {
        CritSecLock hold(&files->Lock());
        if (turnHandle != nullptr)
            state->turnStalled = !turn.Owned();
        if (file == nullptr) {
            // Only a record that holds its turn knows that the file is held by another program;
            // without it, a refusal tells nothing of who holds the file.
            if (held && turn.Owned()) {
                state->held = true;
                ++state->dropped;
            }
            if (held && turnHandle == nullptr)
                state->lookForTurn = true;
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
