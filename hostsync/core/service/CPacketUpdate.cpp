#include "hostsync/core/service/CPacketUpdate.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>

#include "hostsync/core/archive/CArchiveReader.h"
#include "hostsync/core/env/CGlobalEnv.h"
#include "hostsync/core/env/CGlobalFunc.h"
#include "hostsync/core/common/FileNameRules.h"
#include "hostsync/core/common/SystemLibrary.h"
#include "tools/IGlobalTools.h"
#include "tools/LogFileHelper.h"

namespace {

constexpr size_t kPathSize = 260;

std::string RunPath()
{
    return CGlobalEnv::GetInstance()->GetRunPath();
}

bool PathExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Clears the read-only, hidden and system attributes of an existing file at one of the update's
// own paths, so that it can be replaced or deleted (a copy refuses to write over a hidden file).
void ClearSpecialAttributes(const std::string& path)
{
    constexpr DWORD kSpecial = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kSpecial) && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        attributes &= ~kSpecial;
        SetFileAttributesA(path.c_str(), attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL);
    }
}

// Renames `from` to `to` when `from` exists; false (with the system error code kept) when the
// rename failed.
bool MoveIfPresent(const std::string& from, const std::string& to)
{
    return !PathExists(from) || MoveFileA(from.c_str(), to.c_str());
}

// Shell deletion of one path (the list ends with two zero bytes).
void ShellDelete(const std::string& path, FILEOP_FLAGS flags)
{
    char from[520] = {};
    snprintf(from, sizeof from - 2, "%s", path.c_str());
    SHFILEOPSTRUCTA op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from;
    op.fFlags = flags;
    SHFileOperationA(&op);
}

// Forms folder + name in a 260-byte buffer; false when it does not fit.
bool FormTarget(const std::string& folder, const char* name, std::string* target)
{
    char buffer[kPathSize];
    int n = snprintf(buffer, sizeof buffer, "%s%s", folder.c_str(), name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buffer)
        return false;
    *target = buffer;
    return true;
}

bool EndsWithNoCase(const char* name, const char* ending)
{
    size_t length = strlen(name), endLength = strlen(ending);
    return length >= endLength && _stricmp(name + length - endLength, ending) == 0;
}

bool FreeSpaceOfRoot(const char* root, unsigned long long* freeBytes)
{
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExA(root, &available, nullptr, nullptr))
        return false;
    *freeBytes = available.QuadPart;
    return true;
}

// The volume root this thread asked about last, and while the items of one archive are weighed
// (see HeldFreeSpaceRoot) that root held open: each item's free space is then read by the handle,
// as GetDiskFreeSpaceEx reads it (the space free to the caller), without opening the root again.
struct FreeSpaceRoot {
    std::string folder;
    std::string root;
    bool hold = false;
    UniqueFileHandle handle;
};

FreeSpaceRoot& ThreadFreeSpaceRoot()
{
    thread_local FreeSpaceRoot root;
    return root;
}

// The space free to the caller on the volume of the open `root`; false when it cannot be read so.
bool FreeSpaceByHandle(HANDLE root, unsigned long long* freeBytes)
{
    struct StatusBlock {
        union {
            LONG status;
            void* pointer;
        };
        ULONG_PTR information;
    };
    struct FullSizeInformation {
        LARGE_INTEGER totalUnits;
        LARGE_INTEGER callerAvailableUnits;
        LARGE_INTEGER actualAvailableUnits;
        ULONG sectorsPerUnit;
        ULONG bytesPerSector;
    };
    using QueryVolumeInformationFile = LONG(WINAPI*)(HANDLE, StatusBlock*, void*, ULONG, int);
    static const QueryVolumeInformationFile query =
        GetSystemFunctionAs<QueryVolumeInformationFile>("ntdll.dll", "NtQueryVolumeInformationFile");
    constexpr int kFileFsFullSizeInformation = 7;
    StatusBlock block = {};
    FullSizeInformation info = {};
    if (query == nullptr || query(root, &block, &info, sizeof info, kFileFsFullSizeInformation) < 0 ||
        info.callerAvailableUnits.QuadPart < 0)
        return false;
    *freeBytes = static_cast<unsigned long long>(info.callerAvailableUnits.QuadPart) * info.sectorsPerUnit *
                 info.bytesPerSector;
    return true;
}

