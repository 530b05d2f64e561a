// Settings of a profile (INI) file that are asked for again and again (at every log record, at
// every channel made), read through the profile functions only when the file may have changed.
//
// Each value is kept with the state of its file when it was read: whether the file exists, its
// attributes, size, last-write, creation and change times. The change time moves at every write,
// rename and time-stamp edit of the file and cannot be set back by an ordinary writer, so an edit
// that keeps the size, that brings back an older last-write time, or a replace by another file
// with the same size and time is still seen. A value read while its file had changed within the
// last two seconds is not trusted (the file systems' clocks step coarsely, so a second change
// within the same step could leave the same times): it is read again at the next call. Before a
// read of an existing file, the profile functions' own copy of it is dropped, since they keep a
// parsed file until its last-write time changes. A file that is there but cannot be read whole
// (another program holds it against reading, or has locked a part of it) is answered as the
// profile functions answer it, with the defaults, and nothing of that read is kept: the next call
// reads the file again.
//
// Safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace CachedSettings {

// What GetPrivateProfileIntA(section, key, fallback, path) answers for the file as it is now.
int ReadInt(const std::string& path, const char* section, const char* key, int fallback);

// What GetPrivateProfileStringA(section, key, fallback, buffer, capacity, path) leaves in a
// buffer of `capacity` bytes for the file as it is now.
std::string ReadString(const std::string& path, const char* section, const char* key,
                       const char* fallback, size_t capacity);

} // namespace CachedSettings
