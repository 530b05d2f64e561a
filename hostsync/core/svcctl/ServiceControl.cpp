#include "hostsync/core/svcctl/ServiceControl.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/IGlobalTools.h"
#include "tools/UniqueHandle.h"

namespace {

const DWORD kStopTimeout = 30000;
// SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS
const DWORD kStopAccess = 0x2C;
// SERVICE_STOP | SERVICE_QUERY_STATUS
const DWORD kDependentAccess = 0x24;

struct HeapFreer {
    void operator()(void* block) const { HeapFree(GetProcessHeap(), 0, block); }
};

// Copies at most 519 characters of text into a record field.
void CopyField(char (&field)[520], const char* text)
{
    memset(field, 0, sizeof(field));
    if (text != nullptr)
        strncpy(field, text, sizeof(field) - 1);
}

// The record's display name for a configuration change: an empty one leaves the service's own.
const char* DisplayNameOrKeep(const ServiceRecord& record)
{
    return record.displayName[0] != '\0' ? record.displayName : nullptr;
}

IGlobalTools::ILogEx* Log()
{
    return GetLogInstance();
}

// The text with its %variables% replaced by their values in this process's environment; unchanged
// when it cannot be expanded.
std::string ExpandVariables(const std::string& text);

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The text without the blanks and tabs before and after it.
std::string WithoutOuterBlanks(const std::string& text)
{
    const char* const blanks = " \t";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The text without the blanks and tabs after it.
std::string WithoutTrailingBlanks(const std::string& text)
{
    const size_t last = text.find_last_not_of(" \t");
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

// Whether the text starts with a %variable%: a name of at least one character, without a path
// separator or a quote, between two percent signs.
bool StartsWithVariable(const std::string& text)
{
    if (text.empty() || text.front() != '%')
        return false;
    const size_t close = text.find_first_of("%\\/\"", 1);
    return close != std::string::npos && close > 1 && text[close] == '%';
}

// Whether a program's path starts where the service manager finds it whatever its working folder:
// at a drive's root ("X:\"), at a network share ("\\server\share") or at a %variable% (which the
// service manager expands when it starts the service).
bool IsFullPath(const std::string& path)
{
    if (StartsWithVariable(path))
        return true;
    if (path.size() >= 3 && isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        (path[2] == '\\' || path[2] == '/'))
        return true;
    return path.size() >= 3 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\' && path[2] != '/';
}

// Why the service manager could never start a command line as it stands (blanks after it taken
// off; blanks before it are part of its program).
enum class LineFault { None, Empty, OpenQuote, NotFullPath };

LineFault FaultOf(const std::string& line)
{
    if (line.empty())
        return LineFault::Empty;
    if (std::count(line.begin(), line.end(), '"') % 2 != 0)
        return LineFault::OpenQuote;
    const std::string program = line.front() == '"' ? line.substr(1, line.find('"', 1) - 1) : line;
    return IsFullPath(program) ? LineFault::None : LineFault::NotFullPath;
}

// Whether a command line (FaultOf) names a program the service manager can start once it is there;
// a level-0 line says why not.
bool LineCanStart(const char* serviceName, const std::string& line)
{
    switch (FaultOf(line)) {
    case LineFault::None:
        return true;
    case LineFault::Empty:
        Log()->WriteLog(0, "The program path of service '%s' is empty.", serviceName);
        break;
    case LineFault::OpenQuote:
        Log()->WriteLog(0, "The program path of service '%s' has a quote that is not closed: %s .", serviceName,
                        line.c_str());
        break;
    case LineFault::NotFullPath:
        Log()->WriteLog(0, "The program path of service '%s' is not a full path: %s .", serviceName, line.c_str());
        break;
    }
    return false;
}

// Whether the path, its %variables% expanded, names an existing file (not a folder).
bool NamesFile(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(ExpandVariables(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Whether the last name of a path has an extension.
bool HasExtension(const std::string& path)
{
    const size_t name = path.find_last_of("\\/");
    return path.find('.', name == std::string::npos ? 0 : name + 1) != std::string::npos;
}

// Whether the name, its %variables% expanded, is a file the system would start: the name itself, or
// the name with ".exe" added when its last name has no extension. The file found, or empty.
std::string StartableFile(const std::string& name)
{
    if (NamesFile(name))
        return ExpandVariables(name);
    if (!HasExtension(name) && NamesFile(name + ".exe"))
        return ExpandVariables(name + ".exe");
    return std::string();
}

// The ends of the starts of an unquoted command line that the system takes for its program, from
// the shortest on: before each blank or tab that follows another character, and at the end.
std::vector<size_t> StartEnds(const std::string& text)
{
    std::vector<size_t> ends;
    for (size_t end = 1; end <= text.size(); ++end) {
        if ((end == text.size() || IsBlank(text[end])) && !IsBlank(text[end - 1]))
            ends.push_back(end);
    }
    return ends;
}

// Whether the start of the text that ends there ends in ".exe" (any case).
bool EndsInExe(const std::string& text, size_t end)
{
    return end >= 4 && _strnicmp(text.c_str() + end - 4, ".exe", 4) == 0;
}

// Whether a start of a command line, its %variables% expanded, can be a path at all: past its root
// (a "\\?\" or "\\.\" prefix, a drive) it holds none of the characters no file or folder name may
// hold (':', '"', '<', '>', '|', '?', '*'). A start that holds one runs into the program's arguments
// (as in "C:\Hs\svc -target C:\Hs\agent.exe").
bool CanBePath(const std::string& start)
{
    const std::string path = ExpandVariables(start);
    size_t from = 0;
    if (path.compare(0, 4, "\\\\?\\") == 0 || path.compare(0, 4, "\\\\.\\") == 0)
        from = 4;
    if (path.size() >= from + 2 && isalpha(static_cast<unsigned char>(path[from])) && path[from + 1] == ':')
        from += 2;
    return path.find_first_of(":\"<>|?*", from) == std::string::npos;
}

// Where the program ends in an unquoted command line, found the way the system finds it when it
// runs the line: the first start (StartEnds) that names a file the system would start
// (StartableFile). npos when none does (a program not installed yet).
size_t ResolvedProgramEnd(const std::string& text)
{
    for (const size_t end : StartEnds(text)) {
        if (!StartableFile(text.substr(0, end)).empty())
            return end;
    }
    return std::string::npos;
}

// The end of the shortest start of an unquoted command line that ends in ".exe" before a blank, a
// tab or the end; npos when no start does.
size_t ExeProgramEnd(const std::string& text)
{
    for (const size_t end : StartEnds(text)) {
        if (EndsInExe(text, end))
            return end;
    }
    return std::string::npos;
}

// Where the program ends in an unquoted command line as the system runs it: ResolvedProgramEnd,
// else ExeProgramEnd; npos when neither knows it.
size_t UnquotedProgramEnd(const std::string& text)
{
    const size_t resolved = ResolvedProgramEnd(text);
    return resolved != std::string::npos ? resolved : ExeProgramEnd(text);
}

// Where the program the caller named ends in an unquoted command line: the first start that ends
// in ".exe" and names an existing file (a shorter start that happens to name another file is not
// the caller's program); else the program the system would start (ResolvedProgramEnd); else, for a
// program not there yet, the shortest start that ends in ".exe" when it can be a path (CanBePath).
// npos when the program cannot be known before it is there (no such start): the system then finds
// it in the line at each start.
size_t CallerProgramEnd(const std::string& text)
{
    const std::vector<size_t> ends = StartEnds(text);
    for (const size_t end : ends) {
        if (EndsInExe(text, end) && NamesFile(text.substr(0, end)))
            return end;
    }
    const size_t resolved = ResolvedProgramEnd(text);
    if (resolved != std::string::npos)
        return resolved;
    const size_t exe = ExeProgramEnd(text);
    return exe != std::string::npos && CanBePath(text.substr(0, exe)) ? exe : std::string::npos;
}

// The program file of a command line as the system runs it: the text inside its double quotes for a
// quoted one, else its program part (UnquotedProgramEnd; the whole text when that is not known);
// arguments are not part of it.
std::string ProgramOf(const std::string& commandLine)
{
    if (!commandLine.empty() && commandLine.front() == '"') {
        size_t close = commandLine.find('"', 1);
        return commandLine.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return commandLine.substr(0, std::min(UnquotedProgramEnd(commandLine), commandLine.size()));
}

// The program the caller's command line names: the text inside its double quotes for a quoted one,
// else its program part (CallerProgramEnd; the whole text when that is not known).
std::string CallerProgramOf(const std::string& commandLine)
{
    if (!commandLine.empty() && commandLine.front() == '"')
        return ProgramOf(commandLine);
    return commandLine.substr(0, std::min(CallerProgramEnd(commandLine), commandLine.size()));
}

// The file the system starts for a command line as it stands now: for a quoted line the quoted
// name, else the first start of the line that names a file (ResolvedProgramEnd); each with ".exe"
// added when the name has no extension. Empty when no such file is there.
std::string FileTheSystemStarts(const std::string& commandLine)
{
    if (!commandLine.empty() && commandLine.front() == '"') {
        const size_t close = commandLine.find('"', 1);
        if (close == std::string::npos)
            return std::string();
        return StartableFile(commandLine.substr(1, close - 1));
    }
    const size_t end = ResolvedProgramEnd(commandLine);
    return end == std::string::npos ? std::string() : StartableFile(commandLine.substr(0, end));
}

// A command line (its outer blanks taken off, LineCanStart) as the service manager must store it:
// its program (CallerProgramEnd) in double quotes when the program's path has a blank or a tab, as
// written or with its %variables% expanded here (unquoted, the manager would run the first part of
// it that names a file), and for a line that starts with a variable whenever the program ends in
// ".exe" (the manager expands the variable in its own environment, which may hold a blank where
// this process's does not). What follows the program stays as it is. An already quoted line stays
// as it is, and so does a line whose program has no blank. A line whose program is not known (not
// there yet, and no ".exe" before a blank that can end a path) stays as it is too: the system then
// finds the program in it at each start, as for a line its own tool stores, where quotes put
// anywhere would name a program that may never be there.
std::string StoredCommandLine(const std::string& text)
{
    const char* const blanks = " \t";
    if (text.empty() || text.front() == '"')
        return text;
    const size_t programEnd = CallerProgramEnd(text);
    if (programEnd == std::string::npos)
        return text;
    const std::string program = text.substr(0, programEnd);
    const bool quote = program.find_first_of(blanks) != std::string::npos ||
                       ExpandVariables(program).find_first_of(blanks) != std::string::npos ||
                       (StartsWithVariable(text) && EndsInExe(text, programEnd));
    if (!quote)
        return text;
    return "\"" + program + "\"" + text.substr(programEnd);
}

// The text with its %variables% replaced by their values in this process's environment; unchanged
// when it cannot be expanded.
std::string ExpandVariables(const std::string& text)
{
    if (text.find('%') == std::string::npos)
        return text;
    const DWORD needed = ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
    if (needed == 0)
        return text;
    std::vector<char> expanded(needed + 1, '\0');
    const DWORD written = ExpandEnvironmentStringsA(text.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
    if (written == 0 || written > expanded.size())
        return text;
    return std::string(expanded.data());
}

SC_HANDLE OpenManager()
{
    return OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
}

int LastError()
{
    return static_cast<int>(GetLastError());
}

bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status)
{
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                sizeof(status), &needed) != FALSE;
}

bool TimedOut(DWORD start)
{
    return GetTickCount() - start > kStopTimeout;
}

// Sleeps before the next status query: the wanted pause, but at least 100 ms (a wait hint of 0
// would poll without a pause) and not past the deadline (a hint of 0xFFFFFFFF would never return).
void PauseBeforeQuery(DWORD wanted, DWORD start)
{
    const DWORD elapsed = GetTickCount() - start;
    const DWORD left = elapsed < kStopTimeout ? kStopTimeout - elapsed : 0;
    DWORD pause = wanted < 100 ? 100 : wanted;
    if (pause > left)
        pause = left + 1;   // just past the deadline, where the caller gives up
    Sleep(pause);
}

// How a wait for a stop ended.
enum class StopWait { Stopped, Left, QueryFailed, TimedOut };

// Polls the service's status into status until it reports stopped, from the status it had last:
// before each query it pauses for pauseOf(its wait hint) (PauseBeforeQuery). With whilePending the
// wait also ends (Left) as soon as the service is in any state but stop-pending. Past the time-out
// of start it gives up (TimedOut); a failed query ends it too (QueryFailed, the error left as the
// last error).
StopWait WaitUntilStopped(SC_HANDLE service, SERVICE_STATUS_PROCESS& status, DWORD start, bool whilePending,
                          DWORD (*pauseOf)(DWORD waitHint))
{
    while (status.dwCurrentState != SERVICE_STOPPED) {
        if (whilePending && status.dwCurrentState != SERVICE_STOP_PENDING)
            return StopWait::Left;
        PauseBeforeQuery(pauseOf(status.dwWaitHint), start);
        if (!QueryStatus(service, status))
            return StopWait::QueryFailed;
        if (status.dwCurrentState == SERVICE_STOPPED)
            break;
        if (TimedOut(start))
            return StopWait::TimedOut;
    }
    return StopWait::Stopped;
}

// While a service is stop-pending: a tenth of its wait hint, at least 1000 ms, at most 10000 ms.
DWORD PendingPause(DWORD waitHint)
{
    const DWORD pause = waitHint / 10;
    return pause < 1000 ? 1000 : (pause > 10000 ? 10000 : pause);
}

// After a stop control: the wait hint itself.
DWORD HintPause(DWORD waitHint)
{
    return waitHint;
}

// The names of the service's active dependents, through the service manager.
bool ListActiveDependents(SC_HANDLE service, std::vector<std::string>& names)
{
    DWORD needed = 0;
    DWORD count = 0;
    if (EnumDependentServicesA(service, SERVICE_ACTIVE, nullptr, 0, &needed, &count))
        return true;
    if (GetLastError() != ERROR_MORE_DATA)
        return false;
    std::unique_ptr<ENUM_SERVICE_STATUSA, HeapFreer> dependents(
        static_cast<ENUM_SERVICE_STATUSA*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, needed)));
    if (dependents == nullptr)
        return false;
    if (!EnumDependentServicesA(service, SERVICE_ACTIVE, dependents.get(), needed, &needed, &count))
        return false;
    for (DWORD i = 0; i < count; ++i)
        names.emplace_back(dependents.get()[i].lpServiceName);
    return true;
}

DependentLister g_dependentLister = &ListActiveDependents;

// The service's configuration in a heap block, queried for its size first.
std::unique_ptr<QUERY_SERVICE_CONFIGA, HeapFreer> QueryConfig(SC_HANDLE service)
{
    DWORD needed = 0;
    if (!QueryServiceConfigA(service, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        Log()->WriteLog(0, "QueryServiceConfig failed (%d)", LastError());
        return nullptr;
    }
    std::unique_ptr<QUERY_SERVICE_CONFIGA, HeapFreer> config(
        static_cast<QUERY_SERVICE_CONFIGA*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, needed)));
    if (config == nullptr)
        return nullptr;
    if (!QueryServiceConfigA(service, config.get(), needed, &needed)) {
        Log()->WriteLog(0, "QueryServiceConfig failed (%d)", LastError());
        return nullptr;
    }
    return config;
}

enum class ProgramCheck { Same, Other, NotOpened };

// Whether the process runs the program file of that full path (letter case ignored); NotOpened
// when the process cannot be opened to ask.
ProgramCheck RunsProgram(DWORD processId, const std::string& program)
{
    UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process)
        return ProgramCheck::NotOpened;
    char image[MAX_PATH * 2] = {0};
    DWORD length = sizeof(image);
    bool same =
        QueryFullProcessImageNameA(process.get(), 0, image, &length) && _stricmp(image, program.c_str()) == 0;
    return same ? ProgramCheck::Same : ProgramCheck::Other;
}

// The level-0 line for a program path longer than the record holds.
void LogTooLong(const ServiceRecord& record)
{
    Log()->WriteLog(0, "The program path of service '%s' is longer than %d characters.", record.name,
                    static_cast<int>(sizeof(record.programPath) - 1));
}

// Copies the command line the service manager stores into the record; one longer than the record
// holds is refused with a line (a cut line would name another program, or none), the record's path
// then left empty.
bool CopyStoredPath(ServiceRecord& record, const char* stored)
{
    const char* text = stored != nullptr ? stored : "";
    const size_t length = strnlen(text, sizeof(record.programPath));
    record.programPathTooLong = length >= sizeof(record.programPath);
    if (record.programPathTooLong) {
        CopyField(record.programPath, nullptr);
        LogTooLong(record);
        return false;
    }
    CopyField(record.programPath, text);
    return true;
}

// Whether the line stored after a create or a change is the one handed over and runs what the
// caller's line names, as the system reads the stored line when it starts the service: when the
// caller's program (CallerProgramOf) is there now, the stored line must start that very file; when
// it is not there yet, the stored line must be the caller's line as it stands (the system finds the
// program at each start), or that line with a start of it in double quotes that ends in ".exe"
// before a blank, a tab or its end and can be a path (CanBePath).
bool StoredLineRunsWhatTheCallerNamed(SC_HANDLE service, const std::string& handedOver, const std::string& given)
{
    auto config = QueryConfig(service);
    if (config == nullptr)
        return false;
    const std::string stored = config->lpBinaryPathName != nullptr ? config->lpBinaryPathName : "";
    if (stored != handedOver)
        return false;
    const std::string named = StartableFile(CallerProgramOf(given));
    if (!named.empty())
        return _stricmp(FileTheSystemStarts(stored).c_str(), named.c_str()) == 0;
    if (stored == given)
        return true;
    if (given.empty() || given.front() == '"')
        return false;
    for (const size_t end : StartEnds(given)) {
        if (EndsInExe(given, end) && CanBePath(given.substr(0, end)) &&
            stored == "\"" + given.substr(0, end) + "\"" + given.substr(end))
            return true;
    }
    return false;
}

// The caller's line of the record (its blanks and tabs before and after taken off) and the line a
// create or a repair would store for it, or false (after a level-0 line) when the service manager
// could never start it (LineCanStart) or when the stored line, quotes included, would not fit the
// record's field: the helpers that read a stored line back refuse such a line, so it is never
// stored.
bool LineToStore(const ServiceRecord& record, std::string& given, std::string& line)
{
    if (record.programPathTooLong) {
        LogTooLong(record);
        return false;
    }
    given = WithoutOuterBlanks(record.programPath);
    if (!LineCanStart(record.name, given))
        return false;
    line = StoredCommandLine(given);
    if (line.size() < sizeof(record.programPath))
        return true;
    LogTooLong(record);
    return false;
}

} // namespace

ServiceRecord::ServiceRecord(const char* serviceName, const char* path, const char* display)
{
    CopyField(name, serviceName);
    CopyField(programPath, path);
    programPathTooLong = path != nullptr && strnlen(path, sizeof(programPath)) >= sizeof(programPath);
    CopyField(displayName, display);
}

int QueryServiceBinPath(ServiceRecord& record)
{
    UniqueServiceHandle manager(OpenManager());
    if (!manager) {
        Log()->WriteLog(0, "OpenSCManager failed (%d).", LastError());
        return 0;
    }
    UniqueServiceHandle service(OpenServiceA(manager.get(), record.name, SERVICE_QUERY_CONFIG));
    if (!service) {
        Log()->WriteLog(0, "OpenService '%s' failed (%d).", record.name, LastError());
        return 0;
    }
    auto config = QueryConfig(service.get());
    if (config == nullptr || !CopyStoredPath(record, config->lpBinaryPathName))
        return 0;
    return 1;
}

void SetDependentLister(DependentLister lister)
{
    g_dependentLister = lister != nullptr ? lister : &ListActiveDependents;
}

bool StopDependents(SC_HANDLE manager, SC_HANDLE service)
{
    DWORD start = GetTickCount();
    std::vector<std::string> names;
    if (!g_dependentLister(service, names))
        return false;

    for (const std::string& name : names) {
        UniqueServiceHandle dependent(OpenServiceA(manager, name.c_str(), kDependentAccess));
        if (!dependent)
            return false;
        SERVICE_STATUS_PROCESS status = {};
        if (!ControlService(dependent.get(), SERVICE_CONTROL_STOP, reinterpret_cast<SERVICE_STATUS*>(&status)))
            return false;
        if (WaitUntilStopped(dependent.get(), status, start, false, &HintPause) != StopWait::Stopped)
            return false;
    }
    return true;
}

int DoStopSvc(const char* serviceName)
{
    Log()->WriteLog(2, "DoStopSvc enter");
    DWORD start = GetTickCount();

    UniqueServiceHandle manager(OpenManager());
    if (!manager) {
        Log()->WriteLog(0, "open SCM database fail: %d", LastError());
        return 0;
    }
    UniqueServiceHandle service(OpenServiceA(manager.get(), serviceName, kStopAccess));
    if (!service) {
        Log()->WriteLog(0, "OpenService failed (%d)", LastError());
        return 0;
    }

    SERVICE_STATUS_PROCESS status = {};
    if (!QueryStatus(service.get(), status)) {
        Log()->WriteLog(0, "QueryServiceStatusEx failed (%d)", LastError());
        return 0;
    }
    if (status.dwCurrentState == SERVICE_STOPPED)
        return 1;

    switch (WaitUntilStopped(service.get(), status, start, true, &PendingPause)) {
    case StopWait::Stopped:
        return 1;
    case StopWait::QueryFailed:
        Log()->WriteLog(0, "QueryServiceStatusEx failed (%d)", LastError());
        return 0;
    case StopWait::TimedOut:
        Log()->WriteLog(0, "Service stop timed out.");
        return 0;
    case StopWait::Left:
        break;
    }

    StopDependents(manager.get(), service.get());
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, reinterpret_cast<SERVICE_STATUS*>(&status))) {
        Log()->WriteLog(0, "ControlService failed (%d).", LastError());
        return 0;
    }
    switch (WaitUntilStopped(service.get(), status, start, false, &HintPause)) {
    case StopWait::QueryFailed:
        Log()->WriteLog(0, "QueryServiceStatusEx failed (%d).", LastError());
        return 0;
    case StopWait::TimedOut:
        Log()->WriteLog(0, "Wait timed out.");
        return 0;
    case StopWait::Stopped:
    case StopWait::Left:
        break;
    }
    Log()->WriteLog(0, "Service stopped successfully.");
    return 1;
}