bool SystemFreeSpace(const char* folder, unsigned long long* freeBytes)
{
    // The volume's root: the folder itself may not exist yet. Every item of an archive asks about
    // the same folder: the root found for it last is kept.
    FreeSpaceRoot& cached = ThreadFreeSpaceRoot();
    if (cached.folder != folder) {
        cached.handle.reset();
        char root[MAX_PATH] = {};
        if (!GetVolumePathNameA(folder, root, sizeof root)) {
            cached.folder.clear();
            return FreeSpaceOfRoot(folder, freeBytes);
        }
        cached.folder = folder;
        cached.root = root;
    }
    if (cached.hold && !cached.handle)
        cached.handle.reset(CreateFileA(cached.root.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (cached.handle && FreeSpaceByHandle(cached.handle.get(), freeBytes))
        return true;
    return FreeSpaceOfRoot(cached.root.c_str(), freeBytes);
}

// Keeps the volume root of the free-space queries open while one archive's items are weighed,
// and closes it after them.
class HeldFreeSpaceRoot {
public:
    HeldFreeSpaceRoot() { ThreadFreeSpaceRoot().hold = true; }
    ~HeldFreeSpaceRoot()
    {
        FreeSpaceRoot& cached = ThreadFreeSpaceRoot();
        cached.hold = false;
        cached.handle.reset();
    }
    HeldFreeSpaceRoot(const HeldFreeSpaceRoot&) = delete;
    HeldFreeSpaceRoot& operator=(const HeldFreeSpaceRoot&) = delete;
};

CPacketUpdate::FreeSpaceQuery g_freeSpaceQuery = SystemFreeSpace;

void SystemPause(DWORD milliseconds)
{
    Sleep(milliseconds);
}

CPacketUpdate::PauseFunc g_pause = SystemPause;

DWORD g_recentChangeMs = 10000;

// After a step of the update failed with `error` on `file` (one it makes, replaces or opens for
// its own work): true when the failure can pass, as another process holding the file does. A
// sharing or lock violation says so itself; an access denial does on an existing file that is
// not read-only (what a replace over a file held open gives on some systems, even when the
// holder shares writing and deletion). Only the package's own bytes give a lasting verdict.
bool IsPassingFault(DWORD error, const std::string& file)
{
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return true;
    if (error != ERROR_ACCESS_DENIED)
        return false;
    DWORD attributes = GetFileAttributesA(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
}

// What the update was doing when an extraction into a file failed on a file.
const char* FileStepText(unsigned step)
{
    switch (step) {
    case ARCHIVE_FILE_STEP_TEMPORARY_MAKE: return "making the temporary file";
    case ARCHIVE_FILE_STEP_TEMPORARY_WRITE: return "writing the temporary file";
    case ARCHIVE_FILE_STEP_REPLACE: return "replacing the target";
    default: return "writing the target";
    }
}

// Removes what an earlier extraction of the update left in `folder` (its temporary files, which
// a holder may have kept from being deleted then).
void RemoveExtractionLeftovers(const std::string& folder)
{
    WIN32_FIND_DATAA found = {};
    HANDLE find = FindFirstFileA((folder + "~hs*.tmp").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && CArchiveReader::IsExtractionTempName(found.cFileName)) {
            const std::string path = folder + found.cFileName;
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(path.c_str());
        }
    } while (FindNextFileA(find, &found));
    FindClose(find);
}

// Lines of the items refused in one archive: the first few of each cause are written one by one,
// the rest of that cause summed in one line when the archive is done.
class RefusalLines {
public:
    static constexpr int kShownPerCause = 16;

    RefusalLines(IGlobalTools::ILogEx* log, const std::string& archive) : m_log(log), m_archive(archive) {}
    RefusalLines(const RefusalLines&) = delete;
    RefusalLines& operator=(const RefusalLines&) = delete;

    // True when the line of one more item refused for `cause` is to be written.
    bool Admit(const std::string& cause) { return ++m_counts[cause] <= kShownPerCause; }

    void WriteSums()
    {
        for (const auto& count : m_counts) {
            if (count.second > kShownPerCause)
                m_log->WriteLog(0, "[Error] unzip %d more item(s) of %s refused, %s", count.second - kShownPerCause,
                                m_archive.c_str(), count.first.c_str());
        }
        m_counts.clear();
    }

private:
    IGlobalTools::ILogEx* m_log;
    std::string m_archive;
    std::map<std::string, int> m_counts;
};

bool IsFolder(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The text of a reader result for a level-0 line: the cause the reader named with its last result
// when that result is `code` (1: the last result), else the result's fixed text.
std::string ReaderResultText(unsigned code)
{
    char text[192] = {};
    if (GetReaderResultCause(code, text, sizeof text) == 0)
        GetReaderResultText(code, text, sizeof text);
    return text;
}

// Full path of `path` ("." and ".." parts and repeated separators resolved, "/" made "\\"),
// upper-cased, without a trailing separator; empty when it cannot be formed.
std::string FullPathKey(const std::string& path)
{
    char full[2 * MAX_PATH] = {};
    DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full)
        return std::string();
    std::string key(full, n);
    while (key.size() > 3 && key.back() == '\\')
        key.pop_back();
    CharUpperBuffA(&key[0], static_cast<DWORD>(key.size()));
    return key;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// The file index of an open file, as GetFileInformationByHandle gives it, read without the volume's
// serial number: that one costs far more on some systems (a request to the mount manager under
// Wine, about 1 ms), and is needed only when an index matches. False when it cannot be read.
bool FileIndexOf(HANDLE file, ULONGLONG* index)
{
    struct StatusBlock {
        union {
            LONG status;
            void* pointer;
        };
        ULONG_PTR information;
    };
    using QueryInformationFile = LONG(WINAPI*)(HANDLE, StatusBlock*, void*, ULONG, int);
    static const QueryInformationFile query =
        GetSystemFunctionAs<QueryInformationFile>("ntdll.dll", "NtQueryInformationFile");
    constexpr int kFileInternalInformation = 6;
    StatusBlock block = {};
    LARGE_INTEGER value = {};
    if (query == nullptr || query(file, &block, &value, sizeof value, kFileInternalInformation) < 0)
        return false;
    *index = static_cast<ULONGLONG>(value.QuadPart);
    return true;
}

// An existing file or folder, held open to compare its identity (volume and file index) with known
// ones: its index first, its full identity only when the index is the same.
class OpenedIdentity {
public:
    explicit OpenedIdentity(const std::string& path)
        : m_handle(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr))
    {
        m_indexKnown = m_handle && FileIndexOf(m_handle.get(), &m_index);
    }

    bool Exists() const { return static_cast<bool>(m_handle); }
    bool IndexKnown() const { return m_indexKnown; }
    ULONGLONG Index() const { return m_index; }

    // Volume and file index, read on first use; null when they cannot be read.
    const BY_HANDLE_FILE_INFORMATION* Full()
    {
        if (!m_handle)
            return nullptr;
        if (!m_fullRead) {
            m_fullKnown = GetFileInformationByHandle(m_handle.get(), &m_full) != FALSE;
            m_fullRead = true;
        }
        return m_fullKnown ? &m_full : nullptr;
    }

private:
    UniqueFileHandle m_handle;
    bool m_indexKnown = false;
    ULONGLONG m_index = 0;
    bool m_fullRead = false;
    bool m_fullKnown = false;
    BY_HANDLE_FILE_INFORMATION m_full = {};
};

ULONGLONG IndexOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// A known file or folder (the package folder, a working file of the update), identified when it is
// read: its file index then, its volume's serial number only once a target's index is the same,
// from the file found at its path again. A file found there with another index (the known one was
// replaced meanwhile), or none, leaves that volume unknown: a target of the same index is then
// taken for the known file.
class KnownIdentity {
public:
    // Reads what exists at `path` now; false when nothing can be opened there.
    bool Read(const std::string& path)
    {
        m_path = path;
        OpenedIdentity opened(path);
        if (!opened.Exists())
            return false;
        m_indexKnown = opened.IndexKnown();
        m_index = opened.Index();
        if (m_indexKnown)
            return true;
        // No index of its own: the full identity now, as without one it is the only one.
        const BY_HANDLE_FILE_INFORMATION* full = opened.Full();
        if (full == nullptr)
            return false;
        m_full = *full;
        m_fullState = FullState::Known;
        return true;
    }

    // Whether `target` exists and is this file or folder.
    bool Matches(OpenedIdentity& target)
    {
        if (!target.Exists())
            return false;
        if (m_indexKnown && target.IndexKnown() && target.Index() != m_index)
            return false;
        const BY_HANDLE_FILE_INFORMATION* targetFull = target.Full();
        if (targetFull == nullptr)
            return false;
        if (m_indexKnown && IndexOf(*targetFull) != m_index)
            return false;
        const BY_HANDLE_FILE_INFORMATION* known = Full();
        return known == nullptr || SameFile(*targetFull, *known);
    }

private:
    enum class FullState { Unread, Known, Lost };

    const BY_HANDLE_FILE_INFORMATION* Full()
    {
        if (m_fullState == FullState::Unread) {
            OpenedIdentity again(m_path);
            const BY_HANDLE_FILE_INFORMATION* full = again.Full();
            if (full != nullptr && IndexOf(*full) == m_index) {
                m_full = *full;
                m_fullState = FullState::Known;
            } else {
                m_fullState = FullState::Lost;
            }
        }
        return m_fullState == FullState::Known ? &m_full : nullptr;
    }

    std::string m_path;
    bool m_indexKnown = false;
    ULONGLONG m_index = 0;
    FullState m_fullState = FullState::Unread;
    BY_HANDLE_FILE_INFORMATION m_full = {};
};

// The identity of an item's target, opened at most once for all the checks of that item.
class TargetIdentity {
public:
    explicit TargetIdentity(const std::string& path) : m_path(path) {}

    // Whether the target exists and is the file or folder that `known` identifies.
    bool Is(KnownIdentity& known)
    {
        if (!m_opened)
            m_opened.reset(new OpenedIdentity(m_path));
        return known.Matches(*m_opened);
    }

private:
    std::string m_path;
    std::unique_ptr<OpenedIdentity> m_opened;
};

// Tells whether a target lies in the package folder (the watched "Unpack"), at any depth and
// however its path is spelled: by its full path's text in any letter case, and by the identity
// of each existing file or folder on that path (so also through a short name or another name of
// the same folder). Whatever a package writes there would be applied as the next package.
class PackageFolderCheck {
public:
    PackageFolderCheck() : m_key(FullPathKey(CGlobalEnv::GetInstance()->GetUmdfPath())) {}

    bool Contains(const std::string& target, TargetIdentity& identity)
    {
        if (m_key.empty())
            return false;
        // The folder's identity is read with the archive's first item.
        if (!m_identityRead) {
            m_identityKnown = m_identity.Read(m_key);
            m_identityRead = true;
        }
        std::string key = FullPathKey(target);
        if (key.empty())
            return true;   // a path that cannot be resolved is not written either
        if (key.compare(0, m_key.size(), m_key) == 0 && (key.size() == m_key.size() || key[m_key.size()] == '\\'))
            return true;
        // Each existing part of the path, from the target up to its root; folders already looked
        // at are remembered for the next items.
        if (m_identityKnown && identity.Is(m_identity))
            return true;
        for (;;) {
            size_t cut = key.rfind('\\');
            if (cut == std::string::npos || cut < 3)
                return false;
            key.erase(cut);
            if (IsPackageFolder(key))
                return true;
        }
    }

private:
    bool IsPackageFolder(const std::string& key)
    {
        if (!m_identityKnown)
            return false;
        auto known = m_seen.find(key);
        if (known != m_seen.end())
            return known->second;
        OpenedIdentity folder(key);
        bool same = m_identity.Matches(folder);
        m_seen[key] = same;
        return same;
    }

    std::string m_key;
    bool m_identityRead = false;
    bool m_identityKnown = false;
    KnownIdentity m_identity;
    std::map<std::string, bool> m_seen;
};

// The paths the update works with beside the program, and the names that are such a path for
// any package: an item written there would overwrite what the update or the service itself is
// using, or stand in the way of a later package's update. They are: the given files (the
// package, its backup copy, the inner archive being read, the service's log files), by their full
// path's text in any letter case and by the identity of each that exists; every name whose first
// part below the program folder contains ".flz" (the backup copy of a package); and in the inner
// archive every name containing "ConfigSrv.zip" (a package's inner archive), in the package a
// folder of such a name. A target below a folder of one of these paths is one too: writing it
// would make that folder, which then stands where the update needs its file.
class WorkingPaths {
public:
    WorkingPaths(const std::string& folder, const std::vector<std::string>& files) : m_folder(FullPathKey(folder))
    {
        for (const std::string& file : files) {
            if (file.empty())
                continue;
            Known known;
            known.key = FullPathKey(file);
            known.exists = known.identity.Read(file);
            if (!known.key.empty())
                m_files.push_back(known);
        }
    }

    bool Contains(const std::string& target, TargetIdentity& identity, bool folderItem, bool innerArchive) const
    {
        std::string key = FullPathKey(target);
        if (key.empty())
            return false;   // refused elsewhere: a path that cannot be resolved is not written
        for (const Known& known : m_files) {
            if (key == known.key)
                return true;
        }
        for (const Known& known : m_files) {
            if (known.exists && identity.Is(known.identity))
                return true;
        }
        if (m_folder.empty() || key.compare(0, m_folder.size(), m_folder) != 0 || key.size() <= m_folder.size() ||
            key[m_folder.size()] != '\\')
            return false;
        // Full-path keys are upper-cased. Each folder above the target, then the target itself.
        const std::string below = key.substr(m_folder.size() + 1);
        if (below.substr(0, below.find('\\')).find(".FLZ") != std::string::npos)
            return true;
        size_t start = 0;
        for (size_t end = below.find('\\'); end != std::string::npos; start = end + 1, end = below.find('\\', start)) {
            const std::string folderKey = m_folder + '\\' + below.substr(0, end);
            for (const Known& known : m_files) {
                if (folderKey == known.key)
                    return true;
            }
            if (below.substr(start, end - start).find("CONFIGSRV.ZIP") != std::string::npos)
                return true;
        }
        return below.find("CONFIGSRV.ZIP") != std::string::npos && (innerArchive || folderItem);
    }

private:
    struct Known {
        std::string key;
        bool exists = false;
        mutable KnownIdentity identity;   // its volume is read when first needed
    };
    std::string m_folder;
    std::vector<Known> m_files;
};

// The service's log files beside the program.
const char* const kServiceLogNames[] = {"Hostsync.log", "SwitchDebuglog.log", "SwitchDebuglog_bk.log"};

// What ExtractItems is told about the archive it extracts.
struct ItemRules {
    const WorkingPaths* working = nullptr;
    bool innerArchive = false;   // the inner archive (else the package itself)
};

// The steps of ExtractItems. Each step that refuses an item writes its level-0 line and gives
// false (or, for the sizes, the verdict); the lines go to the log given, which may drop them.

bool BudgetStopAsked(void* budget)
{
    return static_cast<CPacketUpdate::ExtractBudget*>(budget)->StopAsked();
}

// An archive open for extraction: the file, opened here for reading (sharing reading only), and
// the reader on it; both closed on every way out.
class OpenedArchive {
public:
    OpenedArchive() = default;
    ~OpenedArchive() { Close(); }
    OpenedArchive(const OpenedArchive&) = delete;
    OpenedArchive& operator=(const OpenedArchive&) = delete;

    ArchiveHandle* Zip() const { return m_zip; }
    void Close()
    {
        if (m_zip != nullptr)
            CloseArchiveReader(m_zip);
        m_zip = nullptr;
        m_file.reset();
    }

    // Opens the archive, asking the budget's stop check while it is looked over. An open of the
    // file that another process keeps from it marks the budget held, with a line naming the file;
    // a file that exists but is refused gets a line (an open ended by a stop gets none).
    void Open(IGlobalTools::ILogEx* log, const std::string& archivePath, CPacketUpdate::ExtractBudget& budget)
    {
        Close();
        if (archivePath.empty())
            return;
        m_file.reset(CreateFileA(archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!m_file) {
            const DWORD error = GetLastError();
            if (IsPassingFault(error, archivePath)) {
                budget.NoteHeld(archivePath, "opening the archive");
                log->WriteLog(0, "[Error] unzip archive kept back, held by another process while opening it, "
                                 "error %d:%s", static_cast<int>(error), archivePath.c_str());
            } else if (GetFileAttributesA(archivePath.c_str()) != INVALID_FILE_ATTRIBUTES) {
                log->WriteLog(0, "[Error] unzip archive refused:%s open error %d", archivePath.c_str(),
                              static_cast<int>(error));
            }
            return;
        }
        m_zip = OpenArchiveHandleStoppable(m_file.get(), nullptr, &BudgetStopAsked, &budget);
        if (!m_zip && !budget.stopped)
            log->WriteLog(0, "[Error] unzip archive refused:%s %s", archivePath.c_str(), ReaderResultText(1).c_str());
    }

private:
    UniqueFileHandle m_file;
    ArchiveHandle* m_zip = nullptr;
};

// The archive's item count; false (with its line) when the archive gave none.
bool CountItems(IGlobalTools::ILogEx* log, ArchiveHandle* zip, int* count)
{
    ArchiveItem ze{};
    if (GetZipItem(zip, -1, &ze) != ARC_OK) {
        log->WriteLog(2, "[Error]GetZipItem fail.");
        return false;
    }
    *count = ze.index;
    return true;
}

// What keeps the reader from reading item `index` (its compression method, its encryption), for
// the item's line; empty when nothing of that kind does.
std::string StorageCause(ArchiveHandle* zip, int index)
{
    char cause[128] = {};
    GetArchiveItemRefusal(zip, index, cause, sizeof cause);
    return cause;
}

enum class RecordRead { Read, PassedOver, Refused };

// The record of item `index`. The record of an item the reader refuses is empty: the line
// names the item by its stored name, and the cause when it lies in how the item is stored. An
// item whose stored name does not hold `nameFilter` (when given) is passed over without a line,
// as its record would be, whatever keeps the reader from it; one whose name cannot be read whole
// is refused.
RecordRead ReadItemRecord(IGlobalTools::ILogEx* log, RefusalLines& lines, ArchiveHandle* zip,
                          const std::string& archivePath, int index, const char* nameFilter, ArchiveItem* ze)
{
    unsigned rc = GetZipItem(zip, index, ze);
    if (rc == ARC_OK)
        return RecordRead::Read;
    char stored[ARCHIVE_STORED_NAME_SIZE] = {};
    // A name too long to be shown whole ends in "...": what is cut off may hold the filter.
    const bool read = GetArchiveItemStoredName(zip, index, stored, sizeof stored) == ARC_OK;
    const size_t length = strlen(stored);
    const bool named = read && !(length >= 3 && strcmp(stored + length - 3, "...") == 0);
    if (named && nameFilter && strstr(stored, nameFilter) == nullptr)
        return RecordRead::PassedOver;
    const std::string cause = StorageCause(zip, index);
    char code[160] = {};
    snprintf(code, sizeof code, "code=0x%08X %s", rc, ReaderResultText(rc).c_str());
    if (!lines.Admit("its record: " + (cause.empty() ? std::string(code) : cause + ", " + code)))
        return RecordRead::Refused;
    if (!cause.empty())
        log->WriteLog(0, "[Error] unzip item %d of %s refused, %s, code=0x%08X %s, name:\"%s\"", index,
                      archivePath.c_str(), cause.c_str(), rc, ReaderResultText(rc).c_str(), stored);
    else
        log->WriteLog(0, "[Error] unzip item %d of %s refused, code=0x%08X %s, name:\"%s\"", index,
                      archivePath.c_str(), rc, ReaderResultText(rc).c_str(), stored);
    return RecordRead::Refused;
}

// Folder + item name as a path shorter than 260 characters.
bool FormItemTarget(IGlobalTools::ILogEx* log, RefusalLines& lines, const std::string& folder, const ArchiveItem& ze,
                    std::string* target)
{
    if (FormTarget(folder, ze.name, target))
        return true;
    if (lines.Admit("path too long"))
        log->WriteLog(0, "[Error] unzip file path too long:%s%s", folder.c_str(), ze.name);
    return false;
}

// Whether a package may write an item of this name at all: never a file loaded or run as code,
// never anything in the package folder, never one of the update's working paths.
bool IsItemAllowed(IGlobalTools::ILogEx* log, RefusalLines& lines, const ArchiveItem& ze, const std::string& target,
                   PackageFolderCheck& packageFolder, const ItemRules& rules)
{
    if (FileNameRules::IsProgramFileName(ze.name)) {
        if (lines.Admit("program file"))
            log->WriteLog(0, "[Error] unzip file refused, program file:%s", target.c_str());
        return false;
    }
    TargetIdentity identity(target);
    if (packageFolder.Contains(target, identity)) {
        if (lines.Admit("package folder"))
            log->WriteLog(0, "[Error] unzip file refused, package folder:%s", target.c_str());
        return false;
    }
    if (rules.working != nullptr &&
        rules.working->Contains(target, identity, (ze.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                                rules.innerArchive)) {
        if (lines.Admit("working path of the update"))
            log->WriteLog(0, "[Error] unzip file refused, working path of the update:%s", target.c_str());
        return false;
    }
    return true;
}

// Whether the reader reads the item's data at all (an encrypted item it lists, but does not
// decipher without a password): refused otherwise, before its size is weighed or anything written.
bool IsItemReadable(IGlobalTools::ILogEx* log, RefusalLines& lines, ArchiveHandle* zip, int index,
                    const std::string& target)
{
    char cause[128] = {};
    unsigned rc = GetArchiveItemRefusal(zip, index, cause, sizeof cause);
    if (rc == ARC_OK || cause[0] == '\0')
        return true;   // read, or not told here: the extraction decides
    if (lines.Admit(cause))
        log->WriteLog(0, "[Error] unzip file refused, %s:%s code=0x%08X %s", cause, target.c_str(), rc,
                      ReaderResultText(rc).c_str());
    return false;
}

enum class SizeVerdict { Fits, Refused, PackageFull };

// The item's declared size against the item limit, the package's running total and the free
// space that must stay on the target volume. PackageFull marks the budget exhausted.
SizeVerdict CheckItemSize(IGlobalTools::ILogEx* log, RefusalLines& lines, const ArchiveItem& ze,
                          const std::string& folder, const std::string& target, CPacketUpdate::ExtractBudget& budget)
{
    unsigned long long size = static_cast<unsigned long long>(std::max<int32_t>(ze.uncompressedSize, 0));
    if (size > CPacketUpdate::kMaxItemBytes) {
        if (lines.Admit("size over the item limit"))
            log->WriteLog(0, "[Error] unzip file refused, size %llu over %llu:%s", size, CPacketUpdate::kMaxItemBytes,
                          target.c_str());
        return SizeVerdict::Refused;
    }
    if (budget.bytes + size > CPacketUpdate::kMaxPackageBytes) {
        budget.exhausted = true;
        log->WriteLog(0, "[Error] unzip stopped, package items over %llu:%s", CPacketUpdate::kMaxPackageBytes,
                      target.c_str());
        return SizeVerdict::PackageFull;
    }
    unsigned long long freeBytes = 0;
    if (!g_freeSpaceQuery(folder.c_str(), &freeBytes) || freeBytes < size + CPacketUpdate::kMinFreeBytes) {
        budget.lowSpace = true;
        if (lines.Admit("free space under the floor"))
            log->WriteLog(0, "[Error] unzip file refused, free space %llu under %llu + %llu:%s", freeBytes, size,
                          CPacketUpdate::kMinFreeBytes, target.c_str());
        return SizeVerdict::Refused;
    }
    // The declared size bounds what the reader writes; an item counts whether or not its
    // extraction completes, since a failed one has written up to that much as well.
    budget.bytes += size;
    return SizeVerdict::Fits;
}

// Writes the item to its target, without the read-only, hidden or system attribute whatever the
// item stores. A failed write counts as refused, and marks the package held when the file it
// failed on (the temporary file or the target) is kept from the update by another process:
// judged from the error of the step that failed.
bool WriteItem(IGlobalTools::ILogEx* log, RefusalLines& lines, ArchiveHandle* zip, int index,
               const std::string& target, CPacketUpdate::ExtractBudget& budget)
{
    ArchiveFileExtraction how;
    how.plainAttributes = true;
    unsigned rc = ExtractItemToFileEx(zip, index, target.c_str(), &how);
    if (rc == ARC_OK)
        return true;
    // A write ended by the stop says nothing about the item: the update ends as stopped.
    if (budget.StopAsked()) {
        log->WriteLog(0, "[Info] unzip file ended by the stop:%s", target.c_str());
        return false;
    }
    ++budget.refused;
    if (how.step != ARCHIVE_FILE_STEP_NONE && IsPassingFault(how.error, how.file)) {
        budget.NoteHeld(how.file, FileStepText(how.step));
        if (lines.Admit("held by another process"))
            log->WriteLog(0, "[Error] unzip file kept back, held by another process while %s, error %d:%s",
                          FileStepText(how.step), static_cast<int>(how.error), how.file);
        return false;
    }
    char cause[96] = {};
    snprintf(cause, sizeof cause, "its write: code=0x%08X %s", rc, ReaderResultText(rc).c_str());
    if (lines.Admit(cause))
        log->WriteLog(0, "[Error] unzip file fail:%s code=0x%08X %s", target.c_str(), rc, ReaderResultText(rc).c_str());
    return false;
}

// Opens the archive at `archivePath` without a password and extracts, in archive order, every
// item whose name contains `nameFilter` (every item when it is null) to `folder` + the item's
// name; `extracted` is called after each successful extraction with the target and the item.
// Refused, each with a level-0 line (beyond the first few of one cause, summed in one line at the
// end), and never written: an item the reader refuses or fails to
// extract, a program file, an item in the package folder, a target that does not fit a 260-byte
// path, an item whose data the reader does not read (another compression method, encrypted), an
// item over the size limit, an item that would leave the target volume short of free
// space; once the package's items would add up to more than its limit, nothing more of the
// package is extracted. Gives false when the archive gave no item count; the archive is closed
// in both cases.
template <typename Extracted>
bool ExtractItems(IGlobalTools::ILogEx* log, const std::string& archivePath, const std::string& folder,
                  const char* nameFilter, CPacketUpdate::ExtractBudget& budget, const ItemRules& rules,
                  Extracted extracted)
{
    OpenedArchive archive;
    archive.Open(log, archivePath, budget);
    ArchiveHandle* zip = archive.Zip();
    int count = 0;
    bool counted = !budget.stopped && (zip != nullptr || !budget.held) && CountItems(log, zip, &count);
    PackageFolderCheck packageFolder;
    HeldFreeSpaceRoot freeSpaceRoot;
    RefusalLines lines(log, archivePath);
    std::set<std::string> cleaned;   // folders cleared of earlier leftovers
    for (int i = 0; counted && i < count && !budget.exhausted && !budget.StopAsked(); ++i) {
        ArchiveItem ze{};
        const RecordRead record = ReadItemRecord(log, lines, zip, archivePath, i, nameFilter, &ze);
        if (record == RecordRead::PassedOver)
            continue;
        if (record == RecordRead::Refused) {
            ++budget.refused;
            continue;
        }
        if (nameFilter && strstr(ze.name, nameFilter) == nullptr)
            continue;
        std::string target;
        if (!FormItemTarget(log, lines, folder, ze, &target) ||
            !IsItemAllowed(log, lines, ze, target, packageFolder, rules) || !IsItemReadable(log, lines, zip, i, target)) {
            ++budget.refused;
            continue;
        }
        if (!rules.innerArchive && !(ze.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // The inner archive's path is the update's: a folder there was not put by it (kept
            // for a reason that can pass, never written over), a read-only, hidden or system
            // file there is replaced.
            if (IsFolder(target)) {
                ++budget.refused;
                budget.occupied = target;
                log->WriteLog(0, "[Error] unzip file kept back, a folder occupies the working path:%s", target.c_str());
                continue;
            }
            ClearSpecialAttributes(target);
        }
        SizeVerdict verdict = CheckItemSize(log, lines, ze, folder, target, budget);
        if (verdict != SizeVerdict::Fits) {
            ++budget.refused;
            if (verdict == SizeVerdict::PackageFull)
                break;
            continue;
        }
        if (!(ze.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            const std::string itemFolder = target.substr(0, target.find_last_of("\\/") + 1);
            if (cleaned.insert(FullPathKey(itemFolder)).second)
                RemoveExtractionLeftovers(itemFolder);
        }
        if (!WriteItem(log, lines, zip, i, target, budget))
            continue;
        ++budget.extracted;
        if (!(ze.attributes & FILE_ATTRIBUTE_DIRECTORY))
            ++budget.files;
        extracted(target, ze);
    }
    lines.WriteSums();
    return counted;
}

// After the unpack of an inner or firmware archive: pause, then delete the archive (also when an
// item of the package made it read-only).
void DeleteUnpackedArchive(IGlobalTools::ILogEx* log, const std::string& archivePath)
{
    g_pause(500);
    ClearSpecialAttributes(archivePath);
    if (!DeleteFileA(archivePath.c_str()))
        log->WriteLog(2, "[Error]DeleteFile fail ,error:%d", static_cast<int>(GetLastError()));
}

} // namespace

CPacketUpdate::CPacketUpdate() {}

void CPacketUpdate::SetFreeSpaceQuery(FreeSpaceQuery query)
{
    g_freeSpaceQuery = query ? query : SystemFreeSpace;
}

void CPacketUpdate::SetPauseFunction(PauseFunc pause)
{
    g_pause = pause ? pause : SystemPause;
}

void CPacketUpdate::SetRecentChangeWindow(DWORD milliseconds)
{
    g_recentChangeMs = milliseconds;
}

CPacketUpdate::CPacketUpdate(std::string flzPath) : m_str_flzPath(std::move(flzPath))
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char name[kPathSize];
    snprintf(name, sizeof name, "%d-%d-%d_%d-%d-%d_flztmp\\", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond);
    m_strFlzTmpPath = RunPath() + name;
}

CPacketUpdate::~CPacketUpdate()
{
    ReleasePackage();
}

void CPacketUpdate::ReleasePackage()
{
    m_hFlz.reset();
}

int CPacketUpdate::TryOpenFile()
{
    ReleasePackage();
    UniqueFileHandle test(CreateFileA(m_str_flzPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (test) {
        test.reset();
        // Keep it open for reading, sharing reading only: no writer can change the package until
        // its files are out. A writer that slipped in after the test makes this open fail.
        m_hFlz.reset(CreateFileA(m_str_flzPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (!m_hFlz) {
        m_dwOpenError = GetLastError();
        GetLogInstance()->WriteLog(0, "[Error][CPacketUpdate::TryOpenFile] CreateFile Fail. Code=%d m_str_flzPath: %s",
                                   static_cast<int>(m_dwOpenError), m_str_flzPath.c_str());
        return 0;
    }
    m_dwOpenError = 0;
    // What is applied is this file: its identity tells at the deletion whether it was replaced.
    m_bFlzIdentityKnown = GetFileInformationByHandle(m_hFlz.get(), &m_flzIdentity) != FALSE;
    return 1;
}

int CPacketUpdate::CheckPreConfigData()
{
    return PathExists(CGlobalEnv::GetInstance()->GetCfgDbDir()) ? 1 : 0;
}

int CPacketUpdate::FirmwarePacketUpdate()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    m_result = Result();
    m_outer = OuterTally();
    // No fault of memory on the road ends the process: the package is decided failed with its
    // cause, and the update's own files are removed (the reader removes its temporary file).
    const char* fault = nullptr;
    try {
        RunUpdateSteps();
    } catch (const std::bad_alloc&) {
        fault = "out of memory while it was read";
    } catch (const std::exception&) {
        fault = "an internal fault while it was read";
    }
    if (fault != nullptr) {
        log->WriteLog(0, "[Error][CPacketUpdate::FirmwarePacketUpdate] %s: %s.", m_str_flzPath.c_str(), fault);
        if (!m_strDownloadZip.empty()) {
            ClearSpecialAttributes(m_strDownloadZip);
            DeleteFileA(m_strDownloadZip.c_str());
        }
        SetResult(m_budget.stopped ? Outcome::Stopped : Outcome::Lasting, m_budget.stopped ? "the service stops" : fault);
    }
    ReleasePackage();
    return m_result.outcome == Outcome::Applied ? 1 : 0;
}

void CPacketUpdate::RunUpdateSteps()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    if (m_budget.StopAsked()) {
        SetResult(Outcome::Stopped, "the service stops");
    } else if (!backupFlzZip()) {
        log->WriteLog(0, "[Error][CPacketUpdate::FirmwarePacketUpdate] backupFlzZip Fail.");
        char reason[96] = {};
        snprintf(reason, sizeof reason, "the backup copy failed, code %d", static_cast<int>(m_dwBackupError));
        if (m_bBackupLowSpace)
            SetResult(Outcome::Passing, "free space below the floor");
        else if (m_bBackupHeld)
            SetResult(Outcome::Passing, "held by another process while copying the package: " + m_strBackupPath);
        else if (!m_strBackupOccupied.empty())
            SetResult(Outcome::Passing, "a folder occupies the working path " + m_strBackupOccupied);
        else
            SetResult(m_dwBackupError == ERROR_DISK_FULL ? Outcome::Passing : Outcome::Lasting, reason);
    } else if (m_budget.StopAsked()) {
        SetResult(Outcome::Stopped, "the service stops");
    } else if (!unzipFlzPackage()) {
        log->WriteLog(0, "[Error][CPacketUpdate::FirmwarePacketUpdate] UnzipFlzPackage Fail.");
        // Set by unzipFlzPackage.
    } else if (m_budget.stopped) {
        SetResult(Outcome::Stopped, "the service stops");
    } else if (!unZipDownloadFiles()) {
        log->WriteLog(0, "[Error][CPacketUpdate::FirmwarePacketUpdate] unZipDownloadFiles Fail.");
        // An open ended by a stop says nothing about the inner archive.
        if (m_budget.stopped)
            SetResult(Outcome::Stopped, "the service stops");
        else if (m_budget.held)
            SetResult(Outcome::Passing, "held by another process while " + m_budget.heldWhat);
        else
            SetResult(Outcome::Lasting, "the inner archive does not open");
    } else {
        // The inner archive's tally decides, with what the package's own items came to: a
        // ConfigSrv.zip item of the package that was refused or failed is part of the package
        // not applied, even when another one was unpacked.
        const int refused = m_outer.refused + m_budget.refused;
        if (m_budget.stopped)
            SetResult(Outcome::Stopped, "the service stops");
        else if (m_budget.lowSpace || m_outer.lowSpace)
            SetResult(Outcome::Passing, "free space below the floor");
        else if (!m_outer.occupied.empty())
            SetResult(Outcome::Passing, "a folder occupies the working path " + m_outer.occupied);
        else if (m_budget.held || m_outer.held)
            SetResult(Outcome::Passing,
                      "held by another process while " + (m_outer.held ? m_outer.heldWhat : m_budget.heldWhat));
        else if (m_budget.files == 0 && m_budget.refused == 0)
            // Nothing to write is nothing applied, whatever the inner archive holds besides.
            SetResult(Outcome::Lasting, "no item to write in its ConfigSrv.zip");
        else if (m_budget.files == 0)
            SetResult(Outcome::Lasting, "every item refused or damaged");
        else if (refused == 0)
            SetResult(Outcome::Applied, "");
        else
            SetResult(Outcome::Partial, "some items refused or damaged");
        m_result.refused = refused;
        m_result.tablesReplaced = m_result.outcome == Outcome::Passing && m_budget.files > 0;
        // No firmware archive is ever named: this step has nothing to unpack and does not count.
        if (!unZipFlsFiles())
            log->WriteLog(0, "[Error][CPacketUpdate::FirmwarePacketUpdate] unZipFlsFiles Fail. ");
    }
}

void CPacketUpdate::SetResult(Outcome outcome, const std::string& reason)
{
    m_result.outcome = outcome;
    m_result.reason = reason;
}

void CPacketUpdate::SetResultWithoutInnerArchive(bool counted)
{
    // A verdict for good comes only from a scan that ran to its end.
    if (m_budget.stopped) {
        SetResult(Outcome::Stopped, "the service stops");
    } else if (m_budget.lowSpace) {
        SetResult(Outcome::Passing, "free space below the floor");
    } else if (!m_budget.occupied.empty()) {
        SetResult(Outcome::Passing, "a folder occupies the working path " + m_budget.occupied);
    } else if (m_budget.held) {
        SetResult(Outcome::Passing, "held by another process while " + m_budget.heldWhat);
    } else if (counted) {
        SetResult(Outcome::Lasting, m_budget.refused > 0 ? "its ConfigSrv.zip was refused or damaged"
                                                         : "no ConfigSrv.zip in the package");
    } else {
        // Not an archive; unless it changed a moment ago and may still be being written.
        bool recent = false;
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        if (g_recentChangeMs > 0 && GetFileAttributesExA(m_str_flzPath.c_str(), GetFileExInfoStandard, &data)) {
            FILETIME now = {};
            GetSystemTimeAsFileTime(&now);
            ULARGE_INTEGER n, w;
            n.LowPart = now.dwLowDateTime;
            n.HighPart = now.dwHighDateTime;
            w.LowPart = data.ftLastWriteTime.dwLowDateTime;
            w.HighPart = data.ftLastWriteTime.dwHighDateTime;
            // 100 ns units. The window is bounded on both sides: a clock a little behind the
            // writer's is allowed for, a time far ahead is no recent change.
            const ULONGLONG window = static_cast<ULONGLONG>(g_recentChangeMs) * 10000;
            recent = w.QuadPart + window > n.QuadPart && w.QuadPart < n.QuadPart + window;
        }
        if (recent)
            SetResult(Outcome::Passing, "the package does not open and changed in the last seconds");
        else
            SetResult(Outcome::Lasting, "the package is no archive");
    }
}

int CPacketUpdate::backupFlzZip()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info]backupFlzZip enter");
    // The program's folder; a module path cut at the buffer's end would name an ancestor.
    m_strSrvExePath.clear();
    CGlobalFunc::GetRunDir(m_strSrvExePath);
    if (m_strSrvExePath.empty()) {
        log->WriteLog(0, "[Error]Bacup flz fail, the program's folder is unknown.");
        log->WriteLog(2, "[Info]backupFlzZip=0 done.");
        return 0;
    }

    size_t slash = m_str_flzPath.rfind('\\');
    std::string fileName = slash == std::string::npos ? m_str_flzPath : m_str_flzPath.substr(slash + 1);
    std::string dest = m_strSrvExePath + fileName;
    log->WriteLog(2, "[Info] copy[%s] ,dest path:%s", m_str_flzPath.c_str(), dest.c_str());

    // The copy is held to the same free-space floor as the package's items.
    m_bBackupLowSpace = false;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    unsigned long long size = 0;
    if (GetFileAttributesExA(m_str_flzPath.c_str(), GetFileExInfoStandard, &data))
        size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    unsigned long long freeBytes = 0;
    if (!g_freeSpaceQuery(m_strSrvExePath.c_str(), &freeBytes) || freeBytes < size + kMinFreeBytes) {
        m_bBackupLowSpace = true;
        log->WriteLog(0, "[Error]Bacup flz refused, free space %llu under %llu + %llu:%s", freeBytes, size,
                      kMinFreeBytes, dest.c_str());
        log->WriteLog(2, "[Info]backupFlzZip=0 done.");
        return 0;
    }

    // The copy's path is the update's: a folder there was not put by it and is left alone.
    m_dwBackupError = 0;
    m_bBackupHeld = false;
    m_strBackupOccupied.clear();
    if (IsFolder(dest)) {
        m_strBackupOccupied = dest;
        log->WriteLog(0, "[Error]Bacup flz kept back, a folder occupies the working path:%s", dest.c_str());
        log->WriteLog(2, "[Info]backupFlzZip=0 done.");
        return 0;
    }
    // A copy left read-only, hidden or system (by hand, or by an earlier update) is replaced as
    // well, and the copy keeps none of these attributes of the package.
    m_strBackupPath = dest;
    ClearSpecialAttributes(dest);
    int result = 1;
    if (!CopyFileA(m_str_flzPath.c_str(), dest.c_str(), FALSE)) {
        m_dwBackupError = GetLastError();
        m_bBackupHeld = IsPassingFault(m_dwBackupError, dest);
        log->WriteLog(2, "[Error]Bacup flz fail,Copyfile-error:%d", static_cast<int>(m_dwBackupError));
        if (m_bBackupHeld)
            log->WriteLog(0, "[Error]Bacup flz kept back, held by another process while copying the package, "
                             "error %d:%s", static_cast<int>(m_dwBackupError), dest.c_str());
        result = 0;
    } else {
        ClearSpecialAttributes(dest);
    }
    log->WriteLog(2, "[Info]backupFlzZip=%d done.", result);
    return result;
}

std::vector<std::string> CPacketUpdate::WorkingFiles() const
{
    std::vector<std::string> files = {m_str_flzPath, m_strDownloadZip};
    size_t slash = m_str_flzPath.rfind('\\');
    files.push_back(m_strSrvExePath + (slash == std::string::npos ? m_str_flzPath : m_str_flzPath.substr(slash + 1)));
    for (const char* name : kServiceLogNames)
        files.push_back(m_strSrvExePath + name);
    return files;
}

int CPacketUpdate::unzipFlzPackage()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info]unzipFlzPackage enter %s", m_str_flzPath.c_str());
    m_strFwZip.clear();
    m_strDownloadZip.clear();
    m_budget.NewArchive();
    // Every item named with "ConfigSrv.zip" goes beside the program; the last one extracted is
    // unpacked. An item that was not extracted never is: a file of its name may be an old one.
    const WorkingPaths working(m_strSrvExePath, WorkingFiles());
    ItemRules rules;
    rules.working = &working;
    bool counted = ExtractItems(log, m_str_flzPath, m_strSrvExePath, "ConfigSrv.zip", m_budget, rules,
                                [&](const std::string& target, const ArchiveItem& ze) {
                                    // A folder item is no archive: what lies at its path is
                                    // not this package's.
                                    if (!(ze.attributes & FILE_ATTRIBUTE_DIRECTORY))
                                        m_strDownloadZip = target;
                                    log->WriteLog(2, "[Info] unzip file:%s", target.c_str());
                                });
    m_outer = {m_budget.refused, m_budget.lowSpace, m_budget.held, m_budget.heldWhat, m_budget.occupied};
    int result = counted && !m_strDownloadZip.empty() ? 1 : 0;
    if (!result)
        SetResultWithoutInnerArchive(counted);
    log->WriteLog(2, "[Info]unzipFlzPackage=%d Done. \nFwZip=%s,DownloadZip=%s", result, m_strFwZip.c_str(),
                  m_strDownloadZip.c_str());
    return result;
}

int CPacketUpdate::unZipDownloadFiles()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info]unZipDownloadFiles enter");
    m_budget.NewArchive();
    const WorkingPaths working(m_strSrvExePath, WorkingFiles());
    ItemRules rules;
    rules.working = &working;
    rules.innerArchive = true;
    bool counted = ExtractItems(log, m_strDownloadZip, m_strSrvExePath, nullptr, m_budget, rules,
                                [&](const std::string& target, const ArchiveItem& ze) {
                                    log->WriteLog(2, "[Info] unzip file:%s m_strSrvExePath\xA3\xBA, ze.name:%s",
                                                  target.c_str(), m_strSrvExePath.c_str(), ze.name);
                                    // The profile functions keep the last INI file they read and
                                    // trust it while its write time is unchanged; a new file can
                                    // carry the old one's time.
                                    if (EndsWithNoCase(ze.name, ".ini"))
                                        WritePrivateProfileStringA(nullptr, nullptr, nullptr, target.c_str());
                                });
    // The inner archive was extracted by this update: it is deleted also when it was refused or
    // did not open.
    if (!m_strDownloadZip.empty())
        DeleteUnpackedArchive(log, m_strDownloadZip);
    int result = counted ? 1 : 0;
    log->WriteLog(2, "[Info]unZipDownloadFiles=%d done.", result);
    return result;
}

int CPacketUpdate::unZipFlsFiles()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info]unZipFlsFiles enter");
    bool counted = ExtractItems(log, m_strFwZip, m_strFlzTmpPath, nullptr, m_budget, ItemRules(),
                                [&](const std::string& target, const ArchiveItem&) {
                                    log->WriteLog(2, "[Info] unzip file:%s", target.c_str());
                                });
    DeleteUnpackedArchive(log, m_strFwZip);
    int result = counted ? 1 : 0;
    log->WriteLog(2, "[Info]unZipFlsFiles=%d done.", result);
    return result;
}

