/*
 * Creates, holds, renames and deletes an extraction file through one handle opened with delete
 * access and no sharing, so every change goes through that handle rather than by path. Make and
 * MoveAside search the same temporary-name space, starting from a number mixed from the clock and
 * the thread id, and pass over only names already in use. m_made marks a temporary file that
 * Release must remove: a rename onto a target clears it, while MoveAside keeps it. One
 * process-wide fault seam, set by SetFaultSeam, can fail the Make, Hold, MoveAside, Rename and
 * Attributes steps before the system is asked.
 */
#include "hostsync/core/archive/CExtractionFile.h"

#include <cstdio>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <utility>

#include "hostsync/core/common/SystemLibrary.h"

namespace {

constexpr char kTempPrefix[] = "~hs";
// Compared with the thread's last NT status; a match turns an access denial in Hold into
// ERROR_DELETE_PENDING.
constexpr LONG kStatusDeletePending = static_cast<LONG>(0xC0000056);

// One seam for every instance and thread; null leaves every step to the system.
CExtractionFile::FaultSeam g_faultSeam = nullptr;

// True when the seam makes the step fail; the last error is then the seam's.
bool FailedBySeam(CExtractionFile::Step step, const char* path)
{
    // A nonzero seam result becomes the last error, so callers read it with GetLastError just as
    // they would a system failure.
    const DWORD fault = g_faultSeam != nullptr ? g_faultSeam(step, path) : 0;
    if (fault != 0)
        SetLastError(fault);
    return fault != 0;
}

// The status of the system call that failed last in this thread, where the system keeps it: an
// access denial and a file deleted while it is held both read as error 5.
bool LastFailureWasDeletePending()
{
    using LastStatus = LONG(WINAPI*)();
    // Looked up once, on the first call; when the export is not found the answer is always false.
    static const LastStatus lastStatus = GetSystemFunctionAs<LastStatus>("ntdll.dll", "RtlGetLastNtStatus");
    return lastStatus != nullptr && lastStatus() == kStatusDeletePending;
}

// A temporary name of `folder` from the number `number` (1 to 0xFFFF); false when it does not fit.
bool FormTempName(const char* folder, unsigned number, char* path, size_t size)
{
    // Example: folder "C:\out\" and number 0x1A2B give "C:\out\~hs1A2B.tmp"; a negative length, or
    // one that reaches size, means the name was cut short.
    const int length = snprintf(path, size, "%s%s%X.tmp", folder, kTempPrefix, number);
    return length > 0 && static_cast<size_t>(length) < size;
}

// The numbers tried for a temporary name: from one taken from the clock, passing over 0.
unsigned TempNumber(unsigned start, unsigned step)
{
    // Example: start 0xFFFE gives 0xFFFF at step 1, wraps to 0 at step 2 and is replaced by 1, so
    // over a full sweep of 0x10000 steps the number 1 comes up twice.
    const unsigned number = (start + step) & 0xFFFF;
    return number != 0 ? number : 1;
}

bool NameInUse(DWORD error)
{
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

} // namespace

DWORD CExtractionFile::AttributesOf(const std::string& path)
{
    // The seam's error stays as the last error, and INVALID_FILE_ATTRIBUTES is returned just as
    // GetFileAttributesA returns it on failure.
    if (FailedBySeam(Step::Attributes, path.c_str()))
        return INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesA(path.c_str());
}

void CExtractionFile::SetFaultSeam(FaultSeam seam)
{
    g_faultSeam = seam;
}

CExtractionFile::~CExtractionFile()
{
    Release();
}

// Delegates to move assignment; the members start at their defaults, so Release there finds
// nothing to remove.
CExtractionFile::CExtractionFile(CExtractionFile&& other) noexcept
{
    *this = std::move(other);
}

CExtractionFile& CExtractionFile::operator=(CExtractionFile&& other) noexcept
{
    if (this != &other) {
        Release();
        memcpy(m_path, other.m_path, sizeof m_path);
        m_file = std::move(other.m_file);
        m_made = other.m_made;
        other.m_path[0] = '\0';
        // Clearing m_made on the source keeps its Release from removing the file this object now
        // holds.
        other.m_made = false;
    }
    return *this;
}

bool CExtractionFile::Make(const std::string& folder)
{
    Release();
    // Mixing the thread id into the clock lets concurrent threads in one folder tend to start at
    // different names; each step tries the next number, up to all 0x10000.
    const unsigned start = (GetTickCount() ^ GetCurrentThreadId()) & 0xFFFF;
    for (unsigned step = 0; step < 0x10000; ++step) {
        // A name too long for m_path ends the search with ERROR_FILENAME_EXCED_RANGE; no shorter
        // number is tried.
        if (!FormTempName(folder.c_str(), TempNumber(start, step), m_path, sizeof m_path)) {
            m_path[0] = '\0';
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
        // When the seam fails this try, m_file stays empty and the seam's error decides below
        // whether the next name is tried. CREATE_NEW fails on an existing name instead of opening
        // it.
        if (!FailedBySeam(Step::Make, folder.c_str()))
            m_file.reset(CreateFileA(m_path, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                     nullptr));
        if (m_file) {
            m_made = true;
            return true;
        }
        // Only a taken name moves on; any other error, such as access denied on the folder, stops
        // the search.
        if (!NameInUse(GetLastError()))
            break;
    }
    const DWORD error = GetLastError();
    m_path[0] = '\0';
    SetLastError(error);
    return false;
}

bool CExtractionFile::Hold(const std::string& path)
{
    Release();
    // The path must fit m_path with its terminator, so a held file always has its path recorded.
    if (path.size() >= sizeof m_path) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    if (FailedBySeam(Step::Hold, path.c_str()))
        return false;
    // Sharing nothing, the open fails against conflicting handles and keeps others out while the
    // file is held; delete access is what the renames and deletes use.
    m_file.reset(CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_file) {
        DWORD error = GetLastError();
        // RtlGetLastNtStatus is read straight after the failed CreateFileA, before any other
        // system call can replace the status.
        if (error == ERROR_ACCESS_DENIED && LastFailureWasDeletePending())
            error = ERROR_DELETE_PENDING;
        SetLastError(error);
        return false;
    }
    snprintf(m_path, sizeof m_path, "%s", path.c_str());
    // A held target is not a temporary made here, so Release leaves it in place.
    m_made = false;
    return true;
}

void CExtractionFile::SetAttributes(DWORD attributes)
{
    FILE_BASIC_INFO basic = {};
    // Times left at zero are left unchanged by the system, so only the attributes change. The
    // call's result is ignored.
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(m_file.get(), FileBasicInfo, &basic, sizeof basic);
}

bool CExtractionFile::RenameTo(const std::string& target, bool replace)
{
    return RenameTo(target.c_str(), replace);
}

bool CExtractionFile::MayChangeHeldFile(Step step, const char* path) const
{
    if (!m_file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return !FailedBySeam(step, path);
}

bool CExtractionFile::RenameTo(const char* target, bool replace)
{
    if (!MayChangeHeldFile(Step::Rename, target))
        return false;
    // Formed without an allocation: a replace under way is never cut short by a lack of memory.
    wchar_t wide[MAX_PATH] = {};
    wchar_t full[MAX_PATH] = {};
    // The target is checked against m_path because it is copied there on success; a conversion
    // that does not fit MAX_PATH wide characters returns 0.
    if (strlen(target) >= sizeof m_path || MultiByteToWideChar(CP_ACP, 0, target, -1, wide, MAX_PATH) == 0) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    DWORD length = GetFullPathNameW(wide, MAX_PATH, full, nullptr);
    // A length at or above MAX_PATH is the size the full path would have needed, so it did not
    // fit.
    if (length == 0 || length >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    // The system's own form of the path: a drive path, or a network path.
    const bool network = full[0] == L'\\' && full[1] == L'\\';
    const wchar_t* prefix = network ? L"\\??\\UNC" : L"\\??\\";
    const wchar_t* rest = network ? full + 1 : full;
    const size_t characters = wcslen(prefix) + wcslen(rest);
    // The prefix adds at most 7 characters to a full path under MAX_PATH, so the name and its
    // terminator fit within MAX_PATH + 8 zeroed wide characters.
    alignas(FILE_RENAME_INFO) unsigned char buffer[sizeof(FILE_RENAME_INFO) + (MAX_PATH + 8) * sizeof(wchar_t)] = {};
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(characters * sizeof(wchar_t));
    memcpy(info->FileName, prefix, wcslen(prefix) * sizeof(wchar_t));
    memcpy(info->FileName + wcslen(prefix), rest, wcslen(rest) * sizeof(wchar_t));
    // FileNameLength counts bytes without the terminator; the size given to the call includes it.
    const DWORD size = static_cast<DWORD>(offsetof(FILE_RENAME_INFO, FileName) + (characters + 1) * sizeof(wchar_t));
    // With replace false, an existing target fails the call; on success the file stays held under
    // its new name.
    if (!SetFileInformationByHandle(m_file.get(), FileRenameInfo, info, size))
        return false;
    snprintf(m_path, sizeof m_path, "%s", target);
    // A renamed file is no longer a temporary to remove; MoveAside restores the flag afterwards.
    m_made = false;
    return true;
}

bool CExtractionFile::MoveAside()
{
    if (!MayChangeHeldFile(Step::MoveAside, m_path))
        return false;
    char folder[MAX_PATH] = {};
    snprintf(folder, sizeof folder, "%s", m_path);
    // The folder is m_path up to and including its last backslash or slash, whichever comes later;
    // without either, names are formed in the current folder.
    char* cut = strrchr(folder, '\\');
    char* slash = strrchr(folder, '/');
    if (slash != nullptr && (cut == nullptr || slash > cut))
        cut = slash;
    if (cut != nullptr)
        cut[1] = '\0';
    else
        folder[0] = '\0';
    // RenameTo clears m_made, so it is saved here: a temporary moved aside is still removed on
    // Release, while a held target is not.
    const bool made = m_made;
    const unsigned start = (GetTickCount() ^ GetCurrentThreadId()) & 0xFFFF;
    char aside[MAX_PATH] = {};
    for (unsigned step = 0; step < 0x10000; ++step) {
        if (!FormTempName(folder, TempNumber(start, step), aside, sizeof aside)) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
        if (RenameTo(aside, false)) {
            m_made = made;
            return true;
        }
        if (!NameInUse(GetLastError()))
            return false;
    }
    // When every name is taken, the last rename's error stays as the last error.
    return false;
}

bool CExtractionFile::Delete()
{
    if (!m_file)
        return true;
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    // On refusal the file stays held and m_made is kept.
    if (!SetFileInformationByHandle(m_file.get(), FileDispositionInfo, &disposition, sizeof disposition))
        return false;
    m_file.reset();
    m_path[0] = '\0';
    m_made = false;
    return true;
}

void CExtractionFile::Release()
{
    // Remove deletes and closes a temporary; a held target or a renamed file is only closed.
    if (m_made)
        Remove();
    m_file.reset();
    m_path[0] = '\0';
    m_made = false;
}

void CExtractionFile::Remove()
{
    // Remove runs on cleanup paths, so the caller's last error is saved here and restored at the
    // end.
    const DWORD error = GetLastError();
    bool gone = false;
    if (m_file) {
        // The attributes are reset first, since a read-only file refuses the delete disposition.
        SetAttributes(FILE_ATTRIBUTE_NORMAL);
        FILE_DISPOSITION_INFO disposition = {};
        disposition.DeleteFile = TRUE;
        gone = SetFileInformationByHandle(m_file.get(), FileDispositionInfo, &disposition, sizeof disposition) !=
               FALSE;
        m_file.reset();
    }
    // When the handle did not delete the file, or no handle was open, the file is deleted by path;
    // these results are ignored.
    if (!gone && m_path[0] != '\0') {
        SetFileAttributesA(m_path, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(m_path);
    }
    m_made = false;
    SetLastError(error);
}
