// Handle and item record of the service's ZIP unit, shared by the archive reader and the writer,
// and the unit's result codes with their fixed texts.
#pragma once

#include <windows.h>

#include <cstdint>

class CArchiveReader;
class CArchiveWriter;

// Handed to callers by the open and create operations, freed by the matching close.
struct ArchiveHandle {
    int kind;       // ARCHIVE_KIND_READER or ARCHIVE_KIND_WRITER
    void* object;   // CArchiveReader* (reader) or CArchiveWriter* (writer)
};

constexpr int ARCHIVE_KIND_READER = 1;
constexpr int ARCHIVE_KIND_WRITER = 2;

// One item of an archive, as GetZipItem and FindArchiveItem describe it.
struct ArchiveItem {
    int32_t index;            // position in the central directory; the item count for index -1
    char name[260];           // cleaned stored name, separators as stored
    uint32_t attributes;      // FILE_ATTRIBUTE_* bits: read-only, hidden, system, folder, archive
    FILETIME accessTime;      // UTC
    FILETIME createTime;      // UTC
    FILETIME modifyTime;      // UTC
    int32_t compressedSize;   // bytes as stored
    int32_t uncompressedSize; // bytes after extraction
};

// Result values: 0 for success, one code per failure.
constexpr unsigned ARC_OK = 0x00000000;
constexpr unsigned ARC_E_DUPHANDLE = 0x00000100;
constexpr unsigned ARC_E_OPENFILE = 0x00000200;
constexpr unsigned ARC_E_NOMEMORY = 0x00000300;
constexpr unsigned ARC_E_WRITE = 0x00000400;
constexpr unsigned ARC_E_NOTFOUND = 0x00000500;
constexpr unsigned ARC_MORE = 0x00000600;
constexpr unsigned ARC_E_CORRUPT = 0x00000700;
constexpr unsigned ARC_E_READ = 0x00000800;
constexpr unsigned ARC_E_METHOD = 0x00000900;       // an item in a compression method not inflated here
constexpr unsigned ARC_E_ENCRYPTION = 0x00000A00;   // an item under an encryption not deciphered here
constexpr unsigned ARC_E_PASSWORD = 0x00001000;
constexpr unsigned ARC_E_ARGS = 0x00010000;
constexpr unsigned ARC_E_NOTMEMORY = 0x00020000;
constexpr unsigned ARC_E_MEMSIZE = 0x00030000;
constexpr unsigned ARC_E_PREVIOUS = 0x00040000;
constexpr unsigned ARC_E_ENDED = 0x00050000;
constexpr unsigned ARC_E_SIZE = 0x00060000;
constexpr unsigned ARC_E_PARTIAL = 0x00070000;
constexpr unsigned ARC_E_MIXED = 0x00080000;
constexpr unsigned ARC_E_NOTINIT = 0x01000000;
constexpr unsigned ARC_E_SEEK = 0x02000000;
constexpr unsigned ARC_E_NOCHANGE = 0x04000000;
constexpr unsigned ARC_E_FLATE = 0x05000000;

// The fixed English text of a result value ("unknown zip result code" for any other value).
inline const char* ArchiveResultText(unsigned code)
{
    switch (code) {
    case ARC_OK: return "Success";
    case ARC_E_DUPHANDLE: return "Culdn't duplicate handle";
    case ARC_E_OPENFILE: return "Couldn't create/open file";
    case ARC_E_NOMEMORY: return "Failed to allocate memory";
    case ARC_E_WRITE: return "Error writing to file";
    case ARC_E_NOTFOUND: return "File not found in the zipfile";
    case ARC_MORE: return "Still more data to unzip";
    case ARC_E_CORRUPT: return "Zipfile is corrupt or not a zipfile";
    case ARC_E_READ: return "Error reading file";
    case ARC_E_METHOD: return "Unsupported compression method";
    case ARC_E_ENCRYPTION: return "Unsupported encryption";
    case ARC_E_PASSWORD: return "Correct password required";
    case ARC_E_ARGS: return "Caller: faulty arguments";
    case ARC_E_NOTMEMORY: return "Caller: can only get memory of a memory zipfile";
    case ARC_E_MEMSIZE: return "Caller: not enough space allocated for memory zipfile";
    case ARC_E_PREVIOUS: return "Caller: there was a previous error";
    case ARC_E_ENDED: return "Caller: additions to the zip have already been ended";
    case ARC_E_SIZE: return "Zip-bug: the anticipated size turned out wrong";
    case ARC_E_PARTIAL: return "Caller: the file had already been partially unzipped";
    case ARC_E_MIXED: return "Caller: mixing creation and opening of zip";
    case ARC_E_NOTINIT: return "Zip-bug: internal initialisation not completed";
    case ARC_E_SEEK: return "Zip-bug: trying to seek the unseekable";
    case ARC_E_NOCHANGE: return "Zip-bug: tried to change mind, but not allowed";
    case ARC_E_FLATE: return "Zip-bug: an internal error during flation";
    default: return "unknown zip result code";
    }
}
