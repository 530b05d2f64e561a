/*
 * Keeps the list of processes that listen for registration changes, one "pid created" line each,
 * and filters it down to the ones still running. LiveWatchers parses each line, drops repeated
 * IDs, and drops any entry whose creation time no longer matches the running process with that ID.
 * AddCurrentProcessAsWatcher builds on LiveWatchers and rewrites the file through WriteWatchers,
 * so ended entries are pruned whenever a process registers.
 */
#include "sim/modem/Watchers.h"

#include "sim/modem/SimSettings.h"

#include <windows.h>

#include <cstdlib>

namespace hssim {

namespace {

unsigned long long Ticks(const FILETIME& time)
{
    // FILETIME splits a 64-bit tick count into two 32-bit halves; for example, high 1 and low 5
    // give 4294967301.
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool ParseLine(const std::string& line, Watcher* out)
{
    const char* text = line.c_str();
    char* end = nullptr;
    unsigned long pid = std::strtoul(text, &end, 10);
    // Only "<pid> <created>" with one space and nothing after the time is accepted, e.g. "1234
    // 133000000000000000"; a bare ID fails here.
    if (end == text || *end != ' ') return false;
    const char* timeText = end + 1;
    unsigned long long created = std::strtoull(timeText, &end, 10);
    if (end == timeText || *end != '\0') return false;
    out->pid = pid;
    out->created = created;
    return true;
}

}  // namespace

unsigned long long RunningProcessCreationTime(unsigned long pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (!process) return 0;
    unsigned long long created = 0;
    FILETIME creation = {}, exit = {}, kernel = {}, user = {};
    // A zero-timeout wait that times out means the process is not yet signalled, so it still runs;
    // an ended process that can still be opened yields 0.
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT && GetProcessTimes(process, &creation, &exit, &kernel, &user)) {
        created = Ticks(creation);
    }
    CloseHandle(process);
    return created;
}

std::vector<Watcher> LiveWatchers(const SimStore& store)
{
    std::vector<Watcher> live;
    for (const std::string& line : store.ReadLines(kWatchersFile)) {
        Watcher watcher;
        // A zero time never matches a running process, so such lines are skipped without asking
        // the system.
        if (!ParseLine(line, &watcher) || watcher.created == 0) continue;
        bool listed = false;
        // Only kept entries are checked, so a later line with the same ID is still tried when the
        // earlier one was dead.
        for (const Watcher& seen : live) listed = listed || seen.pid == watcher.pid;
        if (listed) continue;
        if (RunningProcessCreationTime(watcher.pid) != watcher.created) continue;  // ended, or its ID reused
        live.push_back(watcher);
    }
    return live;
}

bool WriteWatchers(const SimStore& store, const std::vector<Watcher>& watchers)
{
    std::string content;
    for (const Watcher& watcher : watchers) {
        content += std::to_string(watcher.pid) + " " + std::to_string(watcher.created) + "\n";
    }
    return store.WriteFile(kWatchersFile, content);
}

bool AddCurrentProcessAsWatcher(const SimStore& store)
{
    Watcher self;
    self.pid = GetCurrentProcessId();
    FILETIME creation = {}, exit = {}, kernel = {}, user = {};
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return false;
    self.created = Ticks(creation);
    std::vector<Watcher> watchers = LiveWatchers(store);
    for (const Watcher& watcher : watchers) {
        // Even when the process is already listed, the file is rewritten so that entries of ended
        // processes leave it.
        if (watcher.pid == self.pid && watcher.created == self.created) return WriteWatchers(store, watchers);
    }
    watchers.push_back(self);
    return WriteWatchers(store, watchers);
}

}  // namespace hssim
