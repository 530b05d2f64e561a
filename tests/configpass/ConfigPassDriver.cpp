// ConfigPassDriver: one configuration pass as the service's work thread runs it, without the
// service around it. ALG_STRATESY is read from "nxconfig.ini" beside the program, the strategy of
// that name is made and run once; everything else (OEM object, decision, table writers, modem)
// is the service's own code. Used by the end-to-end tests and the demo.
#include <cstdio>

#include "hostsync/core/env/CGlobalEnv.h"
#include "hostsync/core/classes/CStrategyInterface.h"
#include "hostsync/core/env/IniReaders.h"

int main()
{
    CGlobalEnv env;
    char name[260] = {0};
    GetOemConfigString("ALG_STRATESY", name, sizeof(name), env.GetNxConfigIni().c_str());
    std::printf("ALG_STRATESY=%s\n", name);

    CStrategyInterface* strategy = CreateStrategy(name);
    std::printf(strategy != nullptr ? "running the configuration pass\n" : "no strategy of that name\n");
    RunStrategy(strategy);
    std::printf("configuration pass done\n");
    return 0;
}
