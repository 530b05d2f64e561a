// Benchmark of the AT road: 200 commands through CAtExecute::SendAtCommand against the simulated
// modem answering in 20 ms each. Prints the total time divided by 200 x 20 ms (1.00 would mean that
// the channel, COM and the server cost nothing beside the modem's own response time).
#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <string>

#include "CAtExecute.h"
#include "SimControl.h"

int main()
{
    const int commands = 200;
    const unsigned modemMs = 20;
    using hssim::SimControl;
    if (!SimControl::UsePrivateStateDir("atroad_bench") || !SimControl::SetModemDelay(modemMs)) {
        std::printf("simulator state folder not usable\n");
        return 2;
    }

    // As on the service's work thread, whose provider-ID read leaves the thread in the
    // multithreaded apartment: each channel pairs its own COM initialise and uninitialise on top.
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    CAtExecute executor;
    std::string reply;
    if (executor.SendAtCommand("AT\r\n", &reply) != 0) { // warm-up: the server DLL, the logger
        std::printf("warm-up command failed\n");
        return 1;
    }

    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    int failed = 0;
    for (int i = 0; i < commands; ++i) {
        if (executor.SendAtCommand("AT+HSBENCH?\r\n", &reply) != 0)
            ++failed;
    }
    QueryPerformanceCounter(&end);

    double totalMs = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    double ideal = static_cast<double>(commands) * modemMs;
    std::printf("commands: %d, failed: %d\n", commands, failed);
    std::printf("total: %.1f ms, per command: %.2f ms, modem time: %.0f ms\n", totalMs, totalMs / commands, ideal);
    std::printf("ratio total / (200 x 20 ms): %.3f\n", totalMs / ideal);
    // Every command went through the server to the modem: warm-up plus the timed ones.
    const size_t journaled = SimControl::JournalCommands().size();
    if (journaled != static_cast<size_t>(commands) + 1) {
        std::printf("the modem saw %u commands, expected %d\n", static_cast<unsigned>(journaled), commands + 1);
        ++failed;
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return failed == 0 ? 0 : 1;
}