void CPacketUpdate::DeletePreBkPath()
{
    ShellDelete(CGlobalEnv::GetInstance()->GetCfgDbBkBkDir(),
                FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR);
}

bool CPacketUpdate::DeleteUmdfFlz()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    ReleasePackage();
    log->WriteLog(2, "[Info] DeleteFile umdf-flz:%s", m_str_flzPath.c_str());
    DeleteOutcome outcome = DeleteAppliedPackage();
    if (outcome == DeleteOutcome::Failed) {
        log->WriteLog(2, "[Error] DeleteFile umdf-flz fail=%d, try another", static_cast<int>(GetLastError()));
        g_pause(500);
        outcome = DeleteAppliedPackage();
        if (outcome == DeleteOutcome::Failed)
            log->WriteLog(2, "[Error] DeleteFile umdf-flz fail=%d.", static_cast<int>(GetLastError()));
    }
    if (outcome == DeleteOutcome::Changed) {
        log->WriteLog(0, "[Error][CPacketUpdate::DeleteUmdfFlz] %s is no longer the package applied, kept.",
                      m_str_flzPath.c_str());
        return false;
    }
    return true;
}

CPacketUpdate::DeleteOutcome CPacketUpdate::DeleteAppliedPackage()
{
    // The file is opened without sharing writes or deletion: from the identity check to the
    // deletion nobody can rewrite, rename or replace it.
    UniqueFileHandle file(CreateFileA(m_str_flzPath.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        DWORD error = GetLastError();
        // Held by a writer: what it holds is judged through a handle that shares everything.
        DeleteOutcome outcome = DeleteOutcome::Failed;
        if (error == ERROR_SHARING_VIOLATION && m_bFlzIdentityKnown) {
            UniqueFileHandle shared(CreateFileA(m_str_flzPath.c_str(), FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (shared && CompareWithApplied(shared.get()) == DeleteOutcome::Changed)
                outcome = DeleteOutcome::Changed;
        }
        SetLastError(error);
        return outcome;
    }

    DeleteOutcome outcome = CompareWithApplied(file.get());
    if (outcome == DeleteOutcome::Deleted) {
        // A read-only package is deleted as well.
        FILE_BASIC_INFO basic = {};
        if (GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof(basic)) &&
            (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
            basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
            if (basic.FileAttributes == 0)
                basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;   // 0 would mean "unchanged"
            basic.CreationTime.QuadPart = 0;                    // times: unchanged
            basic.LastAccessTime.QuadPart = 0;
            basic.LastWriteTime.QuadPart = 0;
            basic.ChangeTime.QuadPart = 0;
            SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof(basic));
        }
        FILE_DISPOSITION_INFO disposition = {};
        disposition.DeleteFile = TRUE;
        outcome = SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof(disposition))
                      ? DeleteOutcome::Deleted
                      : DeleteOutcome::Failed;
    }
    file.reset();   // keeps the last error of the deletion
    return outcome;
}

// Changed when the open file is not the package applied (another file, or rewritten since it was
// opened), Failed when that cannot be told, Deleted (meaning: may be deleted) otherwise.
CPacketUpdate::DeleteOutcome CPacketUpdate::CompareWithApplied(HANDLE file) const
{
    if (!m_bFlzIdentityKnown)
        return DeleteOutcome::Deleted;
    BY_HANDLE_FILE_INFORMATION now = {};
    if (!GetFileInformationByHandle(file, &now))
        return DeleteOutcome::Failed;
    bool same = now.dwVolumeSerialNumber == m_flzIdentity.dwVolumeSerialNumber &&
                now.nFileIndexHigh == m_flzIdentity.nFileIndexHigh &&
                now.nFileIndexLow == m_flzIdentity.nFileIndexLow &&
                now.nFileSizeHigh == m_flzIdentity.nFileSizeHigh && now.nFileSizeLow == m_flzIdentity.nFileSizeLow &&
                CompareFileTime(&now.ftLastWriteTime, &m_flzIdentity.ftLastWriteTime) == 0;
    return same ? DeleteOutcome::Deleted : DeleteOutcome::Changed;
}

int CPacketUpdate::FileExists(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) ? 1 : 0;
}

