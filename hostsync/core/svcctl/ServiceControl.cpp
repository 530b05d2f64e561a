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

// The text with its %variables% replaced by their values in this process's environment; unchanged
// when it cannot be expanded.
std::string ExpandVariables(const std::string& text);

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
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

// Where the program ends in an unquoted command line, found the way the system finds it when it
// runs the line: every start of the text that ends before a blank or a tab, or at its end, is tried
// from the shortest on (StartableFile); the first that names an existing file is the program.
// npos when none does (a program not installed yet).
size_t ResolvedProgramEnd(const std::string& text)
{
    for (size_t end = 0; end <= text.size(); ++end) {
        if (end < text.size() && !IsBlank(text[end]))
            continue;
        if (end == 0 || IsBlank(text[end - 1]))
            continue;
        if (!StartableFile(text.substr(0, end)).empty())
            return end;
    }
    return std::string::npos;
}

// The end of the shortest start of an unquoted command line that ends in ".exe" (any case) before a
// blank, a tab or the end: the program of a line whose program is not there yet; npos when no start
// does (the program cannot be known before it is there).
size_t ExeProgramEnd(const std::string& text)
{
    for (size_t at = 0; at + 4 <= text.size(); ++at) {
        const size_t end = at + 4;
        if (_strnicmp(text.c_str() + at, ".exe", 4) == 0 && (end == text.size() || IsBlank(text[end])))
            return end;
    }
    return std::string::npos;
}

// Where the program ends in an unquoted command line: ResolvedProgramEnd, else ExeProgramEnd; npos
// when neither knows it.
size_t UnquotedProgramEnd(const std::string& text)
{
    const size_t resolved = ResolvedProgramEnd(text);
    return resolved != std::string::npos ? resolved : ExeProgramEnd(text);
}

// The program file of a command line: the text inside its double quotes for a quoted one, else its
// program part (UnquotedProgramEnd; the whole text when that is not known); arguments are not part
// of it.
std::string ProgramOf(const std::string& commandLine)
{
    if (!commandLine.empty() && commandLine.front() == '"') {
        size_t close = commandLine.find('"', 1);
        return commandLine.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return commandLine.substr(0, std::min(UnquotedProgramEnd(commandLine), commandLine.size()));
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

// A command line as the service manager must store it: its program in double quotes when the
// program's path has a blank or a tab (unquoted, the manager would run the first part of it that
// names a file). The program is found by UnquotedProgramEnd; what follows it stays as it is. An
// already quoted text stays as it is, and so does a text whose program has no blank or tab. A text
// whose program is not known (not there yet, and no ".exe" before a blank) stays as it is too: the
// system then finds the program in it at each start, as for a line its own tool stores, where
// quotes put anywhere would name a program that may never be there.
std::string StoredCommandLine(const char* commandLine)
{
    const std::string text = commandLine;
    const char* const blanks = " \t";
    if (text.empty() || text.front() == '"' || text.find_first_of(blanks) == std::string::npos)
        return text;
    const size_t programEnd = UnquotedProgramEnd(text);
    if (programEnd == std::string::npos)
        return text;
    const std::string program = text.substr(0, programEnd);
    if (program.find_first_of(blanks) == std::string::npos)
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

IGlobalTools::ILogEx* Log()
{
    return GetLogInstance();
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
        Log()->WriteLog(0, "The program path of service '%s' is longer than %d characters.", record.name,
                        static_cast<int>(sizeof(record.programPath) - 1));
        return false;
    }
    CopyField(record.programPath, text);
    return true;
}

// Whether the line stored after a create or a change is the one handed over and runs what the
// caller's line names, as the system reads each line when it starts the service (not as this file
// reads them): when the caller's line names a file now, the stored line must start that very file;
// when it names none yet, the stored line must be the caller's line as it stands (the system finds
// the program at each start), or that line with a start of it that ends in ".exe" before a blank,
// a tab or its end in double quotes.
bool StoredLineRunsWhatTheCallerNamed(SC_HANDLE service, const std::string& handedOver, const std::string& given)
{
    auto config = QueryConfig(service);
    if (config == nullptr)
        return false;
    const std::string stored = config->lpBinaryPathName != nullptr ? config->lpBinaryPathName : "";
    if (stored != handedOver)
        return false;
    const std::string named = FileTheSystemStarts(given);
    if (!named.empty())
        return _stricmp(FileTheSystemStarts(stored).c_str(), named.c_str()) == 0;
    if (stored == given)
        return true;
    if (given.empty() || given.front() == '"')
        return false;
    for (size_t at = 0; at + 4 <= given.size(); ++at) {
        const size_t end = at + 4;
        if (_strnicmp(given.c_str() + at, ".exe", 4) == 0 && (end == given.size() || IsBlank(given[end])) &&
            stored == "\"" + given.substr(0, end) + "\"" + given.substr(end))
            return true;
    }
    return false;
}

// The line a create or a repair would store for the record, or false (after a level-0 line) when
// that line, quotes included, would not fit the record's field: the helpers that read a stored line
// back refuse such a line, so it is never stored.
bool LineToStore(const ServiceRecord& record, std::string& line)
{
    line = StoredCommandLine(record.programPath);
    if (!record.programPathTooLong && line.size() < sizeof(record.programPath))
        return true;
    Log()->WriteLog(0, "The program path of service '%s' is longer than %d characters.", record.name,
                    static_cast<int>(sizeof(record.programPath) - 1));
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

    // A line that would not fit the record is refused before anything changes (2 for an existing
    // service too: a repair would otherwise delete it and fail to create it again).
    std::string commandLine;
    if (!LineToStore(record, commandLine))
        return 2;
    const std::string given = record.programPath;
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
                            ProgramOf(given).c_str());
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
                        ProgramOf(given).c_str());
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
            if (config != nullptr && CopyStoredPath(record, config->lpBinaryPathName)) {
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
