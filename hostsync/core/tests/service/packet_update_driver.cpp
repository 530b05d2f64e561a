// Runs package updates the way the work thread does, from the folder this program was copied
// into: packet_update_driver [-free <MiB>] [-read <section> <key>] <package path>...
// -free makes the update see that many MiB free on every volume; -read reads the key of
// "SrvConfig.ini" beside the program before the first update and after each, and appends each
// value as a line to "read.txt" there. A package that does not open as an archive is never taken
// for one still being written unless -recent <ms> sets that window. -stop <n> makes the update's
// stop check answer "stop" from its n-th question on (counted over all packages). Exit code of the last package:
// 1 when it is still held by another process, else 100 + 10 x outcome + DeleteUmdfFlz, the outcome
// being 1 applied, 2 applied in part, 3 failed for good, 4 kept for a reason that can pass,
// 5 stopped; the package is deleted (as the work thread does) only after 1, 2 and 3.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostsync/core/env/CGlobalEnv.h"
#include "hostsync/core/service/CPacketUpdate.h"

namespace {

unsigned long long g_freeBytes = 0;
unsigned long g_stopAt = 0;   // 0: never
unsigned long g_stopQuestions = 0;

bool CountedStop(void*)
{
    return g_stopAt != 0 && ++g_stopQuestions >= g_stopAt;
}

bool FixedFreeSpace(const char*, unsigned long long* freeBytes)
{
    *freeBytes = g_freeBytes;
    return true;
}

void AppendValue(const std::string& folder, const char* section, const char* key)
{
    char value[256] = {};
    GetPrivateProfileStringA(section, key, "", value, sizeof value, (folder + "SrvConfig.ini").c_str());
    FILE* file = fopen((folder + "read.txt").c_str(), "ab");
    if (file) {
        fprintf(file, "%s\n", value);
        fclose(file);
    }
}

int Apply(const char* package)
{
    CPacketUpdate update(package);
    update.SetStopCheck(&CountedStop, nullptr);
    if (!update.TryOpenFile())
        return 1;
    update.CheckPreConfigData();
    int firmware = update.FirmwarePacketUpdate();
    CPacketUpdate::Outcome outcome = update.GetResult().outcome;
    if ((firmware == 1) != (outcome == CPacketUpdate::Outcome::Applied))
        return 3;
    int code = 0;
    switch (outcome) {
    case CPacketUpdate::Outcome::Applied: code = 1; break;
    case CPacketUpdate::Outcome::Partial: code = 2; break;
    case CPacketUpdate::Outcome::Lasting: code = 3; break;
    case CPacketUpdate::Outcome::Passing: code = 4; break;
    case CPacketUpdate::Outcome::Stopped: code = 5; break;
    }
    bool deleted = false;
    if (CPacketUpdate::RemovesPackage(outcome)) {
        update.DeletePreBkPath();
        deleted = update.DeleteUmdfFlz();
    }
    return 100 + 10 * code + (deleted ? 1 : 0);
}

} // namespace

int main(int argc, char** argv)
{
    const char* section = nullptr;
    const char* key = nullptr;
    int arg = 1;
    CPacketUpdate::SetRecentChangeWindow(0);
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (strcmp(argv[arg], "-free") == 0 && arg + 1 < argc) {
            g_freeBytes = strtoull(argv[++arg], nullptr, 10) << 20;
            CPacketUpdate::SetFreeSpaceQuery(FixedFreeSpace);
        } else if (strcmp(argv[arg], "-recent") == 0 && arg + 1 < argc) {
            CPacketUpdate::SetRecentChangeWindow(strtoul(argv[++arg], nullptr, 10));
        } else if (strcmp(argv[arg], "-stop") == 0 && arg + 1 < argc) {
            g_stopAt = strtoul(argv[++arg], nullptr, 10);
        } else if (strcmp(argv[arg], "-read") == 0 && arg + 2 < argc) {
            section = argv[++arg];
            key = argv[++arg];
        } else {
            return 2;
        }
    }
    if (arg >= argc)
        return 2;
    const std::string folder = CGlobalEnv::GetInstance()->GetRunPath();
    if (section)
        AppendValue(folder, section, key);
    int code = 2;
    for (; arg < argc; ++arg) {
        code = Apply(argv[arg]);
        if (section)
            AppendValue(folder, section, key);
    }
    return code;
}
