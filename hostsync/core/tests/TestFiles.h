// Small file helpers shared by the core tests: a temporary folder and whole-file reads and writes.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace testfiles {

// A new empty folder under the temporary folder (path with a trailing backslash), removed with
// everything in it when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + name; }

    // Writes text to a file of a name not used before in this folder ("file<n><extension>") and
    // returns its path; empty when it could not be written. Fresh names keep Wine's profile cache,
    // which goes by write time, from answering with an earlier file's contents.
    std::string NewFile(const std::string& text, const std::string& extension);

private:
    std::string m_path;
    int m_files = 0;
};

bool WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);
bool Exists(const std::string& path);
bool IsFolder(const std::string& path);
// Creates (or replaces) a file of the given size without writing its bytes.
bool MakeFileOfSize(const std::string& path, unsigned long long size);
// Size of a file, or -1 when it is missing.
long long SizeOf(const std::string& path);
// Folder of the running test program, with a trailing backslash.
std::string ProgramFolder();
// Removes a file, or a folder with everything in it. Works through the wide calls with the "\\?\"
// prefix, so names whose full path passes MAX_PATH go too. True when nothing of it is left.
bool RemoveTree(const std::string& path);
// Names in a folder (path with a trailing backslash), "." and ".." left out.
std::set<std::string> List(const std::string& folder);

// How often part occurs in text (occurrences that do not overlap).
size_t CountOf(const std::string& text, const std::string& part);

// The text that a log file gains from the moment this object is made, carriage returns left out
// (records are written in text mode).
class FileTail {
public:
    explicit FileTail(const std::string& path);
    std::string Text() const;

private:
    std::string m_path;
    size_t m_start;
};

// The messages of the records a log gained, in order (each line after its " : ").
std::vector<std::string> Messages(const FileTail& tail);

// Makes the service log beside this test program write records of every level: writes
// "nxconfig.ini" beside it, so only for a program that has its folder to itself.
bool EnableServiceLog();

} // namespace testfiles
