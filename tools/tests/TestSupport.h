// Helpers shared by the tools library's tests.
#pragma once

#include "tools/IGlobalTools.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

// Gives a library object back through its Release.
struct Releaser {
    template <typename T>
    void operator()(T* object) const { object->Release(); }
};
template <typename T>
using Owned = std::unique_ptr<T, Releaser>;

// A new object (or, for ILog, one more reference) from the factory; the test fails when the
// factory answers anything but 1.
template <typename T>
Owned<T> FromFactory(const GUID& iid)
{
    void* object = nullptr;
    EXPECT_EQ(1, GetToolObject(iid, &object));
    return Owned<T>(static_cast<T*>(object));
}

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

// Midnight of 1 January 2020 plus `minutes`, as a file time.
FILETIME FileTimeOf(int minutes);

// Edits of a settings file that a reader must notice, each giving the file `content` with the
// last-write time `stamp`:
// - WriteFileWithTime: a new file (or one truncated and written again);
// - RewriteInPlace: the existing file overwritten from its start, never truncated (so with a
//   content of the same length its size stays);
// - ReplaceByMove: a new file written beside it and moved over it.
// Each returns false (the test fails) when a step fails.
bool WriteFileWithTime(const std::string& path, const std::string& content, const FILETIME& stamp);
bool RewriteInPlace(const std::string& path, const std::string& content, const FILETIME& stamp);
bool ReplaceByMove(const std::string& path, const std::string& content, const FILETIME& stamp);

// Waits until the newest time of the file (last change of any kind, last write) lies more than
// `seconds` in the past, so that a reader that keeps what it read with the file's times trusts
// what it reads from then on. False (the test fails) when the file cannot be looked at or the
// wait takes over a minute.
bool WaitUntilFileSettled(const std::string& path, double seconds = 2.5);

} // namespace TestSupport
