// The carrier-list merge of a package update: the carriers of the installed package that the new
// package lacks are carried over. The service's own package road does not call it.
#include "hostsync/core/service/CPacketUpdate.h"

#include <windows.h>

#include <string>
#include <vector>

#include "hostsync/core/carrier/CPackageInfo.h"
#include "hostsync/core/carrier/OemApi.h"
#include "hostsync/core/common/FileNameRules.h"
#include "hostsync/core/env/CGlobalEnv.h"
#include "tools/IGlobalTools.h"

namespace {

// A carrier file name as package_info.xml gives it: a plain file name (no folder part, no device)
// shorter than 260 characters.
bool IsCarrierFileName(const std::string& name)
{
    return name.size() < MAX_PATH && FileNameRules::IsPlainFileName(name);
}

} // namespace

int CPacketUpdate::MergeCarrierList(CPackageInfo& newInfo, CPackageInfo& oldInfo)
{
    const std::vector<CarrierInfo> newCarriers = newInfo.GetCarrierList();
    const std::vector<CarrierInfo> oldCarriers = oldInfo.GetCarrierList();
    const std::string dataDir = CGlobalEnv::GetInstance()->GetCfgDbDir();

    for (const CarrierInfo& old : oldCarriers) {
        bool present = false;
        for (const CarrierInfo& carrier : newCarriers) {
            if (carrier.CarrierId == old.CarrierId) {
                // Only its log lines matter here.
                OEM_CompareCarrierVersion(old.CarrierVer.c_str(), carrier.CarrierVer.c_str());
                present = true;
                break;
            }
        }
        if (present)
            continue;
        newInfo.AddCarrier(old);
        for (const std::string* name : {&old.CustPackFile, &old.FWImageFile}) {
            // A carrier without that file has no name for it: nothing to copy.
            if (name->empty())
                continue;
            // The names come from package_info.xml: only a file directly in both folders is copied.
            if (!IsCarrierFileName(*name)) {
                GetLogInstance()->WriteLog(0, "[Error][CPacketUpdate::MergeCarrierList] file name refused: %s",
                                           name->c_str());
                continue;
            }
            CopyFileA((dataDir + *name).c_str(), (m_strFlzTmpPath + *name).c_str(), FALSE);
        }
    }
    newInfo.SetPackageType("FULL");
    return 1;
}