int CPacketUpdate::UnzipPackageToTemp()
{
    bool counted = ExtractItems(LogFileHelper::DroppingLog(), m_str_flzPath, m_strFlzTmpPath, nullptr, m_budget,
                                ItemRules(), [](const std::string&, const ArchiveItem&) {});
    return counted ? 1 : 0;
}

int CPacketUpdate::ReplacePacket()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    CGlobalEnv* env = CGlobalEnv::GetInstance();
    ShellDelete(env->GetCfgDbBkBkDir(), FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI);
    if (!MoveIfPresent(env->GetCfgDbBkDir(), env->GetCfgDbBkBkDir())) {
        log->WriteLog(0, "[Error][CPacketUpdate::ReplacePacket] MoveFile databk--->databk_bk Fail. Code=%d",
                      static_cast<int>(GetLastError()));
        return 0;
    }
    if (!MoveIfPresent(env->GetCfgDbDir(), env->GetCfgDbBkDir())) {
        log->WriteLog(0, "[Error][CPacketUpdate::ReplacePacket] MoveFile data--->databk Fail. Code=%d",
                      static_cast<int>(GetLastError()));
        return 0;
    }
    BOOL moved = MoveFileA(m_strFlzTmpPath.c_str(), env->GetCfgDbDir().c_str());
    log->WriteLog(2, "[Infomation][CPacketUpdate::ReplacePacket] MoveFile unzip--->data %s. Code=%d",
                  moved ? "success" : "fail", static_cast<int>(GetLastError()));
    return moved ? 1 : 0;
}

void CPacketUpdate::RollbackPreviousPacket()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    CGlobalEnv* env = CGlobalEnv::GetInstance();
    ShellDelete(env->GetCfgDbDir(), FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR);
    if (!MoveIfPresent(env->GetCfgDbBkDir(), env->GetCfgDbDir())) {
        log->WriteLog(0, "[Error][CPacketUpdate::RollbackPreviousPacket] MoveFile GetFlsBackPath->GetFlsDataPath Fail. Code=%d",
                      static_cast<int>(GetLastError()));
        return;
    }
    if (!MoveIfPresent(env->GetCfgDbBkBkDir(), env->GetCfgDbBkDir()))
        log->WriteLog(0, "[Error][CPacketUpdate::RollbackPreviousPacket] MoveFile GetPreBkPath->GetFlsBackPath Fail. Code=%d",
                      static_cast<int>(GetLastError()));
}
