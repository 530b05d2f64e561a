/*
 * Gathers the service's small system tasks: reading text values from the machine registry, reading
 * 0/1 flags from nxconfig.ini beside the program, rotating and deleting log files, finding a
 * matching present device, probing the modem with AT commands, finding the active terminal session
 * and requesting a restart. Pauses, modem channels, the restart call and the device listing all go
 * through four module-level hooks. These start as the system's own actions and can be swapped
 * through the RegistryHelperHooks setters. Each probe takes a fresh channel from the hook and
 * disposes of it before the next attempt, so no channel outlives one call.
 */
#include "hostsync/core/env/CRegistryHelper.h"

#include <setupapi.h>
#include <shellapi.h>
#include <wtsapi32.h>

#include <stdio.h>
#include <string.h>

#include <vector>

#include "hostsync/core/common/AtReplyVerdict.h"
#include "hostsync/core/env/CGlobalEnv.h"
#include "hostsync/core/common/SystemLibrary.h"
#include "tools/UniqueHandle.h"

namespace {

// ---- replaceable system actions -------------------------------------------------------------

void SystemPause(DWORD milliseconds)
{
    Sleep(milliseconds);
}

IGlobalTools::IMbimChannel* FactoryChannel()
{
    void* object = nullptr;
    // Only a result of 1 counts as success; anything else gives null, which ProbeOnce reports as
    // ProbeStep::NoChannel.
    if (GetToolObject(IID_IMbimChannel, &object) != 1)
        return nullptr;
    return static_cast<IGlobalTools::IMbimChannel*>(object);
}

BOOL SystemShutdown(LPSTR machine, LPSTR message, DWORD timeout, BOOL forceAppsClosed, BOOL reboot)
{
    return InitiateSystemShutdownA(machine, message, timeout, forceAppsClosed, reboot);
}

// Present devices of every setup class.
class CSetupApiDeviceIdList : public RegistryHelperHooks::IDeviceIdList {
public:
    // Reassigning m_devices drops the list of any earlier Open, and m_index restarts at 0, so
    // every Open begins a fresh listing; a held list that tests false counts as failure, with
    // GetLastError saved in *error.
    bool Open(DWORD* error) override
    {
        m_devices.reset(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
        m_index = 0;
        if (!m_devices) {
            *error = GetLastError();
            return false;
        }
        return true;
    }

    int Next(std::string* id, DWORD* error) override
    {
        SP_DEVINFO_DATA device;
        memset(&device, 0, sizeof(device));
        device.cbSize = sizeof(device);
        // The index moves on even when this call fails, and any failure of the enumeration, not
        // only the end of the list, is reported as 0 (end) with *error untouched.
        if (!SetupDiEnumDeviceInfo(m_devices.get(), m_index++, &device))
            return 0;
        char buffer[260] = {0};
        // An instance ID that needs more than the 260 bytes makes this call fail, reported as -1;
        // the index has already moved, so a later Next continues with the following device.
        if (!SetupDiGetDeviceInstanceIdA(m_devices.get(), &device, buffer, sizeof(buffer), nullptr)) {
            *error = GetLastError();
            return -1;
        }
        // Guarantees a terminator whatever the call left in the buffer, before the text is copied.
        buffer[sizeof(buffer) - 1] = '\0';
        id->assign(buffer);
        return 1;
    }

    // Present7560DevIndex calls Close also after a failed Open, so Close must accept an empty
    // list.
    void Close() override { m_devices.reset(); }

private:
    UniqueDevInfoList m_devices;
    DWORD m_index = 0;
};

// The default device list; SetDeviceIdList(nullptr) puts this one back.
CSetupApiDeviceIdList g_setupApiDevices;

// The hooks themselves: plain globals read on every call, each starting as the system action
// defined above.
RegistryHelperHooks::PauseFn g_pause = SystemPause;
RegistryHelperHooks::ChannelFn g_channel = FactoryChannel;
RegistryHelperHooks::ShutdownFn g_shutdown = SystemShutdown;
RegistryHelperHooks::IDeviceIdList* g_devices = &g_setupApiDevices;

// ---- small helpers --------------------------------------------------------------------------

IGlobalTools::ILogEx* Log()
{
    return GetLogInstance();
}

// Returns the running program's folder with its trailing backslash, e.g. "C:\App\svc.exe" (length
// 14) gives "C:\App\", so callers append file names directly; empty when the name is unavailable,
// does not fit bufferSize, or holds no backslash.
std::string ProgramFolder(DWORD bufferSize)
{
    std::vector<char> module(bufferSize, '\0');
    DWORD length = GetModuleFileNameA(nullptr, module.data(), bufferSize);
    // A path cut at the buffer's end names no folder of ours (it can name an ancestor).
    if (length == 0 || length >= bufferSize)
        return std::string();
    std::string path(module.data(), length);
    std::string::size_type slash = path.rfind('\\');
    return (slash == std::string::npos) ? std::string() : path.substr(0, slash + 1);
}

std::string Upper(std::string text)
{
    // Only ASCII a to z change; other bytes, including those of multibyte text, pass through
    // unchanged, so the result does not depend on the locale.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// One shell file operation on one path (0x0614: silent, no confirmation, no error UI, no
// confirmation of new folders); both lists end with two zero bytes.
int ShellFileOperation(UINT function, const std::string& from, const std::string& to = std::string())
{
    std::string source = from;
    source.push_back('\0');   // c_str() adds the second zero byte
    std::string target = to;
    target.push_back('\0');
    SHFILEOPSTRUCTA operation;
    memset(&operation, 0, sizeof(operation));
    operation.wFunc = function;
    operation.pFrom = source.c_str();
    // Operations without a target, such as FO_DELETE, get a null pTo rather than an empty list.
    operation.pTo = to.empty() ? nullptr : target.c_str();
    operation.fFlags = 0x0614;
    // Returns the shell's result code; every caller in this file discards it.
    return SHFileOperationA(&operation);
}

// Per-reader settings of ReadMachineText: subKey is what gets opened, and pathInLog only appears
// in the enter line. The format lines take, in order: valueName and pathInLog (enter), the status
// code (openFail, readFail), valueName and the value (success), nothing (wrongType), and the
// result (done).
struct ValueReaderTexts {
    const char* subKey;
    const char* pathInLog;
    const char* enter;
    const char* openFail;
    const char* readFail;
    const char* success;
    const char* wrongType;
    const char* done;
};

const ValueReaderTexts kBaseBoardTexts = {
    "SYSTEM\\HardwareConfig\\Current",
    "SYSTEM\\HardwareConfig\\Current",
    "[Info] GetBaseBoardProduct(%s) enter, path=%s",
    "[Error][GetBaseBoardProduct] open key Fail. Code %d",
    "[Error][GetBaseBoardProduct] RegQueryValueEx Fail. Code %d",
    "[Info][GetBaseBoardProduct]The reg(REG_SZ) %s ,value is [%s].",
    "[Error][GetBaseBoardProduct] RegQueryValueEx get wrong type reg-value.",
    "[Info]GetBaseBoardProduct(%d) done.",
};

// Here subKey and pathInLog differ: the log shows the path with its hive name, while the open uses
// the relative subkey under HKEY_LOCAL_MACHINE.
const ValueReaderTexts kSarTableTexts = {
    "HARDWARE\\DESCRIPTION\\System\\BIOS",
    "HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\BIOS",
    "[Info] GetSarTableId(%s) enter, path=%s",
    "[Error][GetFWUpdateOptionValue] open fw switch key Fail. Code %d",
    "[Error][GetFWUpdateOptionValue] RegQueryValueEx Fail. Code %d",
    "[Info][GetFWUpdateOptionValue]The reg(REG_SZ) %s ,value is [%s].",
    "[Error][GetFWUpdateOptionValue] RegQueryValueEx get wrong type reg-value.",
    "[Info]GetFWUpdateOptionValue(%d) done.",
};

// Reads a text value of HKLM (32-bit view) into a 125-byte buffer: up to 124 characters.
int ReadMachineText(const ValueReaderTexts& texts, const std::string& valueName, std::string& out)
{
    // The result of 1 stays unless a REG_SZ value was read completely; only then does it become 0.
    // Open and read failures clear out, while a value of another type leaves it untouched.
    IGlobalTools::ILogEx* log = Log();
    log->WriteLog(2, texts.enter, valueName.c_str(), texts.pathInLog);

    int result = 1;
    UniqueRegKey key;
    // KEY_WOW64_32KEY opens the 32-bit registry view even from a 64-bit process, so both builds
    // read the same key.
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, texts.subKey, 0, KEY_READ | KEY_WOW64_32KEY, key.put());
    if (status != ERROR_SUCCESS) {
        log->WriteLog(0, texts.openFail, static_cast<int>(status));
        out.clear();
    } else {
        unsigned char buffer[125];
        memset(buffer, 0, sizeof(buffer));
        DWORD type = 0;
        DWORD size = sizeof(buffer);
        status = RegQueryValueExA(key.get(), valueName.c_str(), nullptr, &type, buffer, &size);
        // The text ends at its first zero byte inside the returned data; data that fills the
        // whole buffer without one does not fit.
        size_t length = 0;
        if (status == ERROR_SUCCESS && type == REG_SZ) {
            // Example: "Board" stored with its terminator gives size 6, strnlen stops at 5, and
            // out gets 5 characters. A value of exactly 125 bytes with no zero gives length 125,
            // which is turned into ERROR_MORE_DATA; a longer one already fails the query with that
            // code. The bound keeps strnlen inside the returned bytes, which need not end in a
            // zero.
            length = strnlen(reinterpret_cast<const char*>(buffer), size < sizeof(buffer) ? size : sizeof(buffer));
            if (length >= sizeof(buffer))
                status = ERROR_MORE_DATA;
        }
        if (status != ERROR_SUCCESS) {
            log->WriteLog(0, texts.readFail, static_cast<int>(status));
            out.clear();
        } else if (type == REG_SZ) {
            out.assign(reinterpret_cast<const char*>(buffer), length);
            log->WriteLog(0, texts.success, valueName.c_str(), out.c_str());
            result = 0;
        } else {
            log->WriteLog(0, texts.wrongType);
        }
        // The key is closed before the done line is written; on the open-failure path nothing was
        // opened.
        key.reset();
    }
    log->WriteLog(2, texts.done, result);
    return result;
}

// Returns 1 only when the key in section BASE_CONFIG holds exactly 1; a missing key reads as the
// default 0, and any other number, such as 2, also gives 0.
int ReadBaseConfigFlag(const char* key, const char* enterLine, const char* valueLine, const char* doneLine)
{
    IGlobalTools::ILogEx* log = Log();
    log->WriteLog(2, enterLine);
    // Without the program's folder there is no settings file (never one of the working folder).
    const std::string folder = ProgramFolder(260);
    char path[300] = {0};
    // ProgramFolder(260) returns at most 259 characters, so with the 12 characters of the file
    // name the path stays under 300 bytes and is never cut.
    snprintf(path, sizeof(path), "%snxconfig.ini", folder.c_str());
    int result = 0;
    if (!folder.empty() && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
        int value = static_cast<int>(GetPrivateProfileIntA("BASE_CONFIG", key, 0, path));
        log->WriteLog(0, valueLine, value);
        result = (value == 1) ? 1 : 0;
    } else {
        log->WriteLog(2, "No nxconfig.ini found");
    }
    log->WriteLog(2, doneLine);
    return result;
}

} // namespace

// ---- hooks ----------------------------------------------------------------------------------

namespace RegistryHelperHooks {

PauseFn SetPause(PauseFn pause)
{
    PauseFn previous = g_pause;
    g_pause = pause != nullptr ? pause : SystemPause;
    return previous;
}

ChannelFn SetChannelSource(ChannelFn source)
{
    ChannelFn previous = g_channel;
    g_channel = source != nullptr ? source : FactoryChannel;
    return previous;
}

ShutdownFn SetShutdown(ShutdownFn shutdown)
{
    ShutdownFn previous = g_shutdown;
    g_shutdown = shutdown != nullptr ? shutdown : SystemShutdown;
    return previous;
}

IDeviceIdList* SetDeviceIdList(IDeviceIdList* list)
{
    IDeviceIdList* previous = g_devices;
    // The list is only pointed to, not owned: a replacement must live until it is swapped out
    // again.
    g_devices = list != nullptr ? list : &g_setupApiDevices;
    return previous;
}

} // namespace RegistryHelperHooks

// ---- registry values ------------------------------------------------------------------------

int CRegistryHelper::GetBaseBoardProduct(std::string valueName, std::string& out)
{
    // Both registry readers share ReadMachineText and differ only in the key opened and the log
    // texts.
    return ReadMachineText(kBaseBoardTexts, valueName, out);
}

int CRegistryHelper::GetSarTableId(std::string valueName, std::string& out)
{
    return ReadMachineText(kSarTableTexts, valueName, out);
}

// ---- files ----------------------------------------------------------------------------------

void CRegistryHelper::backupServiceLog()
{
    IGlobalTools::ILogEx* log = Log();
    log->WriteLog(2, "[Info][CRegistryHelper::]backupServiceLog enter");

    // A program path of 520 characters or more gives an empty folder; the method then returns
    // early, and the shared logs below are not deleted either.
    std::string folder = ProgramFolder(520);
    if (folder.empty()) {
        log->WriteLog(0, "[Error][CRegistryHelper]backupServiceLog: the program's folder is unknown.");
        return;
    }
    std::string logPath = folder + "SwitchDebuglog.log";
    std::string backupPath = folder + "SwitchDebuglog_bk.log";
    log->WriteLog(2, "[Info][CRegistryHelper]backupServiceLog path=%s, path_bk=%s ", logPath.c_str(),
                  backupPath.c_str());

    WIN32_FIND_DATAA found;
    // Only the file's size is needed: the search ends with the test.
    if (UniqueFindHandle(FindFirstFileA(logPath.c_str(), &found))) {
        // Joins the two 32-bit halves, e.g. high 1 and low 0 give 4294967296 bytes.
        unsigned long long size =
            (static_cast<unsigned long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        char sizeText[32] = {0};
        snprintf(sizeText, sizeof(sizeText), "%llu", size);
        log->WriteLog(2, "[Info][CRegistryHelper::]backupServiceLog File size=%s ", sizeText);
        // 0xA00000 is 10485760 bytes (10 MiB); a file of exactly that size is kept as it is.
        if (size > 0xA00000ULL) {
            log->WriteLog(2, "[Info][CRegistryHelper::]backup(>10M) log start.");
            // A rename onto an existing backup fails: the old backup goes first.
            if (GetFileAttributesA(backupPath.c_str()) != INVALID_FILE_ATTRIBUTES)
                ShellFileOperation(FO_DELETE, backupPath);
            ShellFileOperation(FO_RENAME, logPath, backupPath);
        }
    }

    // These two deletions run on every call that got this far, whether or not the program's log
    // was found or rotated, and whatever their outcome.
    ShellFileOperation(FO_DELETE, "C:\\ProgramData\\Nembrix R470 Driver Package\\logs\\Hostsync.exe.log");
    ShellFileOperation(FO_DELETE, "C:\\ProgramData\\Nembrix R470 Driver Package\\logs\\Hostsync.exeEx.log");

    log->WriteLog(2, "[Info][CRegistryHelper::]backupServiceLog done");
}

void CRegistryHelper::DeleteFwData()
{
    IGlobalTools::ILogEx* log = Log();
    log->WriteLog(2, "[Info][CRegistryHelper::]DeleteFwData enter");
    // The folder comes from the global environment and is deleted with all its contents; the flags
    // carry no undo request, so nothing goes to the recycle bin. The path is logged after the
    // deletion.
    std::string path = CGlobalEnv::GetInstance()->GetCfgDbDir();
    ShellFileOperation(FO_DELETE, path);
    log->WriteLog(2, "[Info][CRegistryHelper::]DeleteFwData path=%s", path.c_str());
    log->WriteLog(2, "[Info][CRegistryHelper::]DeleteFwData done");
}

int CRegistryHelper::getNonSecureEnable()
{
    return ReadBaseConfigFlag("CONFIG_NONSECURE_ENABLE", "[Info][CRegistryHelper]getNonSecureEnable enter:",
                              "CONFIG_NONSECURE_ENABLE = %d", "[Info][CRegistryHelper]getNonSecureEnable done.");
}

int CRegistryHelper::IsFwUniversalEnabled()
{
    return ReadBaseConfigFlag("FWPACK_UNIVERSAL_EN", "[Info][CRegistryHelper]IsFwUniversalEnabled enter:",
                              "FWPACK_UNIVERSAL_EN = %d", "[Info][CRegistryHelper]IsFwUniversalEnabled done.");
}

// ---- devices --------------------------------------------------------------------------------

int CRegistryHelper::Present7560DevIndex()
{
    // Order matters: IDs are matched by substring, so the three SUBSYS entries come before the
    // bare device entry, which would match them too. An ID containing the second entry's text
    // gives 4214, while one with any other subsystem falls through to 7560.
    static const struct {
        const char* text;
        int index;
    } kDevices[] = {
        {"PCI\\VEN_8086&DEV_7560&SUBSYS_3B7D0A65", 4215},
        {"PCI\\VEN_8086&DEV_7560&SUBSYS_3B7D0A64", 4214},
        {"PCI\\VEN_8086&DEV_7560&SUBSYS_3B7D0A61", 4211},
        {"PCI\\VEN_8086&DEV_7560", 7560},
    };

    IGlobalTools::ILogEx* log = Log();
    log->WriteLog(2, "[Info]Present7560DevIndex Enter");
    int result = 0;
    DWORD error = 0;
    // A failed Open leaves the result at 0 and still reaches Close below.
    if (!g_devices->Open(&error)) {
        log->WriteLog(2, "[Error]SetupDiGetClassDevs Failed! GetLastError=%d", static_cast<int>(error));
    } else {
        std::string id;
        int next = 0;
        // Stops at the first device whose ID matches, at the end of the list, or at a failure; so
        // the first matching device in listing order decides, not the table order across devices.
        while (result == 0 && (next = g_devices->Next(&id, &error)) == 1) {
            // IDs are compared upper-cased because the table holds upper-case text.
            std::string upper = Upper(id);
            for (const auto& device : kDevices) {
                if (upper.find(device.text) != std::string::npos) {
                    log->WriteLog(2, "[Info] Device %s is found", upper.c_str());
                    result = device.index;
                    break;
                }
            }
        }
        // A failure can only come before a match, so the result is then 0.
        if (next < 0)
            log->WriteLog(2, "[Error]SetupDiGetDeviceInstanceId Failed! GetLastError=%d", static_cast<int>(error));
    }
    g_devices->Close();
    log->WriteLog(2, "[Info]Present7560DevIndex=%d Done", result);
    return result;
}

// ---- modem probes ---------------------------------------------------------------------------

namespace {

// What one probe attempt came to.
enum class ProbeStep { NoChannel, OpenFailed, Sent };

// One probe attempt: a new channel, opened, one AT command, closed (the close also ends the
// object, and follows every open attempt). openFailLine and sendFailLine (level 0) are logged
// when given; *sendResult is ExecuteCmd's result and reply its text when the command was sent.
ProbeStep ProbeOnce(const char* command, const char* openFailLine, const char* sendFailLine, int* sendResult,
                    std::string& reply)
{
    // Each attempt asks the hook for a new channel; a null one ends the attempt before anything is
    // logged.
    UniqueMbimChannel channel(g_channel());
    if (!channel)
        return ProbeStep::NoChannel;
    ProbeStep step = ProbeStep::OpenFailed;
    // 0 means opened. On both failure paths, reply and *sendResult stay as the caller set them.
    if (channel->OpenMbimChannel() != 0) {
        if (openFailLine != nullptr)
            Log()->WriteLog(0, openFailLine);
    } else {
        // The command goes out with its length excluding the terminator, and reply is handed back
        // even when ExecuteCmd's result is nonzero.
        step = ProbeStep::Sent;
        *sendResult = channel->ExecuteCmd(command, static_cast<int>(strlen(command)), &reply, nullptr,
                                          AT_DEVICE_SERVICE_ID, 1);
        if (*sendResult != 0 && sendFailLine != nullptr)
            Log()->WriteLog(0, sendFailLine);
    }
    channel.reset();
    return step;
}

} // namespace

int CRegistryHelper::resetModule()
{
    IGlobalTools::ILogEx* log = Log();
    log->WriteLog(2, "[Info][CRegistryHelper] resetModule enter. ");
    std::string reply;
    int sent = -1;
    ProbeStep step = ProbeOnce("AT+CFUN=1,1\r\n", "[Error]OpenMbimChannel Fail.",
                               "[Error]CRegistryHelper] Execute AT+CFUN cmd? Error.", &sent, reply);
    // Gives 1 only when the command was sent, ExecuteCmd returned 0 and the reply reads as OK; a
    // missing channel or a failed open gives 0 without any retry.
    int result = (step == ProbeStep::Sent && sent == 0 && IsOkReply(reply)) ? 1 : 0;
    log->WriteLog(2, "[Info][CRegistryHelper::] resetModule done. ");
    return result;
}

int CRegistryHelper::checkMBIMok()
{
    // 11 attempts, with a 2000 ms pause after each failed one except the last: at most 10 pauses,
    // 20 s in all.
    const int kAttempts = 11;
    IGlobalTools::ILogEx* log = Log();
    log->WriteLog(2, "[Info][CRegistryHelper] checkMBIMok enter. ");
    bool ok = false;
    for (int attempt = 1; attempt <= kAttempts && !ok; ++attempt) {
        // A fresh reply each round, so text from an earlier attempt cannot count.
        std::string reply;
        int sent = -1;
        ProbeOnce("AT\r\n", "[Error]OpenMbimChannel Fail.", "[Error] Execute reset cmd fail.", &sent, reply);
        // The verdict rests on the reply alone, not on ExecuteCmd's result or the probe step; a
        // missing channel or a failed open leaves the reply empty.
        ok = IsOkReply(reply);
        if (!ok && attempt < kAttempts) {
            log->WriteLog(0, "[Error] Open mbim channel fail, wait 2s.");
            g_pause(2000);
        }
    }
    log->WriteLog(2, "[Info][CRegistryHelper::] checkMBIMok=%s done. ", ok ? "true" : "false");
    return ok ? 1 : 0;
}

// Unlike checkMBIMok, an attempt counts only when the command was sent and ExecuteCmd returned 0,
// and failures to get or open a channel are not logged. Pauses: 10 s first, then up to 11 × 3 s
// between the 12 attempts, 43 s at most.
int CheckMbim()
{
    const int kAttempts = 12;
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Infomation][CheckMbim] Check MBIM Port BEGIN");
    g_pause(10000);
    bool ok = false;
    for (int attempt = 1; attempt <= kAttempts && !ok; ++attempt) {
        std::string reply;
        int sent = -1;
        if (ProbeOnce("at\r\n", nullptr, nullptr, &sent, reply) == ProbeStep::Sent && sent == 0) {
            ok = IsOkReply(reply);
            if (!ok)
                log->WriteLog(2, "[Fail]Cannot get OK response.");
        }
        if (!ok && attempt < kAttempts) {
            // The comma after "count" is the full-width comma of code page 936.
            log->WriteLog(2, "[Info]CheckMbim done, check 10 count\xA3\xAC" "3S per");
            g_pause(3000);
        }
    }
    log->WriteLog(2, "[Info]CheckMbim done, result=%s ", ok ? "true" : "false");
    return ok ? 1 : 0;
}

// ---- sessions and restart -------------------------------------------------------------------

namespace {

// The terminal-session functions, bound from the system folder at first use: wtsapi32.dll is not a
// known system library, so an import of it would be searched for in the program's own folder.
struct SessionFunctions {
    decltype(&WTSEnumerateSessionsA) enumerate = nullptr;
    decltype(&WTSFreeMemory) freeMemory = nullptr;
};

const SessionFunctions& Sessions()
{
    // Bound once per process in this static's initialiser; whatever the first lookup gave is kept
    // for the life of the process.
    static const SessionFunctions functions = [] {
        SessionFunctions bound;
        bound.enumerate = GetSystemFunctionAs<decltype(&WTSEnumerateSessionsA)>("wtsapi32.dll", "WTSEnumerateSessionsA");
        bound.freeMemory = GetSystemFunctionAs<decltype(&WTSFreeMemory)>("wtsapi32.dll", "WTSFreeMemory");
        return bound;
    }();
    return functions;
}

} // namespace

int CRegistryHelper::GetCurrentSessionID()
{
    IGlobalTools::ILogEx* log = Log();
    PWTS_SESSION_INFOA sessions = nullptr;
    DWORD count = 0;
    const SessionFunctions& wts = Sessions();
    // Reserved must be 0 and version 1. Either function missing, or a failed enumeration, is
    // treated as zero sessions.
    if (wts.enumerate == nullptr || wts.freeMemory == nullptr ||
        !wts.enumerate(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) {
        // Reset so that the loop runs zero times and nothing is freed.
        sessions = nullptr;
        count = 0;
    }
    log->WriteLog(2, "[GetCurrentSessionID] EnumerateSessions SessionCount=%d!", static_cast<int>(count));
    int result = 0;
    for (DWORD i = 0; i < count; ++i) {
        const WTS_SESSION_INFOA& session = sessions[i];
        log->WriteLog(2,
                      "[GetCurrentSessionID] Enum session: si.SessionId=%d , si.State=%d(0=active), "
                      "pSessionInfo:si.pWinStationName=%s",
                      static_cast<int>(session.SessionId), static_cast<int>(session.State),
                      session.pWinStationName != nullptr ? session.pWinStationName : "");
        // The first active session in enumeration order wins; with none, or with no enumeration,
        // the result is 0.
        if (session.State == WTSActive) {
            log->WriteLog(2, "[GetCurrentSessionID] Get current Active session = %d ",
                          static_cast<int>(session.SessionId));
            result = static_cast<int>(session.SessionId);
            break;
        }
    }
    // sessions is non-null only after a successful enumeration, which also means freeMemory was
    // bound.
    if (sessions != nullptr)
        wts.freeMemory(sessions);
    return result;
}

// Returns 1 only when the adjustment took effect; 0 when the token cannot be opened, the privilege
// name cannot be looked up, or the adjustment fails.
int EnableShutdownPrivilege()
{
    UniqueKernelHandle token;
    // The token handle is closed when token goes out of scope, on every return path.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put()))
        return 0;
    int result = 0;
    TOKEN_PRIVILEGES privileges;
    memset(&privileges, 0, sizeof(privileges));
    // A null system name looks the privilege up on the local machine.
    if (LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid)) {
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        // The call succeeds also when the token lacks the privilege: that is reported as
        // ERROR_NOT_ALL_ASSIGNED and counts as a failure.
        if (AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr) &&
            GetLastError() != ERROR_NOT_ALL_ASSIGNED)
            result = 1;
    }
    return result;
}

// Asks for a restart of the local machine, showing message, with a 30 s delay; force passes
// through as the close-apps flag. Returns the shutdown hook's result, or 0 when the version query
// fails.
int RebootSystem(const char* message, BOOL force)
{
    OSVERSIONINFOA version;
    memset(&version, 0, sizeof(version));
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExA(&version))
        return 0;
    // The privilege step runs only on NT-family platforms, and its result is not checked.
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT)
        EnableShutdownPrivilege();
    // The message is copied into a writable, zero-terminated buffer because the hook takes LPSTR;
    // a null message becomes empty text.
    std::vector<char> text;
    if (message != nullptr)
        text.assign(message, message + strlen(message));
    text.push_back('\0');
    return g_shutdown(nullptr, text.data(), 30, force, TRUE);
}
