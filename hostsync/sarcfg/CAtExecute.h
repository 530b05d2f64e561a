// The AT executor: sends one AT command to the modem through the MBIM device-service channel and
// decides whether it succeeded (the channel opened, the command executed and the reply holds "OK").
#pragma once

#include <windows.h>

#include <string>

#include "IGlobalTools.h"

class CAtExecute {
public:
    // Pause between two attempts of SendAtCommandRetry.
    using PauseFunction = void (*)(DWORD milliseconds);

    CAtExecute();
    virtual ~CAtExecute();

    CAtExecute(const CAtExecute&) = delete;
    CAtExecute& operator=(const CAtExecute&) = delete;

    // 0 reply holds "OK"; 1 no channel object; 2 open failed; 3 execute failed; 4 reply empty or
    // without "OK". The reply text is handed back in every case (empty for 1 and 2).
    int SendAtCommand(std::string command, std::string* reply);

    // Sends until an attempt gives 0, at most retries + 2 times, pausing intervalSeconds after every
    // failed attempt; retries and intervalSeconds outside 0..10 become 3. Returns 0 or the last code.
    int SendAtCommandRetry(int retries, int intervalSeconds, std::string command, std::string* reply);

    // Replaces the pause (Sleep by default); null restores it.
    static void SetPauseFunction(PauseFunction pause);

private:
    IGlobalTools::ILog* m_pLog = nullptr;
};
