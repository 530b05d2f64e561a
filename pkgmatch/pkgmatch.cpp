// pkgmatch.dll: the installer's plug-in entry points.
#include "pkgmatch/DriverTraitsTable.h"

extern "C" {

const char** GetDetectDeviceIds(void)
{
    return g_DetectDeviceIds;
}

const DriverTrait* GetDriverTraits(const char* setName)
{
    return FindDriverTraits(setName, processor_arch_word());
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return TRUE;
}

} // extern "C"
