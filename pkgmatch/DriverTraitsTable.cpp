#include "pkgmatch/DriverTraitsTable.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// One record per file and architecture; lists of the same architecture share them.
const DriverFile kX86NembCom = {"nemb_com.sys", 0};
const DriverFile kX86R430Mbim = {"nembrix_r430_mbim.sys", 0};
const DriverFile kX86NembMi = {"nemb_mi.sys", 0};
const DriverFile kX86Tovel = {"tovel.sys", 0};
const DriverFile kX86Kestrand = {"Kestrand.dll", 0};
const DriverFile kX86Orbilane = {"Orbilane.dll", 0};
const DriverFile kX86Vornpatch = {"Vornpatch.dll", 0};
const DriverFile kX86Hostsync = {"", 0};

const DriverFile kAmd64NembCom = {"nemb_com_x64.sys", 0};
const DriverFile kAmd64R430Mbim = {"nembrix_r430_mbim.sys", 0};
const DriverFile kAmd64NembMi = {"nemb_mi_x64.sys", 0};
const DriverFile kAmd64Tovel = {"tovel.sys", 0};
const DriverFile kAmd64Kestrand = {"Kestrand.dll", 0};
const DriverFile kAmd64Orbilane = {"Orbilane.dll", 0};
const DriverFile kAmd64Vornpatch = {"Vornpatch.dll", 0};
const DriverFile kAmd64Hostsync = {"", 0};

const DriverTrait kLegacyX86[] = {
    {".\\win7x86\\nemb_com.inf", 0, 0, &kX86NembCom},
    {".\\win7x86\\nemb_modem.inf", 0, 0, &kX86NembCom},
    {".\\win7x86\\NEMBRIX_R430_MBIM.inf", 0, 0, &kX86R430Mbim},
    {".\\win7x86\\nemb_mi.inf", 5000, 1, &kX86NembMi},
    {nullptr, 0, 0, nullptr},
};

const DriverTrait kLegacyAmd64[] = {
    {".\\win7x64\\nemb_com_x64.inf", 0, 0, &kAmd64NembCom},
    {".\\win7x64\\nemb_modem_x64.inf", 0, 0, &kAmd64NembCom},
    {".\\win7x64\\NEMBRIX_R430_MBIM.inf", 0, 0, &kAmd64R430Mbim},
    {".\\win7x64\\nemb_mi_x64.inf", 5000, 1, &kAmd64NembMi},
    {nullptr, 0, 0, nullptr},
};

const DriverTrait kMbimX86[] = {
    {nullptr, 0, 0, nullptr},
};

const DriverTrait kMbimAmd64[] = {
    {nullptr, 0, 0, nullptr},
};

const DriverTrait kMbimExtX86[] = {
    {".\\win8.1x86\\nemb_com.inf", 0, 0, &kX86NembCom},
    {nullptr, 0, 0, nullptr},
};

const DriverTrait kMbimExtAmd64[] = {
    {".\\win8.1x64\\nemb_com_x64.inf", 0, 0, &kAmd64NembCom},
    {nullptr, 0, 0, nullptr},
};

const DriverTrait kNembX86[] = {
    {".\\Nembx86\\tovel.inf", 0, 0, &kX86Tovel},
    {".\\Nembx86\\Kestrand.inf", 0, 0, &kX86Kestrand},
    {".\\Nembx86\\Orbilane.inf", 0, 0, &kX86Orbilane},
    {".\\Nembx86\\Vornpatch.inf", 0, 0, &kX86Vornpatch},
    {".\\Nembx86\\Hostsync\\HostsyncEx.inf", 0, 0, &kX86Hostsync},
    {nullptr, 0, 0, nullptr},
};

const DriverTrait kNembAmd64[] = {
    {".\\Nembx64\\tovel.inf", 0, 0, &kAmd64Tovel},
    {".\\Nembx64\\Kestrand.inf", 0, 0, &kAmd64Kestrand},
    {".\\Nembx64\\Orbilane.inf", 0, 0, &kAmd64Orbilane},
    {".\\Nembx64\\Vornpatch.inf", 0, 0, &kAmd64Vornpatch},
    {".\\Nembx64\\Hostsync\\HostsyncEx.inf", 0, 0, &kAmd64Hostsync},
    {nullptr, 0, 0, nullptr},
};

