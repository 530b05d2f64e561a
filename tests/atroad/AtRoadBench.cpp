// Benchmark of the AT road: commands through CAtExecute::SendAtCommand against the simulated modem.
//
// Each of five rounds measures, one after the other under the same Wine:
//   - the road: 200 commands with a modem answering in 20 ms; its ratio is the wall time divided by
//     200 x 20 ms (1.00 would mean that the channel, COM and the server cost nothing beside the
//     modem's own response time);
//   - the baseline: the same hand-off without the road, 200 times: a thread waits 20 ms the way the
//     simulator's delivery thread waits for a due time and sets an event that this thread waits on;
//     its ratio is the machine's own floor (timer lateness, thread wake-ups);
//   - the road with a modem answering at once (0 ms);
//   - both roads again with logging at level 2, as a user who turns logging on has it: an
//     "nxconfig.ini" beside the program with LOG_LV=2 and the logs in a folder of their own under the
//     common application-data folder (removed at the end).
// Per round it prints both ratios, their quotient (what the road adds above the floor) and the
// median and mean time per command above the modem delay at 20 ms and at 0 ms, with logging off and
// at level 2; at level 2 also the records written per command and what one record costs (the
// difference of the medians at 0 ms over the records per command). Then the minimum, median and
// maximum of each figure over the five rounds.
#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <shlobj.h>

#include "hostsync/sarcfg/CAtExecute.h"
#include "sim/simctl/SimControl.h"
#include "tests/support/BenchFigures.h"

