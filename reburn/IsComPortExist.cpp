/*
 * Scans present devices of setup class "Ports" for a hardware ID equal to the caller's ID or one
 * fixed PCI ID. The class GUID is looked up by name. When the name yields no GUID, every present
 * device of every class is listed instead. A failed lookup is logged and counts as not found.
 */
#include "reburn/IsComPortExist.h"

#include <windows.h>
#include <setupapi.h>

#include "tools/DevicePorts.h"
#include "tools/IGlobalTools.h"
#include "tools/UniqueHandle.h"

namespace {

const char kModemPciId[] = "PCI\\VEN_8086&DEV_7560&SUBSYS_00000000";

} // namespace

int IsComPortExist(const std::string hardwareId)
{
    IGlobalTools::ILogEx* log = GetLogInstance();

    GUID classGuid = {};
    DWORD guidCount = 0;
    // Asks for at most one GUID. guidCount reports how many exist and can be 0 while the call
    // succeeds.
    if (!SetupDiClassGuidsFromNameA("Ports", &classGuid, 1, &guidCount)) {
        log->WriteLog(0, "[Infomation][IsComPortExist] SetupDiClassGuidsFromName failed!");
        return 0;
    }

    // The list is destroyed after the last line, when the function returns.
    UniqueDevInfoList devs(guidCount > 0
        ? SetupDiGetClassDevsA(&classGuid, nullptr, nullptr, DIGCF_PRESENT)
        : SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
    if (!devs)
        log->WriteLog(0, "[Infomation][IsComPortExist] SetupDiGetClassDevsA NULL == devs");

    int found = 0;
    DWORD index = 0;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    // Enumeration ends when SetupDiEnumDeviceInfo fails past the last index. A match ends only the
    // inner loop, so later devices are still scanned and logged.
    while (devs && SetupDiEnumDeviceInfo(devs.get(), index, &device)) {
        std::vector<std::string> ids = GetHardwareIds(devs.get(), &device);
        for (size_t i = 0; i < ids.size(); ++i) {
            log->WriteLog(0, "[Infomation][IsComPortExist] HardwareId[%d]=[%s].",
                          static_cast<int>(i), ids[i].c_str());
            // Exact, case-sensitive comparison of each ID string.
            if (ids[i] == hardwareId || ids[i] == kModemPciId) {
                log->WriteLog(0, "[Infomation][IsComPortExist] Found The Device Port HardwareId[%d]=[%s].",
                              static_cast<int>(i), ids[i].c_str());
                found = 1;
                break;
            }
        }
        ++index;
    }

    // Reached after every scan, including an empty list. index is then the number of devices
    // visited.
    log->WriteLog(0, "[Infomation][IsComPortExist] SetupDiEnumDeviceInfo failed!index=[%d]",
                  static_cast<int>(index));
    return found;
}
