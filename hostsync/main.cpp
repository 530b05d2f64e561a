// Hostsync: hands the service table to the service control manager. Started outside it, the
// dispatcher call fails and the program ends at once.
#include "hostsync/core/service/ServiceShell.h"
#include "hostsync/core/common/SystemLibrary.h"

int main(int, char**)
{
    // The service runs as LocalSystem and its own folder receives files from configuration
    // packages: libraries are loaded from the system folder only.
    RestrictDllSearchToSystemFolder();
    SERVICE_TABLE_ENTRYA table[] = {
        {const_cast<char*>(kServiceTableName), ServiceMain},
        {nullptr, nullptr},
    };
    StartServiceCtrlDispatcherA(table);
    return 0;
}
