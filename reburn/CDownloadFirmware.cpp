/*
 * Carries out a firmware flash through an outside flash service that is steered by image files,
 * registry values and one named event. DownloadFirmwareEx copies the two images into the flash
 * folder and clears fls_ready. It then runs HandOver, WaitForStart and WaitForResult in turn, each
 * only when the step before it succeeded, and EndHandOver closes every run whose copy worked.
 * fls_ready and the service's Flash_* values are REG_DWORD values under the flash-service key,
 * reached through SetRegValue and GetRegValue, while FlashState lives under the toolkit key; both
 * key paths come from CGlobalEnv. Waits and poll counts come from one process-wide TimingSettings.
 */
#include "reburn/CDownloadFirmware.h"

#include <shlwapi.h>

#include "reburn/CGlobalEnv.h"
#include "tools/IGlobalTools.h"
#include "tools/UniqueHandle.h"

namespace {

const char kFlashLibrary[] = "WWANFirmwareFlash.dll";
// The "Global\\" prefix puts the event in the machine-wide kernel namespace, so a process in
// another session can open the same event.
const char kPortCheckEvent[] = "Global\\PVT_NOTIFY_EVENT";
const REGSAM kOpenAccess = KEY_READ | KEY_WRITE | KEY_WOW64_32KEY; // 0x2021F
const REGSAM kReadAccess = KEY_READ | KEY_WOW64_32KEY;             // 0x20219

} // namespace

CDownloadFirmware::TimingSettings& CDownloadFirmware::Timing()
{
    // Built with the defaults on first use; a change made through the returned reference applies
    // to every later run.
    static TimingSettings settings;
    return settings;
}

// Opens the key for read and write, creating it first when the open fails, then writes value as
// REG_DWORD; returns 0 when written and 1 on failure, and operation is used only in the log text.
int CDownloadFirmware::SetDwordValue(const std::string& keyPath, const char* operation,
                                     const std::string& name, DWORD value)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Infomation][CDownloadFirmware::%s](%s,%d) Enter,path=%s", operation,
                  name.c_str(), static_cast<int>(value), keyPath.c_str());

    UniqueRegKey key;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, kOpenAccess, key.put());
    if (status != ERROR_SUCCESS) {
        // This handle only makes the key exist; the value is written through key, which is opened
        // again with kOpenAccess.
        UniqueRegKey created;
        status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                                 created.put(), nullptr);
        if (status != ERROR_SUCCESS) {
            log->WriteLog(0, "[Error][CDownloadFirmware::%s] Create fw switch key fail.return=%d,Err-Code %d",
                          operation, static_cast<int>(status), static_cast<int>(GetLastError()));
            return 1;
        }
        log->WriteLog(0, "[Error][CDownloadFirmware::%s] Create fw switch key success.", operation);
        status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, kOpenAccess, key.put());
        if (status != ERROR_SUCCESS) {
            log->WriteLog(0, "[Error][CDownloadFirmware::%s] Open fw switch key fail.return=%d, Err-Code %d",
                          operation, static_cast<int>(status), static_cast<int>(GetLastError()));
            return 1;
        }
    }

    status = RegSetValueExA(key.get(), name.c_str(), 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&value), sizeof(value));
    if (status != ERROR_SUCCESS) {
        // The registry reports its error by return value; the thread's last error is not set.
        log->WriteLog(0, "[Error][CDownloadFirmware::%s] Set value fail. Code %d", operation,
                      static_cast<int>(status));
        return 1;
    }
    return 0;
}

int CDownloadFirmware::SetWARegValue(const std::string name, DWORD value)
{
    return SetDwordValue(CGlobalEnv::GetInstance()->GetMbimToolkitKey(), "SetWARegValue", name, value);
}

int CDownloadFirmware::SetRegValue(const std::string name, DWORD value)
{
    return SetDwordValue(CGlobalEnv::GetInstance()->GetFlashServiceKey(), "SetRegValue", name, value);
}

