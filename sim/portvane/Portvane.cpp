// Stand-in for the outside Portvane program, which switches the modem's debug port on or off:
//
//   Portvane.exe  debug  on|off
//
// Every run appends its whole command line to "portvane_calls.txt" beside the program and ends
// with the exit code of "portvane.ini" beside it ([portvane] exit=<code>, 0 when absent). With
// port=<COMn> there, a successful "on" makes the modem's AT port appear as a Ports device with that
// port name (when it is not there yet) and a successful "off" removes it again. With
// appear_on=<n> (1 when absent), the port appears only from the n-th "on" run recorded in
// "portvane_calls.txt" on; earlier "on" runs end with the exit code and no port.
#include "sim/portvane/SimPorts.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string Folder()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH - 1);
    std::string text = path;
    size_t slash = text.rfind('\\');
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

} // namespace

// How many recorded runs switched the port on (this one included).
int OnRuns(const std::string& callsPath)
{
    int count = 0;
    if (FILE* calls = std::fopen(callsPath.c_str(), "r")) {
        char line[1024];
        while (std::fgets(line, sizeof(line), calls) != nullptr) {
            std::string text = line;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            const std::string on = " on";
            if (text.size() >= on.size() && text.compare(text.size() - on.size(), on.size(), on) == 0)
                ++count;
        }
        std::fclose(calls);
    }
    return count;
}

int main(int argc, char** argv)
{
    const std::string folder = Folder();
    if (FILE* calls = std::fopen((folder + "portvane_calls.txt").c_str(), "a")) {
        std::fprintf(calls, "%s\n", GetCommandLineA());
        std::fclose(calls);
    }

    const std::string ini = folder + "portvane.ini";
    int exitCode = static_cast<int>(GetPrivateProfileIntA("portvane", "exit", 0, ini.c_str()));
    char port[32] = {};
    GetPrivateProfileStringA("portvane", "port", "", port, sizeof(port), ini.c_str());
    const int appearOn = static_cast<int>(GetPrivateProfileIntA("portvane", "appear_on", 1, ini.c_str()));

    if (exitCode == 0 && port[0] != '\0' && argc >= 3 && std::strcmp(argv[1], "debug") == 0) {
        if (std::strcmp(argv[2], "on") == 0) {
            if (OnRuns(folder + "portvane_calls.txt") < appearOn)
                return exitCode;
            simports::RemoveSimPortsDevices();
            if (!simports::CreatePortsDevice({simports::kModemAtPortId}, port))
                exitCode = 1;
        } else if (std::strcmp(argv[2], "off") == 0) {
            simports::RemoveSimPortsDevices();
        }
    }
    return exitCode;
}
