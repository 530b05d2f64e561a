// The service's ZIP reader: open an archive from a file, an open file handle or a memory block,
// list and find its items, and extract an item into a file, a file handle or memory.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hostsync/core/archive/ArchiveHandle.h"
#include "hostsync/core/archive/BufferedSource.h"
#include "tools/UniqueHandle.h"
#include "tools/UniqueUnzFile.h"

class CExtractionFile;

// An extraction into a file, as ExtractItemToFileEx takes and reports it.
struct ArchiveFileExtraction {
    // In: the written file gets neither the read-only, the hidden nor the system attribute,
    // whatever the item stores.
    bool plainAttributes = false;
    // In: when set, the item's data are left in the temporary file beside the target, complete
    // with its times and attributes, and this object holds it: the target is not replaced.
    CExtractionFile* staged = nullptr;
    // Out, when the extraction failed on a file rather than on the item's data: the step
    // (ARCHIVE_FILE_STEP_*), the system error code of the call that failed (0 when the step
    // refused without one: a read-only file or a folder at the target), and the file it failed
    // on, the temporary file beside the target or the target itself.
    unsigned step = 0;
    DWORD error = 0;
    bool temporary = false;
    // Out: after a refused replace, the target was found held by another process.
    bool held = false;
    char file[MAX_PATH] = {};
};
enum : unsigned {
    ARCHIVE_FILE_STEP_NONE = 0,
    ARCHIVE_FILE_STEP_TARGET = 1,            // the target cannot be written: read-only, a folder
    ARCHIVE_FILE_STEP_TEMPORARY_MAKE = 2,    // making and opening the temporary file beside the target
    ARCHIVE_FILE_STEP_TEMPORARY_WRITE = 4,   // writing the item's data
    ARCHIVE_FILE_STEP_REPLACE = 5,           // replacing the target with the temporary file
};

class CArchiveReader {
public:
    // Where the archive bytes come from, read through our own file functions: a file (opened by
    // name here, or the caller's handle) or a memory block. minizip sees the archive as ending
    // with its end record: a comment after it is cut off, since minizip looks for the record only
    // in the last 65535 bytes, and the record and the largest comment take 65557. A file is read
    // through a cache of blocks (the reader's own file is opened denying writes).
    struct Source {
        int type = 0;             // 1 file, 2 memory
        HANDLE file = INVALID_HANDLE_VALUE;
        LONGLONG base = 0;        // handle position at open: archive offsets are relative to it
        const unsigned char* data = nullptr;
        uint64_t length = 0;      // bytes from base (or from data) up to the end shown to minizip
        uint64_t position = 0;
        BufferedSource cached;    // a file's reads, seeks and position
    };

    explicit CArchiveReader(const char* password);
    ~CArchiveReader();
    CArchiveReader(const CArchiveReader&) = delete;
    CArchiveReader& operator=(const CArchiveReader&) = delete;

    // Asked while an archive is opened, before each of its items is looked over: true ends the
    // open (ARC_E_OPENFILE); and while an item is written, between two slices of 1 MiB of its
    // data: true ends the write (ARC_E_WRITE), nothing of the item left. Null: never asked.
    using StopCheck = bool (*)(void* context);
    void SetStopCheck(StopCheck check, void* context)
    {
        m_stopCheck = check;
        m_stopContext = context;
    }

    // Opening reads the end record (and a ZIP64 end record named by its locator) and checks its
    // counts and sizes against the source before anything is made from them: no end record gives
    // ARC_E_OPENFILE, caused "not a zip archive (no end record)"; a central directory that does not
    // lie inside the source, a count beyond what the directory has room for (a central entry takes
    // 46 bytes at least) or other than the entries the directory holds, and an item whose data
    // reach past the archive's end give ARC_E_CORRUPT, caused "damaged ...". An archive of no item
    // (its end record alone, whatever lies before it) opens with a count of 0.
    unsigned OpenFile(const char* path);
    unsigned OpenHandle(HANDLE file);
    unsigned OpenMemory(const void* data, unsigned length);

    // Why the last operation failed, when its result code alone does not tell it (empty otherwise):
    // "not a zip archive (no end record)", "damaged ...", "size field missing", "offset field
    // missing", "damaged compressed data", "the item's data end early", "out of memory", "the
    // archive could not be read", and for an item whose name the name rules refuse (ARC_E_CORRUPT,
    // the code of a refused entry) "name refused: <name> (<rule>)", the name cut and escaped as
    // GetStoredName shows it ("name refused: sub/nul.txt (part \"nul.txt\" names a device)").
    const std::string& Cause() const { return m_cause; }
    void ClearCause() { m_cause.clear(); }