int CDownloadFirmware::GetRegValue(const std::string name, DWORD* out)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    const std::string keyPath = CGlobalEnv::GetInstance()->GetFlashServiceKey();

    UniqueRegKey key;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, kReadAccess, key.put());
    if (status != ERROR_SUCCESS) {
        log->WriteLog(0, "[Error][CDownloadFirmware::GetRegValue] RegOpenKeyEx Fail. Code %d",
                      static_cast<int>(status));
        return 1;
    }

    DWORD type = 0;
    DWORD data = 0;
    // size goes in as the buffer size and comes back as the stored size; a value longer than four
    // bytes makes the query itself fail, and this returns 1.
    DWORD size = sizeof(data);
    status = RegQueryValueExA(key.get(), name.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(&data), &size);
    if (status != ERROR_SUCCESS) {
        log->WriteLog(0, "[Error][CDownloadFirmware::GetRegValue] RegQueryValueEx Fail. Code %d",
                      static_cast<int>(status));
        return 1;
    }
    log->WriteLog(2, "[Infomation][CDownloadFirmware::GetRegValue]Query fw switch key value success.");
    // A value of another type, such as REG_SZ, or one shorter than four bytes is rejected with 1,
    // and *out is left as it was.
    if (type != REG_DWORD || size != sizeof(data))
        return 1;
    // A null out still gives 0 for a readable REG_DWORD, so the call can serve as a check on its
    // own.
    if (out != nullptr)
        *out = data;
    log->WriteLog(0, "[Infomation][CDownloadFirmware::GetRegValue]The reg(REG_DWORD) %s ,value is %d.",
                  name.c_str(), static_cast<int>(data));
    return 0;
}

// The return is the reverse of the registry helpers: 1 means loaded, which HandOver tests with !.
int CDownloadFirmware::LoadFirmwareFlashDll()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    // Loaded to check that the flash service is installed; nothing in it is called and the
    // module stays loaded for the rest of the process. The program runs elevated: only its own
    // folder and the system folder are searched, never the working folder or PATH.
    if (LoadLibraryExA(kFlashLibrary, nullptr,
                       LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr) {
        log->WriteLog(0, "[Infomation][CDownloadFirmware::DownloadFirmwareEx]  WWANFirmwareFlash.dll load success.");
        return 1;
    }
    log->WriteLog(0, "[Error][CDownloadFirmware::DownloadFirmwareEx] WWANFirmwareFlash.dll load fail. Code %d",
                  static_cast<int>(GetLastError()));
    return 0;
}

bool CDownloadFirmware::ResetFlashValues()
{
    // Stops at the first value that cannot be written, leaving the later ones as they were.
    for (const char* name : {"Flash_OnGoing", "Flash_Result", "Flash_Progress"}) {
        if (SetRegValue(name, 0) != 0) {
            GetLogInstance()->WriteLog(0, "[Error][CDownloadFirmware::DownloadFirmwareEx]reset %s=0 fail.", name);
            return false;
        }
    }
    return true;
}

bool CDownloadFirmware::CopyImages(const std::string& fwSrc, const std::string& nvmSrc)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    const std::string flashPath = CGlobalEnv::GetInstance()->GetFlashPath();
    if (flashPath.empty()) {
        // No Windows folder: the images would land in the working folder.
        log->WriteLog(0, "[Error][CDownloadFirmware::DownloadFirmwareEx] Flash path is empty, no flash.");
        return false;
    }
    // A failed CreateDirectoryA is not checked here; it shows up as a failed copy below.
    if (!PathIsDirectoryA(flashPath.c_str()))
        CreateDirectoryA(flashPath.c_str(), nullptr);
    // The file names are appended directly, so the flash path has to end with a separator.
    const std::string fwDest = flashPath + "module_sw.fls";
    const std::string nvmDest = flashPath + "nvm.fls";
    log->WriteLog(0, "[Infomation][CDownloadFirmware::DownloadFirmwareEx] \r\n FwFlsSrcPath=%s, FwFlsDesPath=%s,\r\nNvmFlsSrcPath=%s, NvmFlsDesPath=%s.",
                  fwSrc.c_str(), fwDest.c_str(), nvmSrc.c_str(), nvmDest.c_str());

    // Both copies are tried; the first failure's code is the one reported.
    DWORD copyError = ERROR_SUCCESS;
    bool copyFailed = false;
    const std::string* sources[] = {&fwSrc, &nvmSrc};
    const std::string* destinations[] = {&fwDest, &nvmDest};
    for (int i = 0; i < 2; ++i) {
        // An empty source is skipped, so with both sources empty nothing is copied and the step
        // succeeds.
        if (sources[i]->empty())
            continue;
        // CopyFileA comes first in the condition, so it runs for both files even after a failure;
        // FALSE lets it overwrite an existing image.
        if (!CopyFileA(sources[i]->c_str(), destinations[i]->c_str(), FALSE) && !copyFailed) {
            copyFailed = true;
            copyError = GetLastError();
        }
    }
    if (copyFailed) {
        log->WriteLog(0, "[Error][CDownloadFirmware::DownloadFirmwareEx]Copy File Fail. Code %d",
                      static_cast<int>(copyError));
        return false;
    }
    return true;
}

