// Benchmark of the AT road: commands through CAtExecute::SendAtCommand against the simulated modem.
//
// Each of five rounds measures, one after the other under the same Wine:
//   - the road: 200 commands with a modem answering in 20 ms; its ratio is the wall time divided by
//     200 x 20 ms (1.00 would mean that the channel, COM and the server cost nothing beside the
//     modem's own response time);
//   - the baseline: the same hand-off without the road, 200 times: a thread waits 20 ms the way the
//     simulator's delivery thread waits for a due time and sets an event that this thread waits on;
//     its ratio is the machine's own floor (timer lateness, thread wake-ups);
//   - the road with a modem answering at once (0 ms).
// Per round it prints both ratios, their quotient (what the road adds above the floor) and the
// median and mean time per command above the modem delay at 20 ms and at 0 ms; then the minimum,
// median and maximum of each figure over the five rounds.
#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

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

struct Round {
    double roadRatio, baselineRatio, quotient;
    double roadMedian, roadMean, baselineMedian, baselineMean, zeroMedian, zeroMean;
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

    CAtExecute executor;
    std::string reply;
    if (executor.SendAtCommand("AT\r\n", &reply) != 0) { // warm-up: the server DLL, the logger
        std::printf("warm-up command failed\n");
        return 1;
    }

    std::printf("%d rounds; each: %d commands at %u ms, %d hand-offs of %u ms, %d commands at 0 ms\n", kRounds,
                kCommands, kModemMs, kCommands, kModemMs, kCommands);
    std::printf("round  road ratio  baseline ratio  quotient  | over %u ms: road median/mean  baseline median/mean"
                "  | at 0 ms: median/mean (ms)\n",
                kModemMs);
    int failed = 0;
    std::vector<Round> rounds;
    const double ideal = static_cast<double>(kCommands) * kModemMs;
    for (int r = 0; r < kRounds; ++r) {
        Series road = RunRoad(executor, kModemMs, kCommands);
        Series baseline = RunBaseline(kModemMs, kCommands);
        Series zero = RunRoad(executor, 0, kCommands);
        failed += road.failed + baseline.failed + zero.failed;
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
        rounds.push_back(x);
        std::printf("%5d  %10.3f  %14.3f  %8.3f  | %10.2f / %-6.2f %12.2f / %-6.2f      | %7.2f / %-6.2f\n", r + 1,
                    x.roadRatio, x.baselineRatio, x.quotient, x.roadMedian, x.roadMean, x.baselineMedian,
                    x.baselineMean, x.zeroMedian, x.zeroMean);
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
    std::printf("failed commands: %d\n", failed);

    // Every command went through the server to the modem: warm-up plus the timed ones.
    const size_t expected = 1 + static_cast<size_t>(kRounds) * 2 * kCommands;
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