int KillServiceProcess(ServiceRecord& record)
{
    UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        Log()->WriteLog(0, "CreateToolhelp32Snapshot (of processes)");
        return 0;
    }

    PROCESSENTRY32 entry;
    memset(&entry, 0, sizeof(entry));
    entry.dwSize = sizeof(entry);
    if (!Process32First(snapshot.get(), &entry)) {
        Log()->WriteLog(0, "Process32First fail: %d.", LastError());
        return 0;
    }

    // The program file as the service manager runs it: the stored command line with its
    // %variables% expanded, without its quotes and arguments. The whole path counts: a cut one
    // could name another program.
    const std::string stored(record.programPath, strnlen(record.programPath, sizeof(record.programPath) - 1));
    const std::string program = ProgramOf(ExpandVariables(stored));
    size_t slash = program.rfind('\\');
    if (slash == std::string::npos) {
        Log()->WriteLog(0, "not found last backslash.");
        return 0;
    }
    const std::string fileName = program.substr(slash + 1);

    do {
        // The file name picks the candidates; only a process of the very program file counts, so
        // that a program of the same name in another folder is left alone. A candidate that cannot
        // be opened to ask is not known to be it: its line is written and the walk goes on.
        if (_stricmp(entry.szExeFile, fileName.c_str()) != 0)
            continue;
        const ProgramCheck check = RunsProgram(entry.th32ProcessID, program);
        if (check == ProgramCheck::NotOpened)
            Log()->WriteLog(0, "Open Process Fail: %d. ", LastError());
        if (check != ProgramCheck::Same)
            continue;
        UniqueKernelHandle process(OpenProcess(PROCESS_ALL_ACCESS, FALSE, entry.th32ProcessID));
        if (!process) {
            Log()->WriteLog(0, "Open Process Fail: %d. ", LastError());
            return 0;
        }
        if (!TerminateProcess(process.get(), 1)) {
            Log()->WriteLog(0, "Terminate Process Fail: %d. ", LastError());
            return 0;
        }
        Log()->WriteLog(0, "close service process success. ");
        Sleep(1000);
        return 1;
    } while (Process32Next(snapshot.get(), &entry));
    return 0;
}

