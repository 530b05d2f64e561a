#include "CReburnApp.h"

#include <string>

#include "CDownloadFirmware.h"
#include "CRegistryHelper.h"
#include "IGlobalTools.h"
#include "IsComPortExist.h"

namespace {

const char kStateValue[] = "iReburnState";
const char kModemPortId[] = "USB\\VID_8087&PID_0ACC&REV_0100&MI_00";

// The program's folder with its trailing backslash ("" when the module path holds none).
std::string ProgramFolder()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof(path) - 1);
    std::string folder = path;
    size_t slash = folder.rfind('\\');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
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

    const std::string folder = ProgramFolder();
    const int outcome = CDownloadFirmware::DownloadFirmwareEx(folder + "module_sw.fls", folder + "nvm.fls");
    const int state = outcome == 1 ? 0 : 1;
    if (registry.SetReburnRegValue(kStateValue, state == 0 ? "0" : "1") == 0)
        log->WriteLog(0, "[Infomation][IsComPortExist] DownloadFirmwareEx-begin flash -iReburn=%d", state);
    return FALSE;
}
