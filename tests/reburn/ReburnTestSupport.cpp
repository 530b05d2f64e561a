/*
 * Shared helpers for Reburn's tests: CTest's host paths turned into Windows paths, the hand-over's
 * registry state and the firmware-flash folder under the Windows folder, small file helpers, and
 * the simulated flash service as a child process. ResetPrefixState clears fake ports, keys and
 * images between cases. FlashService::Start must come before Finish, and the destructor kills a
 * service that is still running.
 */
#include "tests/reburn/ReburnTestSupport.h"

#include <cstdio>
#include <cstdlib>

#include "sim/flashsvc/FakePort.h"
#include "sim/flashsvc/FlashValues.h"
#include "tests/support/HostPath.h"
#include "tests/support/ProgramPath.h"
#include "tests/support/WholeFile.h"
#include "tests/support/ProcessStart.h"

namespace reburntest {

std::string PathFromEnvironment(const char* variable)
{
    const char* value = std::getenv(variable);
    // An unset variable becomes an empty string rather than a null pointer.
    return HostPathToWindows(value != nullptr ? value : "");
}

std::string ProgramFolder()
{
    return hstest::ProgramFolder();
}

std::string State()
{
    // The default is returned whenever ReadString leaves state unchanged.
    std::string state = "<missing>";
    flashsim::ReadString(flashsim::kFlashServiceKey, "iReburnState", state);
    return state;
}

std::string FlashFolder()
{
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, sizeof(system));
    std::string windows = system;
    windows = windows.substr(0, windows.rfind('\\') + 1);
    return windows + "Firmware\\Firmwareflash\\";
}

std::string ReadFile(const std::string& path)
{
    return hstest::ReadWholeFile(path);
}

bool WriteFile(const std::string& path, const std::string& text)
{
    // Binary mode writes "\r\n" in config texts as is, with no extra CR added.
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose runs even after a short write. The result is true only when both the write and the
    // close succeed.
    return std::fclose(file) == 0 && ok;
}

bool FileExists(const std::string& path)
{
    // Any attributes count, so a folder with that name also counts as existing.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void CleanFlashFolder(bool folders)
{
    const std::string flash = FlashFolder();
    DeleteFileA((flash + "module_sw.fls").c_str());
    DeleteFileA((flash + "nvm.fls").c_str());
    if (folders) {
        // Removing "Firmwareflash\" from the end leaves the Firmware folder. The folders are
        // removed innermost first, because RemoveDirectoryA removes only empty folders.
        const std::string firmware = flash.substr(0, flash.size() - std::string("Firmwareflash\\").size());
        RemoveDirectoryA(flash.c_str());
        RemoveDirectoryA((firmware + "Quorvel\\").c_str());
        RemoveDirectoryA(firmware.c_str());
    }
}

void ResetPrefixState()
{
    flashsim::RemoveFakePorts();
    flashsim::DeleteKeys();
    CleanFlashFolder(false);
}

bool FlashService::Start(const std::string& script, DWORD limitMs)
{
    // The command has the form: "<flashsvc>" serve "<script>" <limitMs>.
    std::string command = "\"" + PathFromEnvironment("HS_FLASHSVC_EXE") + "\" serve \"" + script +
                          "\" " + std::to_string(limitMs);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    if (!hstest::StartProcess(nullptr, command, FALSE, 0, nullptr, nullptr,
                        &startup, &m_process))
        return false;
    // This polls up to 400 times, 25 ms apart (about 10 s), so that Reburn is not started before
    // the service's port-check event exists.
    for (int i = 0; i < 400; ++i) {
        HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, flashsim::kPortCheckEvent);
        if (event != nullptr) {
            CloseHandle(event);
            return true;
        }
        Sleep(25);
    }
    return false;
}

int FlashService::Finish(DWORD waitMs)
{
    if (m_process.hProcess == nullptr)
        return -1;
    // A service that has not ended within waitMs gives -1 and is left to the destructor.
    if (WaitForSingleObject(m_process.hProcess, waitMs) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(m_process.hProcess, &code);
    return static_cast<int>(code);
}

FlashService::~FlashService()
{
    if (m_process.hProcess != nullptr) {
        // A service still running, for example because a case returned before Finish, is killed
        // with 99 so that no child outlives the case.
        if (WaitForSingleObject(m_process.hProcess, 0) != WAIT_OBJECT_0)
            TerminateProcess(m_process.hProcess, 99);
        CloseHandle(m_process.hProcess);
        CloseHandle(m_process.hThread);
    }
}

} // namespace reburntest
