// Runs the service's environment and file helpers in the folder this program was copied to, and
// prints what they saw; the environment tests start it there.
//   paths     the process-wide environment's paths, then one local instance
//   recreate  the process-wide instance, Unpack removed, then a local instance
//   backup    the start-up log rotation and clean-up
//   deletefw  the deletion of the configuration data folder
//   flags     the two BASE_CONFIG switches
//   section <ini> <section>   the section map of an INI file, one "key|value" line per pair

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>

#include "hostsync/core/env/CGlobalEnv.h"
#include "hostsync/core/env/CIniFile.h"
#include "hostsync/core/env/CRegistryHelper.h"

namespace {

void PrintPaths(const CGlobalEnv& env)
{
    printf("CfgDbDir=%s\n", env.GetCfgDbDir().c_str());
    printf("UmdfPath=%s\n", env.GetUmdfPath().c_str());
    printf("RunPath=%s\n", env.GetRunPath().c_str());
    printf("CfgDbBkDir=%s\n", env.GetCfgDbBkDir().c_str());
    printf("SrvConfigIni=%s\n", env.GetSrvConfigIni().c_str());
    printf("SuplXml=%s\n", env.GetSuplXml().c_str());
    printf("CfgDbBkBkDir=%s\n", env.GetCfgDbBkBkDir().c_str());
    printf("NxConfigIni=%s\n", env.GetNxConfigIni().c_str());
    printf("SarDprIni=%s\n", env.GetSarDprIni().c_str());
    printf("SarTasIni=%s\n", env.GetSarTasIni().c_str());
    printf("AntConfigTableIni=%s\n", env.GetAntConfigTableIni().c_str());
}

bool IsFolder(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    _setmode(_fileno(stdout), _O_BINARY);
    const char* command = argv[1];
    if (strcmp(command, "paths") == 0) {
        CGlobalEnv* env = CGlobalEnv::GetInstance();
        PrintPaths(*env);
        printf("same instance=%d\n", CGlobalEnv::GetInstance() == env ? 1 : 0);
        CGlobalEnv local;
        printf("local RunPath=%s\n", local.GetRunPath().c_str());
    } else if (strcmp(command, "recreate") == 0) {
        std::string unpack = CGlobalEnv::GetInstance()->GetUmdfPath();
        RemoveDirectoryA(unpack.c_str());
        printf("after removal=%d\n", IsFolder(unpack) ? 1 : 0);
        CGlobalEnv local;
        printf("after local=%d\n", IsFolder(unpack) ? 1 : 0);
    } else if (strcmp(command, "backup") == 0) {
        CRegistryHelper().backupServiceLog();
    } else if (strcmp(command, "deletefw") == 0) {
        CRegistryHelper().DeleteFwData();
    } else if (strcmp(command, "flags") == 0) {
        CRegistryHelper helper;
        int nonSecure = helper.getNonSecureEnable();
        int universal = helper.IsFwUniversalEnabled();
        printf("nonsecure=%d universal=%d\n", nonSecure, universal);
    } else if (strcmp(command, "section") == 0 && argc >= 4) {
        CIniFile ini(argv[2]);
        std::map<std::string, std::string> map;
        printf("result=%d\n", ini.GetSectionMap(argv[3], map));
        for (const auto& pair : map)
            printf("%s|%s\n", pair.first.c_str(), pair.second.c_str());
    } else {
        return 2;
    }
    fflush(stdout);
    return 0;
}
