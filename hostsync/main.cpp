// Hostsync: hands the service table to the service control manager. Started outside it, the
// dispatcher call fails and the program ends at once.
#include "ServiceShell.h"

int main(int, char**)
{
    SERVICE_TABLE_ENTRYA table[] = {
        {const_cast<char*>(kServiceTableName), ServiceMain},
        {nullptr, nullptr},
    };
    StartServiceCtrlDispatcherA(table);
    return 0;
}