namespace {

const int kRounds = 5;
const int kCommands = 200;
const unsigned kModemMs = 20;

using hstest::Median;
using hstest::NowMs;

double Mean(const std::vector<double>& values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

struct Series {
    double wallMs = 0.0;
    std::vector<double> overheadMs; // per command (or hand-off): time above the modem delay
    int failed = 0;
};

// `count` commands with the modem answering in `modemMs`.
Series RunRoad(CAtExecute& executor, unsigned modemMs, int count)
{
    Series s;
    hssim::SimControl::SetModemDelay(modemMs);
    std::string reply;
    const double start = NowMs();
    for (int i = 0; i < count; ++i) {
        const double before = NowMs();
        if (executor.SendAtCommand("AT+HSBENCH?\r\n", &reply) != 0)
            ++s.failed;
        s.overheadMs.push_back(NowMs() - before - modemMs);
    }
    s.wallMs = NowMs() - start;
    return s;
}

// Waits until `due` as the simulator's delivery thread does: a timed wait that ends up to 2 ms late
// under Wine for all but the last 2 ms, then short sleeps.
void WaitUntilDue(HANDLE wake, std::chrono::steady_clock::time_point due)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(due - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        const long long ms = left.count() / 1000;
        if (ms > 2)
            WaitForSingleObject(wake, static_cast<DWORD>(ms - 2));
        else
            Sleep(left.count() >= 1000 ? 1 : 0);
    }
}

struct HandOff {
    HANDLE start = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE idle = CreateEventA(nullptr, FALSE, FALSE, nullptr); // never set: the timed wait's object
    std::chrono::steady_clock::time_point due;
    bool stop = false;
};

DWORD WINAPI HandOffThread(void* parameter)
{
    HandOff* h = static_cast<HandOff*>(parameter);
    for (;;) {
        WaitForSingleObject(h->start, INFINITE);
        if (h->stop)
            return 0;
        WaitUntilDue(h->idle, h->due);
        SetEvent(h->done);
    }
}

// `count` hand-offs of `delayMs` each: this thread sets the due time, wakes the other thread and
// waits for its event.
Series RunBaseline(unsigned delayMs, int count)
{
    Series s;
    HandOff h;
    HANDLE thread = CreateThread(nullptr, 0, HandOffThread, &h, 0, nullptr);
    const double start = NowMs();
    for (int i = 0; i < count; ++i) {
        const double before = NowMs();
        h.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        SetEvent(h.start);
        if (WaitForSingleObject(h.done, 10000) != WAIT_OBJECT_0)
            ++s.failed;
        s.overheadMs.push_back(NowMs() - before - delayMs);
    }
    s.wallMs = NowMs() - start;
    h.stop = true;
    SetEvent(h.start);
    WaitForSingleObject(thread, 10000);
    for (HANDLE handle : {thread, h.start, h.done, h.idle})
        CloseHandle(handle);
    return s;
}

// Logging switched on and off as a user does it, through "nxconfig.ini" beside the program.
class BenchLogging {
public:
    BenchLogging()
    {
        char module[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
        std::string path(module, length < MAX_PATH ? length : 0);
        m_ini = path.substr(0, path.rfind('\\') + 1) + "nxconfig.ini";
        char common[MAX_PATH] = {};
        if (SHGetSpecialFolderPathA(nullptr, common, CSIDL_COMMON_APPDATA, FALSE))
            m_root = std::string(common) + "\\" + kFolder;
    }
    ~BenchLogging()
    {
        Set(false);
        ClearLogs();
        RemoveDirectoryA((m_root + "\\logs").c_str());
        RemoveDirectoryA(m_root.c_str());
    }

    bool Usable() const { return !m_root.empty() && m_ini.size() > 12; }

    // Level 2 (every record) or off (no file: nothing is written). The settings reader does not
    // trust a file changed within the last two seconds and reads it at every record until then:
    // the change is left to settle first, as it would have on a machine where logging was turned
    // on long before.
    bool Set(bool on)
    {
        DeleteFileA(m_ini.c_str());
        if (on) {
            const std::string text =
                std::string("[BASE_CONFIG]\r\nLOG_LV=2\r\nLOG_PATH=") + kFolder + "\r\n";
            HANDLE file = CreateFileA(m_ini.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                return false;
            DWORD written = 0;
            const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
            CloseHandle(file);
            if (!ok || written != text.size())
                return false;
        }
        Sleep(2500);
        return true;
    }

    // Records in the logs since the last ClearLogs (one line each).
    size_t Records() const
    {
        size_t lines = 0;
        ForEachLog([&](const std::string& path) {
            HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                return;
            char buffer[65536];
            DWORD got = 0;
            while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got != 0)
                lines += static_cast<size_t>(std::count(buffer, buffer + got, '\n'));
            CloseHandle(file);
        });
        return lines;
    }

    void ClearLogs() const
    {
        ForEachLog([](const std::string& path) { DeleteFileA(path.c_str()); });
    }

private:
    static constexpr const char* kFolder = "HsAtRoadBenchLogs";

    template <class Action>
    void ForEachLog(Action action) const
    {
        const std::string logs = m_root + "\\logs\\";
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((logs + "*.log").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return;
        do {
            action(logs + found.cFileName);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }

    std::string m_ini;
    std::string m_root;
};

struct Round {
    double roadRatio, baselineRatio, quotient;
    double roadMedian, roadMean, baselineMedian, baselineMean, zeroMedian, zeroMean;
    // At level 2.
    double loggedRatio, loggedQuotient, loggedMedian, loggedMean, loggedZeroMedian, loggedZeroMean;
    double recordsPerCommand, recordUs;
};

void PrintSpread(const char* name, const std::vector<Round>& rounds, double Round::*field, const char* format)
{
    std::vector<double> values;
    for (const Round& r : rounds)
        values.push_back(r.*field);
    hstest::PrintSpread(name, 34, values, format);
}

} // namespace

int main()
{
    using hssim::SimControl;
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (!SimControl::UsePrivateStateDir("atroad_bench") || !SimControl::SetModemDelay(kModemMs)) {
        std::printf("simulator state folder not usable\n");
        return 2;
    }

    // As on the service's work thread, whose provider-ID read leaves the thread in the
    // multithreaded apartment: each channel pairs its own COM initialise and uninitialise on top.
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    BenchLogging logging;
    if (!logging.Usable() || !logging.Set(false)) {
        std::printf("logging settings not usable\n");
        return 2;
    }

    CAtExecute executor;
    std::string reply;
    if (executor.SendAtCommand("AT\r\n", &reply) != 0) { // warm-up: the server DLL, the logger
        std::printf("warm-up command failed\n");
        return 1;
    }

    std::printf("%d rounds; each: %d commands at %u ms, %d hand-offs of %u ms, %d commands at 0 ms, then both "
                "series of commands again with logging at level 2\n",
                kRounds, kCommands, kModemMs, kCommands, kModemMs, kCommands);
    std::printf("round  road ratio  baseline ratio  quotient  | over %u ms: road median/mean  baseline median/mean"
                "  | at 0 ms: median/mean (ms)\n",
                kModemMs);
    std::printf("       level 2: road ratio  quotient  | over %u ms: road median/mean  | at 0 ms: median/mean (ms)"
                "  | records per command  us per record\n",
                kModemMs);
    int failed = 0;
    std::vector<Round> rounds;
    const double ideal = static_cast<double>(kCommands) * kModemMs;
    for (int r = 0; r < kRounds; ++r) {
        Series road = RunRoad(executor, kModemMs, kCommands);
        Series baseline = RunBaseline(kModemMs, kCommands);
        Series zero = RunRoad(executor, 0, kCommands);
        if (!logging.Set(true)) {
            std::printf("nxconfig.ini not written\n");
            return 2;
        }
        logging.ClearLogs();
        Series logged = RunRoad(executor, kModemMs, kCommands);
        Series loggedZero = RunRoad(executor, 0, kCommands);
        const size_t records = logging.Records();
        if (!logging.Set(false)) {
            std::printf("nxconfig.ini not removed\n");
            return 2;
        }
        failed += road.failed + baseline.failed + zero.failed + logged.failed + loggedZero.failed;
        Round x;
        x.roadRatio = road.wallMs / ideal;
        x.baselineRatio = baseline.wallMs / ideal;
        x.quotient = x.roadRatio / x.baselineRatio;
        x.roadMedian = Median(road.overheadMs);
        x.roadMean = Mean(road.overheadMs);
        x.baselineMedian = Median(baseline.overheadMs);
        x.baselineMean = Mean(baseline.overheadMs);
        x.zeroMedian = Median(zero.overheadMs);
        x.zeroMean = Mean(zero.overheadMs);
        x.loggedRatio = logged.wallMs / ideal;
        x.loggedQuotient = x.loggedRatio / x.baselineRatio;
        x.loggedMedian = Median(logged.overheadMs);
        x.loggedMean = Mean(logged.overheadMs);
        x.loggedZeroMedian = Median(loggedZero.overheadMs);
        x.loggedZeroMean = Mean(loggedZero.overheadMs);
        x.recordsPerCommand = static_cast<double>(records) / (2.0 * kCommands);
        x.recordUs = x.recordsPerCommand > 0.0
                         ? 1000.0 * (x.loggedZeroMedian - x.zeroMedian) / x.recordsPerCommand
                         : 0.0;
        rounds.push_back(x);
        std::printf("%5d  %10.3f  %14.3f  %8.3f  | %10.2f / %-6.2f %12.2f / %-6.2f      | %7.2f / %-6.2f\n", r + 1,
                    x.roadRatio, x.baselineRatio, x.quotient, x.roadMedian, x.roadMean, x.baselineMedian,
                    x.baselineMean, x.zeroMedian, x.zeroMean);
        std::printf("                %10.3f  %8.3f  | %10.2f / %-6.2f       | %7.2f / %-6.2f          | %19.1f  %12.0f\n",
                    x.loggedRatio, x.loggedQuotient, x.loggedMedian, x.loggedMean, x.loggedZeroMedian,
                    x.loggedZeroMean, x.recordsPerCommand, x.recordUs);
    }

    std::printf("over %d rounds:\n", kRounds);
    PrintSpread("road ratio", rounds, &Round::roadRatio, "%.3f");
    PrintSpread("baseline ratio", rounds, &Round::baselineRatio, "%.3f");
    PrintSpread("road ratio / baseline ratio", rounds, &Round::quotient, "%.3f");
    PrintSpread("road overhead median (ms)", rounds, &Round::roadMedian, "%.2f");
    PrintSpread("road overhead mean (ms)", rounds, &Round::roadMean, "%.2f");
    PrintSpread("baseline overhead median (ms)", rounds, &Round::baselineMedian, "%.2f");
    PrintSpread("baseline overhead mean (ms)", rounds, &Round::baselineMean, "%.2f");
    PrintSpread("road at 0 ms, median (ms)", rounds, &Round::zeroMedian, "%.2f");
    PrintSpread("road at 0 ms, mean (ms)", rounds, &Round::zeroMean, "%.2f");
    std::printf("with logging at level 2:\n");
    PrintSpread("road ratio / baseline ratio", rounds, &Round::loggedQuotient, "%.3f");
    PrintSpread("road overhead median (ms)", rounds, &Round::loggedMedian, "%.2f");
    PrintSpread("road at 0 ms, median (ms)", rounds, &Round::loggedZeroMedian, "%.2f");
    PrintSpread("records per command", rounds, &Round::recordsPerCommand, "%.1f");
    PrintSpread("cost of one record (us)", rounds, &Round::recordUs, "%.0f");
    std::printf("failed commands: %d\n", failed);

    // Every command went through the server to the modem: warm-up plus the timed ones.
    const size_t expected = 1 + static_cast<size_t>(kRounds) * 4 * kCommands;
    const size_t journaled = SimControl::JournalCommands().size();
    if (journaled != expected) {
        std::printf("the modem saw %u commands, expected %u\n", static_cast<unsigned>(journaled),
                    static_cast<unsigned>(expected));
        ++failed;
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return failed == 0 ? 0 : 1;
}
