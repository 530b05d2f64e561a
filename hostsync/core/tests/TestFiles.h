// Small file helpers shared by the core tests: a temporary folder and whole-file reads and writes.
#pragma once

#include <windows.h>

#include <string>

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

private:
    std::string m_path;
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
void RemoveTree(const std::string& path);

} // namespace testfiles