    unsigned GetItem(int index, ArchiveItem* record);
    // The item's name as stored, before any cleaning, for messages about an item that GetItem
    // refuses: at most kShownNameBytes stored bytes ("..." follows when the name is longer), each
    // byte outside printable ASCII and the double quote written as \xNN.
    unsigned GetStoredName(int index, std::string* text);
    static constexpr unsigned kShownNameBytes = 259;
    // Whether this reader reads the data of item `index`: ARC_OK when it does (stored or
    // deflated, plain or under the classic encryption with a password given). Otherwise the code
    // with which every operation on the item refuses it, before any of its data are read, and
    // `cause` naming why: ARC_E_METHOD for any other compression method ("compression method 12
    // (BZip2)"), ARC_E_ENCRYPTION for AES (method 99) and the strong encryption ("encrypted
    // (AES-256), compression method 8 (Deflate)"), ARC_E_PASSWORD for the classic encryption
    // without a password ("encrypted (classic)"), ARC_E_CORRUPT for an entry whose size or offset
    // is marked as held in a ZIP64 block that does not hold it ("size field missing", "offset
    // field missing"). ARC_E_ARGS or ARC_E_CORRUPT, with no cause, when the item's entry cannot be
    // read.
    unsigned GetStorageRefusal(int index, std::string* cause);
    unsigned FindItem(const char* name, bool ignoreCase, int* index, ArchiveItem* record);
    // The item's data go to a temporary file beside the target, held open by the reader alone
    // until it replaces the target (or until the caller takes it, ArchiveFileExtraction::staged);
    // a replace refused while the target is then found free is tried again at once (twice at
    // most). Only a temporary name that exists is passed over: any other error of its making ends
    // the extraction at once. `how` (may be null) is described with
    // ArchiveFileExtraction.
    unsigned ExtractToPath(int index, const char* path, ArchiveFileExtraction* how = nullptr);
    unsigned ExtractToHandle(int index, HANDLE file);
    unsigned ExtractToMemory(int index, void* buffer, unsigned size);
    unsigned SetBaseFolder(const char* folder);
    void Close();

    // Stored-name cleaning: drive prefixes, leading separators and climbing ".." parts removed, and
    // "." parts with the separator after them ("./a.ini" is "a.ini"; "./", the root folder as
    // archivers store it, is empty).
    static std::string CleanStoredName(const std::string& stored);
    // True when a cleaned name is safe to place under a folder: each of its parts between
    // separators is empty or a plain component (FileNameRules::IsPlainComponent).
    static bool IsSafeItemName(const std::string& name);
    // True when the last part of `path` has the form of the temporary files that an extraction
    // into a file writes beside its target ("~hs", hexadecimal digits, ".tmp", in any case).
    static bool IsExtractionTempName(const std::string& path);
    // Test seam: called at the points of an extraction into a file where another process may
    // step in, with the file concerned. Null: never called.
    enum class ExtractionPoint {
        TemporaryMade,    // the temporary file exists, open for the reader alone, before its data
        Replaced,         // the target was replaced
        ReplaceFailed,    // a replace failed, before the target is looked at
        HoldFailed,       // holding an existing target for a replace failed, before it is tried again
    };
    using ExtractionSeam = void (*)(ExtractionPoint point, const char* path);
    static void SetExtractionSeam(ExtractionSeam seam);
    // Calls the seam (for the extraction steps that the reader's callers take themselves).
    static void AtExtractionPoint(ExtractionPoint point, const char* path);
    // True when a full target path is shorter than 260 characters and each of its parts after
    // the root passes the same test, so it cannot leave the folder it was formed in.
    static bool IsSafeTargetPath(const std::string& path);

private:
    class ItemData;

    unsigned OpenSource();
    // Finds the end record among the source's last 65557 bytes and shortens the source to end
    // with it; false when there is none.
    bool CutAfterEndRecord();
    // Reads the end records and walks the central directory they name, checking counts and sizes
    // against the source (OpenFile); gives the item count, and notes entries whose ZIP64 fields
    // are missing.
    unsigned ReadDirectory(uint64_t* count);
    // The cause for which entry `index` is refused whatever is asked of it; null for none.
    const char* EntryFault(int index) const;
    unsigned Damaged(const std::string& cause);
    // Ends a chunked extraction, checks the index, builds the item's record and moves to the item.
    unsigned PrepareExtraction(int index, ArchiveItem* item);
    bool GoTo(int index);
    // GetStorageRefusal for minizip's current item.
    unsigned CurrentStorageRefusal(std::string* cause);
    // The stored name of item `index`, a name flagged as UTF-8 converted to the ANSI code page;
    // false when it cannot be read whole or converted exactly.
    // A name read whole but refused by these rules gives the cause of its refusal in `refusal`
    // (when given; empty when the name could not be read).
    bool StoredNameAsAnsi(int index, std::string* name, std::string* refusal = nullptr);
    // ARC_E_CORRUPT when the stored extent of one item (local header and data) reaches into
    // another's or past the archive's end.
    unsigned CheckItemExtents();
    void EndOpenItem();
    unsigned WriteItemTo(HANDLE target);
    unsigned ExtractFileItem(const ArchiveItem& item, const std::string& full, ArchiveFileExtraction* how);
    void CreateFolders(const std::string& base, const std::string& path);

    UniqueUnzFile m_zip;              // the archive open in minizip
    int m_count = 0;
    int m_current = -1;               // minizip's current item, -1 unknown
    int m_openItem = -1;              // item of a chunked memory extraction, -1 none
    bool m_openItemEnded = false;     // its end was reached and reported
    ItemData* m_openData = nullptr;
    ArchiveItem m_cached{};
    int m_cachedIndex = -1;
    bool m_hasPassword = false;
    std::string m_password;
    std::vector<char> m_buffer;       // extraction buffer, made at the first file or handle extraction
    std::string m_baseFolder;
    Source m_source;
    UniqueFileHandle m_ownedFile;     // a file the reader opened itself; closed with it
    StopCheck m_stopCheck = nullptr;
    void* m_stopContext = nullptr;
    bool m_openStopped = false;       // the last open was ended by the stop check
    std::vector<std::pair<int, const char*>> m_entryFaults;   // refused entries by index, ascending
    std::string m_cause;              // why the last operation failed, when its code does not tell
    DWORD m_writeError = 0;           // system error code of WriteItemTo's failed write
};

// The front operations on a reader handle.
#include "hostsync/core/archive/ArchiveReaderFront.h"
