// SharedState: the busy part of a state folder in one memory section that every process using the
// folder maps: the change stamp of script, faults and settings, the request IDs, the occurrence
// count of each command, the journal and the server's call log.
//
// The section is the file "state.bin" of the folder, mapped as the named section
// "Global\HostsyncSimState_<folder hash>", so it outlives the processes that use it. The hot
// operations (a journal or call-log record, an occurrence count, a request ID, a look at the change
// stamp) are plain memory operations with interlocked instructions: no file access and no wait on
// the folder's lock. Journal and call log are buffered in the section and written out to
// "journal.txt" and "calls.txt" (appended, in order) when a reader asks for them or a buffer is
// full; the counters go to "counters.txt" when the journal is read. Everything that rewrites or
// reads out the section (WriteOut*, Discard*, Clear) runs with the folder's lock held
// (SimStore::Guard), so those are one at a time across processes.
#pragma once

#include "sim/modem/SimStore.h"

#include <cstdint>
#include <string>

namespace hssim {

constexpr const char* kSharedStateFile = "state.bin";

class SharedState {
public:
    // The section of `dir`, mapped once per process and kept for the process's life; created (and
    // the folder with it) when missing. Null only when the file cannot be created or mapped.
    static SharedState* Of(const std::string& dir);

    // Change stamp: `Instance` tells a re-created file apart, `Generation` grows by one with every
    // change of script, faults or settings (and with every reset).
    uint64_t Instance() const;
    uint64_t Generation() const;
    void BumpGeneration();

    // Request IDs of the server: 1, 2, 3 ... until the next Clear.
    unsigned long NextRequestId();

    // Counts one more occurrence of the normalised command `key` and gives its count (1 for the
    // first). Takes the folder's lock only when the section's table is full.
    unsigned long CountOccurrence(const std::string& key);

    // Appends one record. Takes the folder's lock only when the buffer is full.
    void AppendJournal(int64_t timeMs, const std::string& command);
    void AppendCall(int64_t timeMs, const std::string& name, const std::string& detail);

    // --- with the folder's lock held ---
    // Appends the buffered records to "journal.txt" / "calls.txt" and empties the buffer.
    bool WriteOutJournalLocked();
    bool WriteOutCallsLocked();
    // Rewrites "counters.txt": "count.<command>=<n>" per command and "requestid=<n>".
    bool WriteOutCountersLocked();
    // Drops the buffered journal records.
    void DiscardJournalLocked();
    // Empties the buffers, the counts and the request IDs (the change stamp stays).
    void ClearLocked();

    struct Layout;
    struct Area;

private:
    SharedState(const std::string& dir, unsigned char* base);
    SharedState(const SharedState&) = delete;
    SharedState& operator=(const SharedState&) = delete;

    bool AppendRecord(const Area& area, int64_t timeMs, const std::string& text);
    std::string TakeRecordsLocked(const Area& area);
    bool WriteOutLocked(const Area& area);
    unsigned long CountInFileLocked(const std::string& key);

    SimStore m_store;
    unsigned char* m_base;
};

}  // namespace hssim