bool CDownloadFirmware::HandOver(const TimingSettings& timing)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    if (!LoadFirmwareFlashDll())
        return false;
    SetWARegValue("FlashState", 1);
    Sleep(timing.readyDelayMs);
    // Values left by an earlier flash would be read as this flash's start and outcome: a
    // failed reset ends the hand-over before fls_ready = 1.
    if (!ResetFlashValues())
        return false;
    if (SetRegValue("fls_ready", 1) != 0) {
        log->WriteLog(0, "[Error][CDownloadFirmware::DownloadFirmwareEx]set fls_ready=1 fail.");
        return false;
    }
    log->WriteLog(2, "[Infomation][CDownloadFirmware::DownloadFirmwareEx]Write fls_ready=1 success.");
    return true;
}

bool CDownloadFirmware::WaitForStart(const TimingSettings& timing)
{
    bool started = false;
    // The pause comes before each read, so with the defaults the service has about 10 × 1000 ms to
    // set Flash_OnGoing = 1; a failed read counts as not started for that poll.
    for (int poll = 0; poll < timing.startPolls && !started; ++poll) {
        Sleep(timing.startPollPauseMs);
        DWORD onGoing = 0;
        started = GetRegValue("Flash_OnGoing", &onGoing) == 0 && onGoing == 1;
    }
    if (!started)
        GetLogInstance()->WriteLog(2, "[Error][CDownloadFirmware::DownloadFirmwareEx] No Flash_OnGoing=1 found, Flash process is not started.");
    return started;
}

int CDownloadFirmware::WaitForResult(const TimingSettings& timing)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(0, "[Infomation][CDownloadFirmware::DownloadFirmwareEx] Flash_OnGoing=1,Flash process start...");
    DWORD flashResult = 0;
    DWORD progress = 0;
    for (int t = 0; t < timing.resultPolls; ++t) {
        // A failed read leaves flashResult at its last value, 0 before the first good read, so the
        // flash counts as still running.
        GetRegValue("Flash_Result", &flashResult);
        if (flashResult == 3 || flashResult == 4) {
            log->WriteLog(0, "[Infomation][CDownloadFirmware::DownloadFirmwareEx] Flash process(time=%d) is completed.", t);
            // Outcome 4 is a success on its own, while 3 is a success only when the last progress
            // read was 100: 3 with progress 100 gives 1, and 3 with progress 90 gives 0.
            return (flashResult == 4 || progress == 100) ? 1 : 0;
        }
        // Progress is read after the result check, so the test above sees the progress from the
        // previous poll.
        if (GetRegValue("Flash_Progress", &progress) == 0)
            log->WriteLog(0, "VOQ[Infomation]RunTallyviewBar-dw_value=%d", static_cast<int>(progress));
        // With the defaults this waits about 60 × 1000 ms before it gives up with 0.
        Sleep(timing.resultPollPauseMs);
    }
    log->WriteLog(0, "[Error][CDownloadFirmware::DownloadFirmwareEx] Flash process(downloading) time out.");
    return 0;
}

void CDownloadFirmware::EndHandOver(const TimingSettings& timing)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    SetWARegValue("FlashState", 0);

    // OpenEventA only opens an event that already exists; when there is none, the error is logged
    // and only the final pause follows.
    UniqueKernelHandle trigger(OpenEventA(EVENT_ALL_ACCESS, FALSE, kPortCheckEvent));
    if (trigger) {
        SetEvent(trigger.get());
        log->WriteLog(0, "[Infomation][DownloadFirmwareEx] SetEvent to trigger WA port check .");
        Sleep(timing.afterEventMs);
        trigger.reset();
    } else {
        log->WriteLog(0, "[Error][DownloadFirmwareEx]hTriggerEvent(WA) == NULL.error=%d",
                      static_cast<int>(GetLastError()));
    }

    Sleep(timing.finalPauseMs);
}

int CDownloadFirmware::DownloadFirmwareEx(std::string fwSrc, std::string nvmSrc)
{
    // A copy of the settings, so a change made through Timing() during the run does not affect
    // this run.
    const TimingSettings timing = Timing();

    // A failed copy returns before any registry value is touched and without EndHandOver.
    if (!CopyImages(fwSrc, nvmSrc))
        return 0;

    // A failure here is only logged, and the hand-over goes on.
    if (SetRegValue("fls_ready", 0) != 0)
        GetLogInstance()->WriteLog(0, "[Error][CDownloadFirmware::DownloadFirmwareEx]set fls_ready=0 fail.");

    int result = 0;
    // WaitForStart runs only after a successful HandOver, and WaitForResult only after the service
    // has started.
    if (HandOver(timing) && WaitForStart(timing))
        result = WaitForResult(timing);

    // Runs whenever the images were copied, so FlashState is written 0 after every attempt,
    // including one where HandOver failed before it was set to 1.
    EndHandOver(timing);
    return result;
}
