/*
 * Gives each OEM object class its SetModuleConfig and registers the R450 and R470 classes, under
 * their class names, as OEM objects during static initialization. Each SetModuleConfig builds a
 * local CConfigInfo and runs one of its setup entries: the R470 Oakum class runs the delayed
 * entry, the R450 Oakum class runs the 450 entry, and every other class runs the default entry.
 * Each registered factory makes a new object of its class and returns it untyped.
 */
#include "OemObjects.h"

#include "CConfigInfo.h"
#include "CObjectRegistry.h"

namespace {

// Each entry's result is ignored: the OEM object learns nothing of the pass.
void RunDefaultEntry()
{
    CConfigInfo info;
    info.SetCfgInfo();
}

template <class T>
void* CreateOemObject()
{
    // Converting to COemObj* before void* means the returned pointer addresses the COemObj part of
    // the object. Whoever gets it must turn it back into a COemObj*, and this matters whenever
    // that base does not start the object.
    return static_cast<COemObj*>(new T);
}

} // namespace

void CR470CarvellObj::SetModuleConfig() { RunDefaultEntry(); }
void CR450CarvellObj::SetModuleConfig() { RunDefaultEntry(); }
void CR430CarvellObj::SetModuleConfig() { RunDefaultEntry(); }

void CR470SlatebookObj::SetModuleConfig() { RunDefaultEntry(); }
void CR450SlatebookObj::SetModuleConfig() { RunDefaultEntry(); }
void CR430SlatebookObj::SetModuleConfig() { RunDefaultEntry(); }

void CR470BraskObj::SetModuleConfig() { RunDefaultEntry(); }
void CR450BraskObj::SetModuleConfig() { RunDefaultEntry(); }
void CR430BraskObj::SetModuleConfig() { RunDefaultEntry(); }

void CR470OakumObj::SetModuleConfig()
{
    CConfigInfo info;
    info.SetCfgInfoDelayed();
}

void CR450OakumObj::SetModuleConfig()
{
    CConfigInfo info;
    info.SetCfgInfo_450();
}

void CR430OakumObj::SetModuleConfig() { RunDefaultEntry(); }

// Registered before main; the R430 classes stay unregistered.
static CObjectRegistrar g_regR450Brask("CR450BraskObj", &CreateOemObject<CR450BraskObj>, ObjectKind::OemObject);
static CObjectRegistrar g_regR450Oakum("CR450OakumObj", &CreateOemObject<CR450OakumObj>, ObjectKind::OemObject);
static CObjectRegistrar g_regR450Carvell("CR450CarvellObj", &CreateOemObject<CR450CarvellObj>, ObjectKind::OemObject);
static CObjectRegistrar g_regR450Slatebook("CR450SlatebookObj", &CreateOemObject<CR450SlatebookObj>,
                                           ObjectKind::OemObject);
static CObjectRegistrar g_regR470Brask("CR470BraskObj", &CreateOemObject<CR470BraskObj>, ObjectKind::OemObject);
static CObjectRegistrar g_regR470Oakum("CR470OakumObj", &CreateOemObject<CR470OakumObj>, ObjectKind::OemObject);
static CObjectRegistrar g_regR470Carvell("CR470CarvellObj", &CreateOemObject<CR470CarvellObj>, ObjectKind::OemObject);
static CObjectRegistrar g_regR470Slatebook("CR470SlatebookObj", &CreateOemObject<CR470SlatebookObj>,
                                           ObjectKind::OemObject);
