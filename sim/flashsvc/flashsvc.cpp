// The flash service's side of the firmware flash hand-over, played from a script.
//
//   flashsvc serve <scenario or script> [limit ms]
//   flashsvc clear                      removes the hand-over's values (keys stay)
//
// serve creates the port-check event "Global\PVT_NOTIFY_EVENT" (manual reset, cleared), waits up
// to the limit (default 30000 ms) for fls_ready = 1, then runs the script, then waits up to the
// limit for the event to be set. A script is a comma-separated list of steps: "Name=Value" writes
// a REG_DWORD under the FlashService key, "wait=ms" pauses. Scenarios:
//   success   Flash_OnGoing=1, Flash_Progress=50, Flash_Progress=100, Flash_Result=4
//   failure   Flash_OnGoing=1, Flash_Progress=99, Flash_Result=3
//   never     Flash_OnGoing=1, Flash_Progress=10 and no result (the flash never finishes)
//   nostart   nothing (the service never takes over)
// Exit code: 0 when the service took over, FlashState was 1 and Reburn's iReburnState "2" at
// that moment and the event was set; otherwise the sum of 1 (event not set), 2 (fls_ready = 1
// never seen), 4 (FlashState not 1 at take-over) and 8 (iReburnState not "2" at take-over); 64
// for a usage error.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/flashsvc/FlashValues.h"

namespace {

const char* ScriptOf(const std::string& scenario)
{
    if (scenario == "success")
        return "Flash_OnGoing=1,Flash_Progress=50,Flash_Progress=100,Flash_Result=4";
    if (scenario == "failure")
        return "Flash_OnGoing=1,Flash_Progress=99,Flash_Result=3";
    if (scenario == "never")
        return "Flash_OnGoing=1,Flash_Progress=10";
    if (scenario == "nostart")
        return "";
    return nullptr;
}

bool RunScript(const std::string& script)
{
    size_t start = 0;
    while (start < script.size()) {
        size_t end = script.find(',', start);
        if (end == std::string::npos)
            end = script.size();
        std::string step = script.substr(start, end - start);
        start = end + 1;
        size_t equals = step.find('=');
        if (equals == std::string::npos || equals == 0)
            return false;
        std::string name = step.substr(0, equals);
        DWORD value = std::strtoul(step.c_str() + equals + 1, nullptr, 10);
        if (name == "wait") {
            Sleep(value);
        } else if (!flashsim::WriteDword(flashsim::kFlashServiceKey, name.c_str(), value)) {
            std::fprintf(stderr, "flashsvc: cannot write %s\n", name.c_str());
        }
    }
    return true;
}

int Serve(const std::string& scenario, DWORD limitMs)
{
    const char* named = ScriptOf(scenario);
    const std::string script = named != nullptr ? named : scenario;

    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, flashsim::kPortCheckEvent);
    if (event == nullptr) {
        std::fprintf(stderr, "flashsvc: cannot create the event (%lu)\n", GetLastError());
        return 64;
    }
    ResetEvent(event);

    int code = 0;
    bool ready = false;
    for (DWORD waited = 0; waited <= limitMs; waited += 5) {
        DWORD value = 0;
        if (flashsim::ReadDword(flashsim::kFlashServiceKey, "fls_ready", value) && value == 1) {
            ready = true;
            break;
        }
        Sleep(5);
    }
    if (ready) {
        DWORD state = 0;
        if (!flashsim::ReadDword(flashsim::kToolkitKey, "FlashState", state) || state != 1)
            code |= 4;
        std::string reburnState;
        if (!flashsim::ReadString(flashsim::kFlashServiceKey, "iReburnState", reburnState) ||
            reburnState != "2")
            code |= 8;
        if (!RunScript(script)) {
            CloseHandle(event);
            return 64;
        }
    } else {
        code |= 2;
    }

    if (WaitForSingleObject(event, ready ? limitMs : 0) != WAIT_OBJECT_0)
        code |= 1;
    CloseHandle(event);
    std::printf("flashsvc: took over=%d event set=%d code=%d\n", ready ? 1 : 0,
                (code & 1) ? 0 : 1, code);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "serve") == 0) {
        DWORD limitMs = argc >= 4 ? std::strtoul(argv[3], nullptr, 10) : 30000;
        return Serve(argv[2], limitMs);
    }
    if (argc == 2 && std::strcmp(argv[1], "clear") == 0) {
        flashsim::ClearValues();
        return 0;
    }
    std::fprintf(stderr, "usage: flashsvc serve <scenario|script> [limit ms] | flashsvc clear\n");
    return 64;
}