bool DeleteServiceEntry(const char* serviceName)
{
    UniqueServiceHandle manager(OpenManager());
    if (!manager) {
        Log()->WriteLog(0, "OpenSCManager failed (%d).", LastError());
        return false;
    }
    UniqueServiceHandle service(OpenServiceA(manager.get(), serviceName, SERVICE_ALL_ACCESS));
    if (!service) {
        Log()->WriteLog(0, "OpenService failed (%d)", LastError());
        return false;
    }
    if (!DeleteService(service.get())) {
        Log()->WriteLog(0, "DeleteService failed (%d).", LastError());
        return false;
    }
    printf("Service deleted successfully\n");
    Log()->WriteLog(2, "Service deleted successfully.");
    return true;
}

int DeleteSrc(ServiceRecord& record)
{
    Log()->WriteLog(0, "DeleteSrc Enter . ");
    if (QueryServiceBinPath(record) != 1) {
        Log()->WriteLog(0, "Get service progma path fail. ");
        return -1;
    }
    if (DoStopSvc(record.name) != 1 && KillServiceProcess(record) != 1)
        return -1;
    if (!DeleteServiceEntry(record.name))
        return -1;
    Log()->WriteLog(0, "delete service success. ");
    Log()->WriteLog(0, "delete service progma success. ");
    return 0;
}

