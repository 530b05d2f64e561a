// serialmodem: the simulated modem behind a COM port.
//
//   serialmodem <port> [--dir <state folder>]   answer AT commands on \\.\COM<port> until stopped
//   serialmodem --stop <port>                    stop the one serving that port
//
// Bytes are gathered into commands, each ended by CR, CR LF or LF (a CR waits one short read for
// its LF). Every command goes through the modem engine (journal, faults, handlers, script, default
// reply) and its reply bytes are written back after the engine's response time; a command the
// engine never answers gets nothing. There is no echo. Progress goes to standard output.
#include "sim/modem/ModemEngine.h"
#include "sim/modem/SimStore.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kPollMs = 50;
constexpr size_t kMaxCommand = 4096;

std::string StopEventName(int port)
{
    return "Global\\HostsyncSerialModemStop_COM" + std::to_string(port);
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: serialmodem <port> [--dir <state folder>]\n"
                 "       serialmodem --stop <port>\n");
    return 2;
}

bool ParsePort(const char* text, int& port)
{
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value <= 0 || value > 9999)
        return false;
    port = static_cast<int>(value);
    return true;
}

int Stop(int port)
{
    HANDLE stop = OpenEventA(EVENT_MODIFY_STATE, FALSE, StopEventName(port).c_str());
    if (stop == nullptr) {
        std::printf("no serial modem on COM%d\n", port);
        return 1;
    }
    SetEvent(stop);
    CloseHandle(stop);
    return 0;
}

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE && h != nullptr)
            CloseHandle(h);
    }
};

// Takes the next whole command off the front of `pending`; `quiet` tells whether the read that
// ended just now brought nothing (then a trailing CR ends its command without an LF).
bool NextCommand(std::string& pending, bool quiet, std::string& command)
{
    size_t end = pending.find_first_of("\r\n");
    if (end == std::string::npos) {
        if (pending.size() < kMaxCommand)
            return false;
        end = pending.size() - 1;
    } else if (pending[end] == '\r') {
        if (end + 1 < pending.size()) {
            if (pending[end + 1] == '\n')
                ++end;
        } else if (!quiet) {
            return false;  // give the LF one more read
        }
    }
    command = pending.substr(0, end + 1);
    pending.erase(0, end + 1);
    return true;
}

bool WriteAll(HANDLE port, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(port, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
            written == 0)
            return false;
        done += written;
    }
    return true;
}

int Serve(int port, const std::string& dir)
{
    Handle stop;
    stop.h = CreateEventA(nullptr, TRUE, FALSE, StopEventName(port).c_str());
    if (stop.h == nullptr) {
        std::printf("cannot create the stop event (%lu)\n", GetLastError());
        return 1;
    }

    std::string name = "\\\\.\\COM" + std::to_string(port);
    Handle com;
    com.h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (com.h == INVALID_HANDLE_VALUE) {
        std::printf("cannot open %s (%lu)\n", name.c_str(), GetLastError());
        return 1;
    }
    // A read returns as soon as one byte is there, or after kPollMs with nothing.
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = kPollMs;
    timeouts.WriteTotalTimeoutConstant = 5000;
    if (!SetCommTimeouts(com.h, &timeouts)) {
        std::printf("SetCommTimeouts failed (%lu)\n", GetLastError());
        return 1;
    }

    hssim::ModemEngine engine(dir.empty() ? hssim::DefaultStateDir() : dir);
    engine.Store().EnsureDir();
    std::printf("serial modem ready on COM%d, state folder %s\n", port, engine.Store().Dir().c_str());
    std::fflush(stdout);

    std::string pending;
    char buffer[512];
    while (WaitForSingleObject(stop.h, 0) != WAIT_OBJECT_0) {
        DWORD got = 0;
        if (!ReadFile(com.h, buffer, sizeof(buffer), &got, nullptr)) {
            DWORD error = GetLastError();
            // Wine reports a read that timed out with nothing as ERROR_TIMEOUT.
            if (error != ERROR_TIMEOUT) {
                std::printf("read failed (%lu)\n", error);
                std::fflush(stdout);
                Sleep(kPollMs);
            }
            got = 0;
        }
        pending.append(buffer, got);

        std::string command;
        while (NextCommand(pending, got == 0, command)) {
            hssim::ModemResult result = engine.Execute(command);
            std::printf("<- %s\n", hssim::EscapeBytes(command).c_str());
            if (!result.answered) {
                std::printf("-> (no answer)\n");
            } else {
                if (result.delayMs > 0)
                    Sleep(result.delayMs);
                if (!WriteAll(com.h, result.reply))
                    std::printf("write failed (%lu)\n", GetLastError());
                std::printf("-> %s\n", hssim::EscapeBytes(result.reply).c_str());
            }
            std::fflush(stdout);
        }
    }
    std::printf("serial modem on COM%d stopped\n", port);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int port = 0;
    if (argc == 3 && std::strcmp(argv[1], "--stop") == 0)
        return ParsePort(argv[2], port) ? Stop(port) : Usage();

    if (argc < 2 || !ParsePort(argv[1], port))
        return Usage();
    std::string dir;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            dir = argv[++i];
        else
            return Usage();
    }
    return Serve(port, dir);
}
