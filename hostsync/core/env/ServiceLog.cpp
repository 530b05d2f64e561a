// The service's log accessor: one ILogEx bound to "Hostsync.log" beside the program, made on first
// use and kept for the life of the process.
#include "tools/LogFileHelper.h"

IGlobalTools::ILogEx* GetLogInstance()
{
    static IGlobalTools::ILogEx* serviceLog = nullptr;
    return LogFileHelper::ProgramLog(serviceLog, "Hostsync.log");
}