int GetServiceInfo(ServiceRecord& record)
{
    if (QueryServiceBinPath(record) != 1)
        return 0;
    Log()->WriteLog(0, "GetServiceInfo success,BinPath is %s .", record.programPath);
    return DoStopSvc(record.name) == 1 || KillServiceProcess(record) == 1 ? 1 : 0;
}

BOOL ApplyFailureActions(SC_HANDLE service)
{
    SC_ACTION actions[3];
    for (SC_ACTION& action : actions) {
        action.Type = SC_ACTION_RESTART;
        action.Delay = 30000;
    }
    SERVICE_FAILURE_ACTIONSA failureActions;
    memset(&failureActions, 0, sizeof(failureActions));
    failureActions.dwResetPeriod = 0;
    failureActions.cActions = 3;
    failureActions.lpsaActions = actions;
    return ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failureActions);
}

int CreateOrRepairService(ServiceRecord& record, bool autoStart)
{
    UniqueServiceHandle manager(OpenManager());
    if (!manager) {
        int error = LastError();
        Log()->WriteLog(0, "OpenSCManager failed (%d).", error);
        printf("OpenSCManager failed (%d)\n", error);
        return 2;
    }

    // A line the service manager could never start, or one that would not fit the record, is
    // refused before anything changes (2 for an existing service too: a repair would otherwise
    // delete it and fail to create it again).
    std::string given;
    std::string commandLine;
    if (!LineToStore(record, given, commandLine))
        return 2;
    UniqueServiceHandle existing(OpenServiceA(manager.get(), record.name, SERVICE_ALL_ACCESS));
    if (existing) {
        if (!ChangeServiceConfigA(existing.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                  commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                  DisplayNameOrKeep(record))) {
            Log()->WriteLog(0, "Repair service config fail, error number: %d .", LastError());
            return 1;
        }
        if (!StoredLineRunsWhatTheCallerNamed(existing.get(), commandLine, given)) {
            Log()->WriteLog(0, "Repair service config fail, the stored path does not name the program %s .",
                            CallerProgramOf(given).c_str());
            return 1;
        }
        Log()->WriteLog(0, "Repair service config success.");
        StartServiceA(existing.get(), 0, nullptr);
        return 0;
    }

    UniqueServiceHandle created(CreateServiceA(manager.get(), record.name, record.displayName, SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, autoStart ? SERVICE_AUTO_START : SERVICE_DEMAND_START,
                                    SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr, nullptr, nullptr,
                                    nullptr));
    if (!created) {
        Log()->WriteLog(0, "CreateService failed (%d).", LastError());
        return 2;
    }
    if (!StoredLineRunsWhatTheCallerNamed(created.get(), commandLine, given)) {
        Log()->WriteLog(0, "CreateService failed, the stored path does not name the program %s .",
                        CallerProgramOf(given).c_str());
        return 2;
    }
    ApplyFailureActions(created.get());
    StartServiceA(created.get(), 0, nullptr);
    return 0;
}

