// SimStore: the simulator's state folder (script, injections, journal, settings, counters).
//
// The state lives in plain text files so that every process of a Wine prefix (test programs, the
// service, the control program) and every load of the COM server see the same modem. Every
// read-modify-write runs under the folder's lock (a named mutex per folder on Windows, a lock
// file elsewhere). Files that are read without the lock are replaced atomically (WriteFile);
// files only ever read under the lock may be rewritten in place (OverwriteFile).
// The busy state (journal, call log, counters, request IDs, the change stamp that lets a process
// keep script, faults and settings in memory) lives in the folder's shared section: see
// SharedState.h and StateSnapshot.h.
// Portable C++ with a Win32 and a POSIX branch for the lock and the file access.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace hssim {

// Text form of arbitrary bytes used in every state file: printable ASCII stays, except '\\', '=' and
// tab; CR, LF and tab become \r \n \t; everything else \xHH.
std::string EscapeBytes(const std::string& bytes);
std::string UnescapeBytes(const std::string& text);

// Milliseconds since the Unix epoch (journal time stamps).
int64_t NowMs();

// The same text and hash for every spelling of a folder ("C:\x", "c:/X/").
std::string FolderKey(const std::string& dir);
uint32_t FolderHash(const std::string& dir);

class SimStore {
public:
    explicit SimStore(std::string dir);

    const std::string& Dir() const { return m_dir; }
    std::string PathOf(const std::string& name) const;

    // Cross-process lock of the folder, held for the guard's lifetime. Not recursive: take it once
    // per operation; the file functions below never take it themselves.
    class Guard {
    public:
        explicit Guard(SimStore& store);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        bool Locked() const { return m_locked; }

    private:
        intptr_t m_handle;
        bool m_locked;
    };

    // Creates the folder (and its parents) when missing.
    bool EnsureDir() const;

    // Whole-file access; a missing file reads as empty. Writers create the folder when missing.
    std::string ReadFile(const std::string& name) const;
    bool WriteFile(const std::string& name, const std::string& content) const;      // atomic replace
    bool OverwriteFile(const std::string& name, const std::string& content) const;  // in place
    bool AppendLine(const std::string& name, const std::string& line) const;
    bool RemoveFile(const std::string& name) const;

    // Lines of a text file (without line ends, empty lines skipped).
    std::vector<std::string> ReadLines(const std::string& name) const;

    // key=value files; keys and values may hold any bytes (escaped in the file).
    std::map<std::string, std::string> ReadKv(const std::string& name) const;
    bool WriteKv(const std::string& name, const std::map<std::string, std::string>& kv) const;

private:
    std::string m_dir;
};

// Splits a line on tabs.
std::vector<std::string> SplitTabs(const std::string& line);

}  // namespace hssim
