// simctl: command-line control of the simulated modem and Mobile Broadband server.
// Usage: see PrintUsage (and sim/README.md).
#include "sim/simctl/SimControl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using hssim::SimControl;

namespace {

// Usage goes to stderr, so the printed output of dir, journal, calls and regchange is the only
// text on stdout.
void PrintUsage()
{
    fputs("usage: simctl [--dir <folder>] <command> ...\n"
          "  reset | dir | clear-faults | journal | calls | regchange\n"
          "  reply <cmd> <reply>            (arguments take \\r \\n \\t \\\\ \\xHH escapes)\n"
          "  default-reply <reply>\n"
          "  fault <cmd|*> <occurrence> error|empty|noanswer|delay <ms>|reply <bytes>\n"
          "  set <key> <value>\n"
          "  interfaces <n>\n"
          "  provider <index> <id>\n"
          "  register <dll> | unregister <dll>\n",
          stderr);
}

// Maps success to exit code 0 and failure to 1 with a message; usage errors return 2 instead.
int Done(bool ok)
{
    if (!ok) fputs("simctl: operation failed\n", stderr);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    int i = 1;
    // --dir is recognised only as the first argument and only when a value follows it; it sets
    // HS_SIM_DIR, so the command below and any process started later use that folder.
    if (i + 1 < argc && strcmp(argv[i], "--dir") == 0) {
        if (!SimControl::UseStateDir(argv[i + 1])) return Done(false);
        i += 2;
    }
    if (i >= argc) {
        PrintUsage();
        return 2;
    }
    const std::string cmd = argv[i++];
    // left counts the arguments after the command name; arg(n) unescapes the n-th of them, so \r\n
    // or \xHH in a reply becomes real bytes.
    const int left = argc - i;
    auto arg = [&](int n) { return hssim::UnescapeBytes(argv[i + n]); };

    // Each command needs an exact argument count; a wrong count falls through every test to the
    // usage text and exit code 2.
    if (cmd == "reset" && left == 0) return Done(SimControl::Reset());
    if (cmd == "dir" && left == 0) {
        printf("%s\n", SimControl::StateDir().c_str());
        return 0;
    }
    if (cmd == "clear-faults" && left == 0) return Done(SimControl::ClearFaults());
    if (cmd == "reply" && left == 2) return Done(SimControl::SetReply(arg(0), arg(1)));
    if (cmd == "default-reply" && left == 1) return Done(SimControl::SetDefaultReply(arg(0)));
    // The key is taken verbatim and only the value is unescaped.
    if (cmd == "set" && left == 2) return Done(SimControl::Set(argv[i], arg(1)));
    // atoi turns a non-numeric count or index into 0.
    if (cmd == "interfaces" && left == 1) return Done(SimControl::SetInterfaceCount(atoi(argv[i])));
    if (cmd == "provider" && left == 2) return Done(SimControl::SetProviderId(atoi(argv[i]), argv[i + 1]));
    if (cmd == "fault" && left >= 3) {
        hssim::Fault fault;
        fault.command = arg(0);
        // strtoul gives 0 for a non-numeric occurrence, and 0 means every occurrence.
        fault.occurrence = static_cast<unsigned>(strtoul(argv[i + 1], nullptr, 10));
        // The kind is parsed before the count is checked, because the count depends on it: "fault
        // * 0 delay 5" needs four arguments, "fault AT+A 0 error" three.
        if (!hssim::ParseFaultKind(argv[i + 2], fault.kind)) {
            PrintUsage();
            return 2;
        }
        bool needsArg = fault.kind == hssim::FaultKind::Delay || fault.kind == hssim::FaultKind::Reply;
        if (left != (needsArg ? 4 : 3)) {
            PrintUsage();
            return 2;
        }
        if (fault.kind == hssim::FaultKind::Delay) fault.delayMs = static_cast<unsigned>(strtoul(argv[i + 3], nullptr, 10));
        if (fault.kind == hssim::FaultKind::Reply) fault.reply = arg(3);
        return Done(SimControl::AddFault(fault));
    }
    if (cmd == "journal" && left == 0) {
        // Commands are printed escaped, so line ends and zero bytes in a command stay inside one
        // tab-separated line.
        for (const auto& e : SimControl::Journal()) {
            printf("%lld\t%s\n", static_cast<long long>(e.timeMs), hssim::EscapeBytes(e.command).c_str());
        }
        return 0;
    }
    if (cmd == "calls" && left == 0) {
        for (const auto& e : SimControl::Calls()) {
            printf("%lld\t%s\t%s\n", static_cast<long long>(e.timeMs), e.name.c_str(), e.detail.c_str());
        }
        return 0;
    }
    if (cmd == "regchange" && left == 0) {
        // Prints how many processes were signalled, including 0.
        printf("%d\n", SimControl::TriggerRegistrationChange());
        return 0;
    }
    if ((cmd == "register" || cmd == "unregister") && left == 1) {
        HRESULT hr = cmd == "register" ? SimControl::RegisterServer(argv[i]) : SimControl::UnregisterServer(argv[i]);
        // A failing HRESULT is printed in hex and gives exit code 1.
        if (FAILED(hr)) fprintf(stderr, "simctl: %s failed, hr=0x%lX\n", cmd.c_str(), static_cast<unsigned long>(hr));
        return FAILED(hr) ? 1 : 0;
    }
    PrintUsage();
    return 2;
}
