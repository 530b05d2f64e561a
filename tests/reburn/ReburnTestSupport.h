// What Reburn's tests share: the prefix's firmware-flash folder, the simulated flash service run
// as a child process, files and clean-up.
#pragma once

#include <windows.h>

#include <string>

namespace reburntest {

const char kPortId[] = "USB\\VID_8087&PID_0ACC&REV_0100&MI_00";

// A path CTest hands over in `variable` (a Unix path, reached through Wine's Z: drive).
std::string PathFromEnvironment(const char* variable);

// This test program's folder, with a trailing backslash.
std::string ProgramFolder();

// The hand-over's iReburnState, or "<missing>" when it is not there.
std::string State();

// The Windows folder's firmware-flash folder, with a trailing backslash.
std::string FlashFolder();

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);

// Removes the images from the flash folder; with `folders`, the flash folders too.
void CleanFlashFolder(bool folders);

// Fake ports, the hand-over's values and the images in the flash folder all gone.
void ResetPrefixState();

// The simulated flash service (flashsvc serve), started and waited for.
class FlashService {
public:
    // Starts it and waits until its port-check event exists. False when it did not start.
    bool Start(const std::string& script, DWORD limitMs);
    // Its exit code (see flashsvc), or -1 when it did not end within `waitMs`.
    int Finish(DWORD waitMs = 60000);
    ~FlashService();

private:
    PROCESS_INFORMATION m_process = {};
};

} // namespace reburntest