int RepairService(ServiceRecord& record, bool autoStart)
{
    int result = CreateOrRepairService(record, autoStart);
    if (result == 0)
        return 1;
    if (result == 2)
        return 0;
    Log()->WriteLog(0, "the service infos in reg are miss. so repair the reginfo.");
    if (DoStopSvc(record.name) == 1 || KillServiceProcess(record) == 1)
        DeleteServiceEntry(record.name);
    return CreateOrRepairService(record, autoStart) == 0 ? 1 : 0;
}

int ModifyServerRun(ServiceRecord& record, DWORD startType)
{
    Log()->WriteLog(2, "ModifyServerRun startType=%d", static_cast<int>(startType));
    int result = 2;
    {
        UniqueServiceHandle manager(OpenManager());
        if (!manager) {
            Log()->WriteLog(0, "OpenSCManager failed (%d).", LastError());
        } else {
            UniqueServiceHandle service(OpenServiceA(manager.get(), record.name, SERVICE_ALL_ACCESS));
            auto config = service ? QueryConfig(service.get()) : nullptr;
            // A stored line the service manager could never start is not given a start type. Blanks
            // after it do not matter to the manager; blanks before it are part of its program.
            if (config != nullptr && CopyStoredPath(record, config->lpBinaryPathName) &&
                LineCanStart(record.name, WithoutTrailingBlanks(record.programPath))) {
                Log()->WriteLog(2, "ChangeServiceConfig servicePath=%s,serviceName=%s,displayName=%s",
                                record.programPath, record.name, record.displayName);
                // The command line is not handed back: the start type changes, the line stays as
                // the service manager stores it.
                if (ChangeServiceConfigA(service.get(), SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         DisplayNameOrKeep(record)))
                    result = 0;
                else
                    Log()->WriteLog(2, "ChangeServiceConfig fail=%d", LastError());
            }
        }
    }
    Log()->WriteLog(2, "ModifyServerRun done(%s)", result == 0 ? "ok" : "fail");
    return result;
}

