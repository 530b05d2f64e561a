// Stands in for "sc": records each command line it is started with in "sc_calls.txt" beside itself
// and ends with 0. The service test puts one in the system folder, where the recovery command must
// be started from, and one beside the service program, which must never be run.
#include <windows.h>

#include <cstdio>
#include <string>

int main()
{
    char module[MAX_PATH] = {0};
    DWORD length = GetModuleFileNameA(nullptr, module, sizeof(module));
    std::string path(module, length < sizeof(module) ? length : 0);
    path = path.substr(0, path.rfind('\\') + 1) + "sc_calls.txt";
    FILE* file = std::fopen(path.c_str(), "ab");
    if (file != nullptr) {
        std::fprintf(file, "%s\n", GetCommandLineA());
        std::fclose(file);
    }
    return 0;
}
