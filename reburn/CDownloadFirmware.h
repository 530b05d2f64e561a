// The firmware flash hand-over to the outside flash service: image files into the Windows
// folder's firmware-flash folder, a ready flag and the service's progress in registry values,
// and a named event at the end that asks for a check of the modem's port.
#pragma once

#include <windows.h>

#include <string>

class CDownloadFirmware {
public:
    // The hand-over's waits (milliseconds) and poll counts. The defaults are the ones the flash
    // service expects; test programs shorten them through Timing().
    struct TimingSettings {
        DWORD readyDelayMs = 1500;     // after FlashState = 1, before fls_ready = 1
        int startPolls = 10;           // reads of Flash_OnGoing
        DWORD startPollPauseMs = 1000; // before each of them
        int resultPolls = 60;          // reads of Flash_Result
        DWORD resultPollPauseMs = 1000;
        DWORD afterEventMs = 500;      // after setting the port-check event
        DWORD finalPauseMs = 5000;     // at the very end
    };
    static TimingSettings& Timing();

    // REG_DWORD under the toolkit key; 0 written, 1 failed.
    static int SetWARegValue(const std::string name, DWORD value);
    // REG_DWORD under the flash-service key; 0 written, 1 failed.
    static int SetRegValue(const std::string name, DWORD value);
    // 0 and *out set when a REG_DWORD was read from the flash-service key; else 1, *out unchanged.
    static int GetRegValue(const std::string name, DWORD* out);
    // Loads the flash service's library by name from the program's folder or the system folder
    // (never called, never freed); 1 loaded, 0 not.
    static int LoadFirmwareFlashDll();
    // The whole hand-over; 1 success, 0 failure.
    static int DownloadFirmwareEx(std::string fwSrc, std::string nvmSrc);

private:
    // Flash_OnGoing, Flash_Result and Flash_Progress set to 0, so that only the values the flash
    // service writes after fls_ready = 1 count; false (logged) when one cannot be written.
    static bool ResetFlashValues();
    static int SetDwordValue(const std::string& keyPath, const char* operation,
                             const std::string& name, DWORD value);

    // The steps of DownloadFirmwareEx, in its order.
    // Both images copied into the flash folder; false (logged) when there is none or a copy failed.
    static bool CopyImages(const std::string& fwSrc, const std::string& nvmSrc);
    // The flash library loaded, FlashState = 1, the old values reset and fls_ready = 1; true when
    // the flash service was handed the flash.
    static bool HandOver(const TimingSettings& timing);
    // True when the flash service reported Flash_OnGoing = 1 within its polls.
    static bool WaitForStart(const TimingSettings& timing);
    // The flash's outcome from Flash_Result and Flash_Progress: 1 success, 0 failure or time-out.
    static int WaitForResult(const TimingSettings& timing);
    // FlashState = 0 and the port-check event, with their pauses.
    static void EndHandOver(const TimingSettings& timing);
};