bool StartServiceRun(const char* serviceName, bool start)
{
    Log()->WriteLog(2, "StartServiceRun(%s) enter", start ? "true" : "false");
    bool done = false;
    {
        UniqueServiceHandle manager(OpenManager());
        UniqueServiceHandle service(manager ? OpenServiceA(manager.get(), serviceName, SERVICE_ALL_ACCESS) : nullptr);
        SERVICE_STATUS status = {};
        if (!manager) {
            Log()->WriteLog(0, "OpenSCManager failed (%d).", LastError());
        } else if (!service) {
            // Nothing more to say: the service is not there or not ours to control.
        } else if (!QueryServiceStatus(service.get(), &status)) {
            Log()->WriteLog(0, "Get Service state error.");
        } else if (start) {
            if (status.dwCurrentState != SERVICE_STOPPED)
                done = true;
            else if (StartServiceA(service.get(), 0, nullptr))
                done = true;
            else
                Log()->WriteLog(0, "start service error.");
        } else {
            if (status.dwCurrentState != SERVICE_RUNNING)
                done = true;
            else if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status))
                done = true;
            else
                Log()->WriteLog(0, "stop service error.");
        }
    }
    Log()->WriteLog(2, "StartServiceRun done(%s)", done ? "ok" : "fail");
    return done;
}

int SetServiceRecovery(const char* serviceName)
{
    UniqueServiceHandle manager(OpenManager());
    if (!manager) {
        Log()->WriteLog(0, "OpenSCManager failed (%d).", LastError());
        return 2;
    }
    UniqueServiceHandle service(OpenServiceA(manager.get(), serviceName, SERVICE_ALL_ACCESS));
    if (!service)
        return 2;
    return ApplyFailureActions(service.get()) ? 0 : 2;
}
