/*
 * Gives each concrete OEM object its SetModuleConfig, which runs one CConfigInfo entry, and
 * registers the R450 and R470 classes under their class names as the OemObject kind. Registration
 * runs during static initialisation through CObjectRegistrar objects. Each creator returns a new
 * object already converted to COemObj*, the type that readers cast the registry's void* back to.
 */
#include "hostsync/core/classes/OemObjects.h"

#include "hostsync/sarcfg/CConfigInfo.h"
#include "hostsync/core/classes/CObjectRegistry.h"

namespace {

// Every concrete OEM object runs one entry of a configuration object made for this call; the
// entry's result is ignored: the OEM object learns nothing of the pass.
void RunEntry(int (CConfigInfo::*entry)())
{
    // A fresh CConfigInfo on each call, so no state carries from one SetModuleConfig to the next;
    // it is destroyed when the entry returns.
    CConfigInfo info;
    (info.*entry)();
}

// The conversion to COemObj* before the implicit one to void* matters: a void* may only be cast
// back to the type it came from, and the readers cast it to COemObj*.
template <class T>
void* CreateOemObject()
{
    return static_cast<COemObj*>(new T);
}

} // namespace

// Carvell, Slatebook and Brask run SetCfgInfo for all three models; only the Oakum R470 and R450
// classes pick other entries.
void CR470CarvellObj::SetModuleConfig() { RunEntry(&CConfigInfo::SetCfgInfo); }
void CR450CarvellObj::SetModuleConfig() { RunEntry(&CConfigInfo::SetCfgInfo); }
void CR430CarvellObj::SetModuleConfig() { RunEntry(&CConfigInfo::SetCfgInfo); }

void CR470SlatebookObj::SetModuleConfig() { RunEntry(&CConfigInfo::SetCfgInfo); }
void CR450SlatebookObj::SetModuleConfig() { RunEntry(&CConfigInfo::SetCfgInfo); }
void CR430SlatebookObj::SetModuleConfig() { RunEntry(&CConfigInfo::SetCfgInfo); }

void CR470BraskObj::SetModuleConfig() { RunEntry(&CConfigInfo::SetCfgInfo); }
void CR450BraskObj::SetModuleConfig() { RunEntry(&CConfigInfo::SetCfgInfo); }
void CR430BraskObj::SetModuleConfig() { RunEntry(&CConfigInfo::SetCfgInfo); }

void CR470OakumObj::SetModuleConfig() { RunEntry(&CConfigInfo::SetCfgInfoDelayed); }
void CR450OakumObj::SetModuleConfig() { RunEntry(&CConfigInfo::SetCfgInfo_450); }
void CR430OakumObj::SetModuleConfig() { RunEntry(&CConfigInfo::SetCfgInfo); }

// Registered before main; the R430 classes stay unregistered.
static CObjectRegistrar g_regR450Brask("CR450BraskObj", &CreateOemObject<CR450BraskObj>, ObjectKind::OemObject);
// std::map compares keys exactly, so a configured name must match this text letter for letter,
// case included.
static CObjectRegistrar g_regR450Oakum("CR450OakumObj", &CreateOemObject<CR450OakumObj>, ObjectKind::OemObject);
static CObjectRegistrar g_regR450Carvell("CR450CarvellObj", &CreateOemObject<CR450CarvellObj>, ObjectKind::OemObject);
static CObjectRegistrar g_regR450Slatebook("CR450SlatebookObj", &CreateOemObject<CR450SlatebookObj>,
                                           ObjectKind::OemObject);
static CObjectRegistrar g_regR470Brask("CR470BraskObj", &CreateOemObject<CR470BraskObj>, ObjectKind::OemObject);
static CObjectRegistrar g_regR470Oakum("CR470OakumObj", &CreateOemObject<CR470OakumObj>, ObjectKind::OemObject);
static CObjectRegistrar g_regR470Carvell("CR470CarvellObj", &CreateOemObject<CR470CarvellObj>, ObjectKind::OemObject);
static CObjectRegistrar g_regR470Slatebook("CR470SlatebookObj", &CreateOemObject<CR470SlatebookObj>,
                                           ObjectKind::OemObject);