const DriverTrait kRs2X86[] = {
    {".\\RS2x86\\tovel.inf", 0, 0, &kX86Tovel},
    {".\\RS2x86\\Orbilane.inf", 0, 0, &kX86Orbilane},
    {nullptr, 0, 0, nullptr},
};

const DriverTrait kRs2Amd64[] = {
    {".\\RS2x64\\tovel.inf", 0, 0, &kAmd64Tovel},
    {".\\RS2x64\\Orbilane.inf", 0, 0, &kAmd64Orbilane},
    {nullptr, 0, 0, nullptr},
};

const DriverTrait kDualSimX86[] = {
    {".\\DualSIMX86\\tovel.inf", 0, 0, &kX86Tovel},
    {".\\DualSIMX86\\Kestrand.inf", 0, 0, &kX86Kestrand},
    {".\\DualSIMX86\\Orbilane.inf", 0, 0, &kX86Orbilane},
    {".\\DualSIMX86\\Vornpatch.inf", 0, 0, &kX86Vornpatch},
    {".\\DualSIMX86\\Hostsync\\HostsyncEx.inf", 0, 0, &kX86Hostsync},
    {nullptr, 0, 0, nullptr},
};

const DriverTrait kDualSimAmd64[] = {
    {".\\DualSIMX64\\tovel.inf", 0, 0, &kAmd64Tovel},
    {".\\DualSIMX64\\Kestrand.inf", 0, 0, &kAmd64Kestrand},
    {".\\DualSIMX64\\Orbilane.inf", 0, 0, &kAmd64Orbilane},
    {".\\DualSIMX64\\Vornpatch.inf", 0, 0, &kAmd64Vornpatch},
    {".\\DualSIMX64\\Hostsync\\HostsyncEx.inf", 0, 0, &kAmd64Hostsync},
    {nullptr, 0, 0, nullptr},
};

} // namespace

const DriverFile g_OrbiquayFileX86 = {"Orbiquay.dll", 0};
const DriverFile g_OrbiquayFileAmd64 = {"Orbiquay.dll", 0};

const DriverTraitsKey g_DriverTraitsKeys[] = {
    {"legacy_x86", kLegacyX86},
    {"legacy_amd64", kLegacyAmd64},
    {"mbim_x86", kMbimX86},
    {"mbim_amd64", kMbimAmd64},
    {"mbim_ext_x86", kMbimExtX86},
    {"mbim_ext_amd64", kMbimExtAmd64},
    {"Nemb_x86", kNembX86},
    {"Nemb_amd64", kNembAmd64},
    {"RS2_x86", kRs2X86},
    {"RS2_amd64", kRs2Amd64},
    {"DualSIM_x86", kDualSimX86},
    {"DualSIM_amd64", kDualSimAmd64},
    {nullptr, nullptr},
};

const char* g_DetectDeviceIds[] = {
    "PCI\\VEN_8086&DEV_7560&SUBSYS_00000000",
    "PCI\\VEN_8086&DEV_7560&SUBSYS_74A1C5E2",
    nullptr,
};

const char* arch_word_for(WORD processorArchitecture)
{
    switch (processorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
        return "amd64";
    case PROCESSOR_ARCHITECTURE_IA64:
        return "ia64";
    default:
        return "x86";
    }
}

const char* processor_arch_word()
{
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    GetVersionExA(&version);

    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    return arch_word_for(info.wProcessorArchitecture);
}

const DriverTrait* FindDriverTraits(const char* setName, const char* archWord)
{
    if (setName == nullptr) {
        format_debug_message("can't find drivertraits for %s_%s\n", "(null)", archWord);
        return nullptr;
    }

    char key[kDriverTraitsKeySize] = {};
    const int length = snprintf(key, sizeof(key), "%s_%s", setName, archWord);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(key)) {
        // No row has a key this long; report the whole name the caller asked for.
        format_debug_message("can't find drivertraits for %s_%s\n", setName, archWord);
        return nullptr;
    }

    for (const DriverTraitsKey* row = g_DriverTraitsKeys; row->key != nullptr; ++row) {
        if (_stricmp(row->key, key) == 0)
            return row->list;
    }
    format_debug_message("can't find drivertraits for %s\n", key);
    return nullptr;
}

void format_debug_message(const char* fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    text[sizeof(text) - 1] = '\0';
    OutputDebugStringA(text);
}
