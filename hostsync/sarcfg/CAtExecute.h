// The AT executor: sends one AT command to the modem through the MBIM device-service channel and
// decides whether it succeeded (the channel opened, the command executed and the reply is an OK
// reply by IsOkReply).
#pragma once

#include <windows.h>

#include <string>

#include "hostsync/core/params/IAtInterface.h"
#include "tools/IGlobalTools.h"
#include "tools/UniqueHandle.h"

class CAtExecute {
public:
    // Pause between two attempts of SendAtCommandRetry.
    using PauseFunction = void (*)(DWORD milliseconds);

    CAtExecute();
    virtual ~CAtExecute();

    CAtExecute(const CAtExecute&) = delete;
    CAtExecute& operator=(const CAtExecute&) = delete;

    // 0 an OK reply (IsOkReply); 1 no channel object; 2 open failed; 3 execute failed; 4 any other
    // reply, an empty one included. The reply text is handed back in every case (empty for 1 and 2).
    int SendAtCommand(std::string command, std::string* reply);

    // Sends until an attempt gives 0, at most retries + 2 times, pausing intervalSeconds after every
    // failed attempt; retries and intervalSeconds outside 0..10 become 3. Returns 0 or the last code.
    int SendAtCommandRetry(int retries, int intervalSeconds, std::string command, std::string* reply);

    // Runs the container's commands in order on one channel, each up to 3 tries, all of them under
    // one hold of the OEM lock, so no other user of the channel sends in between. Returns 2 when
    // there is no channel or it did not open, ORed with the container's judgement of each reply (a
    // command without any reply after its last try is judged as an empty reply).
    int Execute(IAtInterface* commands);

    // Query getters: each sends its command once and returns the code of SendAtCommand (or 4).
    int GetLockCarValue(std::string* lockFlag, std::string* carrierId);
    int GetFDCarValue(std::string* carrier);
    int GetBodySarValue(std::string* reply);
    int GetGTTASCFGValue(std::string* reply);
    int GetGTTASValue(std::string* reply);
    int GetBodySarOnValue(std::string* reply);
    int GetTaSarOnValue(std::string* value);

    // Position of the n-th occurrence of c in text, or -1 (also for n below 1).
    static int FindNthChar(std::string text, char c, int n);

    // Replaces the pause (Sleep by default); null restores it.
    static void SetPauseFunction(PauseFunction pause);

private:
    UniqueToolObject<IGlobalTools::ILog> m_pLog;
};
