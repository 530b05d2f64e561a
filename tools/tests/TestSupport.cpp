/*
 * Implements the test helpers declared in TestSupport.h. Path lookups and whole-file reads pass
 * straight to the hstest support functions. The file writers give each file a chosen last-write
 * time, so a reader that compares file times sees every edit. The settings-file edits go through
 * WriteThrough, which records a gtest failure for any step that fails. WaitUntilFileSettled polls
 * the file's times against the system clock until they are old enough. GetLogInstance hands out
 * one log object for the whole run.
 */
#include "tools/tests/TestSupport.h"

#include "tools/IGlobalTools.h"

#include <shlobj.h>

#include "tests/support/ProgramPath.h"
#include "tests/support/WholeFile.h"

namespace TestSupport {

std::string ProgramFolder()
{
    return hstest::ProgramFolder();
}

std::string ProgramName()
{
    return hstest::ProgramName();
}

std::string CommonAppData()
{
    char buffer[MAX_PATH] = {};
    SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_COMMON_APPDATA, FALSE);
    std::string folder = buffer;
    // The trailing backslash is dropped so callers can append "\\name" themselves; for example,
    // "C:\\ProgramData\\" becomes "C:\\ProgramData".
    if (!folder.empty() && folder.back() == '\\')
        folder.pop_back();
    return folder;
}

void WriteNxConfig(const std::string& content, bool present)
{
    // This counter is shared by every call in the process and goes up once for each file actually
    // created, so each new file gets a different minute.
    static WORD generation = 0;
    std::string path = ProgramFolder() + "nxconfig.ini";
    // The file is deleted first, so when present is false it is simply gone.
    DeleteFileA(path.c_str());
    if (!present)
        return;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    ++generation;
    SYSTEMTIME stamp = {};
    stamp.wYear = 2020;
    stamp.wMonth = 1;
    // Worked values: generation 61 gives 1 January at 01:01, and generation 1440 gives 2 January
    // at 00:00.
    stamp.wDay = 1 + generation / (24 * 60);
    stamp.wHour = (generation / 60) % 24;
    stamp.wMinute = generation % 60;
    FILETIME time;
    SystemTimeToFileTime(&stamp, &time);
    SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
}

void RemoveNxConfig()
{
    DeleteFileA((ProgramFolder() + "nxconfig.ini").c_str());
}

std::string ReadWholeFile(const std::string& path)
{
    return hstest::ReadWholeFile(path);
}

// Empty input gives no lines and leaves complete true. "a\r\nb" gives {"a", "b"} with complete
// false, because the last piece has no CRLF.
std::vector<std::string> SplitCrlfLines(const std::string& bytes, bool* complete)
{
    std::vector<std::string> lines;
    *complete = true;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(start));
            *complete = false;
            break;
        }
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

bool FileExists(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

FILETIME FileTimeOf(int minutes)
{
    SYSTEMTIME start = {};
    start.wYear = 2020;
    start.wMonth = 1;
    start.wDay = 1;
    FILETIME time = {};
    SystemTimeToFileTime(&start, &time);
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    // A FILETIME counts 100-nanosecond ticks, so one minute is 60 × 10^7 ticks; minutes = 90 gives
    // 01:30 on 1 January 2020.
    value.QuadPart += static_cast<ULONGLONG>(minutes) * 60ULL * 10000000ULL;
    time.dwLowDateTime = value.LowPart;
    time.dwHighDateTime = value.HighPart;
    return time;
}

namespace {

bool WriteThrough(const std::string& path, DWORD disposition, const std::string& content,
                  const FILETIME& stamp)
{
    // Shared as the profile functions share it, so that readers at the same time do not fail.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, file) << path << " error " << GetLastError();
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A short write counts as a failure, just like a failing WriteFile call.
    const bool wrote = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written,
                                 nullptr) && written == content.size();
    // The stamp is set after the write so that the write does not leave its own time on the file.
    const bool stamped = SetFileTime(file, nullptr, nullptr, &stamp) != FALSE;
    CloseHandle(file);
    EXPECT_TRUE(wrote && stamped) << path;
    return wrote && stamped;
}

LONGLONG Ticks(const LARGE_INTEGER& value)
{
    return value.QuadPart;
}

} // namespace

bool WriteFileWithTime(const std::string& path, const std::string& content, const FILETIME& stamp)
{
    return WriteThrough(path, CREATE_ALWAYS, content, stamp);
}

bool RewriteInPlace(const std::string& path, const std::string& content, const FILETIME& stamp)
{
    return WriteThrough(path, OPEN_EXISTING, content, stamp);
}

bool ReplaceByMove(const std::string& path, const std::string& content, const FILETIME& stamp)
{
    // The new file is written in the same folder as the target, so the move is a rename that
    // replaces the target.
    const std::string fresh = path + ".new";
    if (!WriteThrough(fresh, CREATE_ALWAYS, content, stamp))
        return false;
    const bool moved = MoveFileExA(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    EXPECT_TRUE(moved) << path << " error " << GetLastError();
    return moved;
}

bool WaitUntilFileSettled(const std::string& path, double seconds)
{
    // Seconds are turned into 100-nanosecond ticks; 2.5 seconds gives 25,000,000.
    const LONGLONG margin = static_cast<LONGLONG>(seconds * 10000000.0);
    // This deadline runs on the tick count, not on the file clock, and caps the whole wait at one
    // minute.
    const ULONGLONG deadline = GetTickCount64() + 60000;
    for (;;) {
        HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        FILE_BASIC_INFO info = {};
        const bool known = file != INVALID_HANDLE_VALUE &&
                           GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof(info));
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        EXPECT_TRUE(known) << path;
        if (!known)
            return false;
        // ChangeTime also moves on metadata changes such as a rename. With a back-dated stamp like
        // FileTimeOf's 2020 times, ChangeTime is usually the newer of the two, so the wait follows
        // it.
        const LONGLONG newest = Ticks(info.ChangeTime) > Ticks(info.LastWriteTime)
                                    ? Ticks(info.ChangeTime)
                                    : Ticks(info.LastWriteTime);
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        const LONGLONG nowTicks = static_cast<LONGLONG>(
            (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
        // For example, a file changed at tick T counts as settled only once now is past T +
        // 25,000,000, that is 2.5 seconds later.
        if (newest + margin < nowTicks)
            return true;
        if (GetTickCount64() > deadline) {
            ADD_FAILURE() << path << " did not settle";
            return false;
        }
        // The condition is the clock passing a point; nothing else would signal it.
        Sleep(100);
    }
}

} // namespace TestSupport

// The library calls back into its program for the program's own log; the tests keep theirs
// beside the test program.
IGlobalTools::ILogEx* GetLogInstance()
{
    // The static local is initialised once, on the first call, even when several threads call at
    // the same time. If the factory answers anything but 1, null is kept and returned for the rest
    // of the run.
    static IGlobalTools::ILogEx* logger = [] {
        void* object = nullptr;
        if (GetToolObject(IID_ILogEx, &object) != 1)
            return static_cast<IGlobalTools::ILogEx*>(nullptr);
        auto* log = static_cast<IGlobalTools::ILogEx*>(object);
        // The log file is set before the object is handed out, so the first message the library
        // logs already goes beside the test program.
        log->SetLogFile((TestSupport::ProgramFolder() + "tools_tests_debug.log").c_str());
        return log;
    }();
    return logger;
}
