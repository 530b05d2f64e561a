// The service's small registry, file, device and modem helpers, and the reboot helpers.
#pragma once

#include <windows.h>

#include <string>

#include "tools/IGlobalTools.h"

class CRegistryHelper {
public:
    // 0 when a text value was read into out; 1 otherwise (a value of another type leaves out as it was).
    int GetBaseBoardProduct(std::string valueName, std::string& out);
    int GetSarTableId(std::string valueName, std::string& out);

    // Rotates "SwitchDebuglog.log" beside the program above 10 MiB and deletes the shared log files.
    void backupServiceLog();
    // Deletes the configuration data folder.
    void DeleteFwData();
    int getNonSecureEnable();
    int IsFwUniversalEnabled();
    // 4215, 4214, 4211 or 7560 for the first present modem device that matches; 0 for none.
    int Present7560DevIndex();
    int resetModule();
    int checkMBIMok();
    // ID of the first active terminal session, or 0.
    int GetCurrentSessionID();
};

int CheckMbim();
int EnableShutdownPrivilege();
int RebootSystem(const char* message, BOOL force);

// Replaceable system actions. The service never changes them; tests put their own in place so that
// nothing pauses for real, resets a modem or restarts the machine.
namespace RegistryHelperHooks {

// A pause of the probes (Sleep).
typedef void (*PauseFn)(DWORD milliseconds);
// A new AT channel for one probe attempt, or null (GetToolObject for IID_IMbimChannel).
typedef IGlobalTools::IMbimChannel* (*ChannelFn)();
// The restart request (InitiateSystemShutdownA).
typedef BOOL (*ShutdownFn)(LPSTR machine, LPSTR message, DWORD timeout, BOOL forceAppsClosed, BOOL reboot);

// The list of present devices' instance IDs (SetupAPI, all classes).
class IDeviceIdList {
public:
    virtual ~IDeviceIdList() {}
    // Starts a listing; false with *error on failure.
    virtual bool Open(DWORD* error) = 0;
    // 1: the next ID is in *id; 0: end of the list; -1: failure with *error.
    virtual int Next(std::string* id, DWORD* error) = 0;
    virtual void Close() = 0;
};

// Each setter returns the hook it replaced; null puts the system's own back.
PauseFn SetPause(PauseFn pause);
ChannelFn SetChannelSource(ChannelFn source);
ShutdownFn SetShutdown(ShutdownFn shutdown);
IDeviceIdList* SetDeviceIdList(IDeviceIdList* list);

} // namespace RegistryHelperHooks
