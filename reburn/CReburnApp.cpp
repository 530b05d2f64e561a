#include "reburn/CReburnApp.h"

#include <string>

#include "reburn/CDownloadFirmware.h"
#include "reburn/CRegistryHelper.h"
#include "tools/IGlobalTools.h"
#include "reburn/IsComPortExist.h"

namespace {

const char kStateValue[] = "iReburnState";
const char kModemPortId[] = "USB\\VID_8087&PID_0ACC&REV_0100&MI_00";

// The program's folder with its trailing backslash. False when the module path cannot be read
// whole into its 260 bytes (a path cut at the buffer's end can name an ancestor folder) or holds
// no backslash.
bool ProgramFolder(std::string& folder)
{
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    if (length == 0 || length >= sizeof(path))
        return false;
    std::string text(path, length);
    size_t slash = text.rfind('\\');
    if (slash == std::string::npos)
        return false;
    folder = text.substr(0, slash + 1);
    return true;
}

} // namespace

BOOL CReburnApp::InitInstance()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    CRegistryHelper registry;

    if (registry.SetReburnRegValue(kStateValue, "-1") == 0)
        log->WriteLog(0, "[Infomation][IsComPortExist] SetReburnRegValue-begin flash -iReburn=%d", -1);

    if (!IsComPortExist(kModemPortId)) {
        if (registry.SetReburnRegValue(kStateValue, "0") == 0)
            log->WriteLog(0, "[Infomation][IsComPortExist] DownloadFirmwareEx-begin flash -iReburn=%d", 0);
        return FALSE;
    }

    if (registry.SetReburnRegValue(kStateValue, "2") == 0)
        log->WriteLog(0, "[Infomation][IsComPortExist] SetReburnRegValue-begin flash -iReburn=%d", 2);

    // The images lie beside the program; without its folder there is nothing to hand over.
    int outcome = 0;
    std::string folder;
    if (ProgramFolder(folder))
        outcome = CDownloadFirmware::DownloadFirmwareEx(folder + "module_sw.fls", folder + "nvm.fls");
    else
        log->WriteLog(0, "[Error][CReburnApp::InitInstance] Invalid module path, no flash.");
    const int state = outcome == 1 ? 0 : 1;
    if (registry.SetReburnRegValue(kStateValue, state == 0 ? "0" : "1") == 0)
        log->WriteLog(0, "[Infomation][IsComPortExist] DownloadFirmwareEx-begin flash -iReburn=%d", state);
    return FALSE;
}
