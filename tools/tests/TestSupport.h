// Helpers shared by the tools library's tests.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace TestSupport {

// The test program's folder, with its trailing backslash.
std::string ProgramFolder();

// The test program's file name ("tools_log_tests.exe").
std::string ProgramName();

// The common application-data folder, without a trailing backslash.
std::string CommonAppData();

// Replaces "nxconfig.ini" beside the program with `content` (nothing when `present` is false).
// Every new file gets its own modification time, so a cached copy of the previous one is never
// taken for it.
void WriteNxConfig(const std::string& content, bool present = true);
void RemoveNxConfig();

// The whole file as bytes ("" when it cannot be read).
std::string ReadWholeFile(const std::string& path);

// The file's lines, each without its CRLF end; `complete` is false when a line lacks one.
std::vector<std::string> SplitCrlfLines(const std::string& bytes, bool* complete);

bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);

} // namespace TestSupport
