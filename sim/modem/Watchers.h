// The processes of a state folder that listen for registration changes ("watchers.txt").
//
// One line per process: its process ID and its creation time (FILETIME ticks), so that a process ID
// that Wine or Windows hands out again after the first owner ended is not taken for the old
// listener. Every function here expects the folder's lock to be held by the caller.
#pragma once

#include "sim/modem/SimStore.h"

#include <string>
#include <vector>

namespace hssim {

struct Watcher {
    unsigned long pid = 0;
    unsigned long long created = 0;   // creation time of the process, FILETIME ticks
};

// Creation time of a running process; 0 when it has ended or cannot be asked.
unsigned long long RunningProcessCreationTime(unsigned long pid);

// The listed processes that still run (same ID, same creation time), each once, in list order.
// Lines of an earlier format or of ended processes are left out.
std::vector<Watcher> LiveWatchers(const SimStore& store);

// Rewrites the list with exactly these watchers.
bool WriteWatchers(const SimStore& store, const std::vector<Watcher>& watchers);

// Puts the calling process on the list once and drops the processes that have ended.
bool AddCurrentProcessAsWatcher(const SimStore& store);

}  // namespace hssim
