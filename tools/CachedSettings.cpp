#include "tools/CachedSettings.h"

#include <windows.h>
#include <winternl.h>

#include <memory>
#include <new>
#include <vector>

#include "tools/CritSecLock.h"
#include "tools/UniqueHandle.h"

// The attribute query that GetFileAttributesEx is made of, with the change time beside the others;
// no handle is opened, so it costs no more than the attribute read.
extern "C" NTSTATUS NTAPI NtQueryFullAttributesFile(POBJECT_ATTRIBUTES attributes,
                                                    PFILE_NETWORK_OPEN_INFORMATION information);

namespace CachedSettings {

namespace {

// A value read while its file's newest time lay less than this before the read is read again at
// the next call (100-ns units): well above the steps of the file systems' clocks.
const LONGLONG kSettleTicks = 2LL * 10000000LL;

const NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
const NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003AL);

struct FileStamp {
    enum State { Unknown, Missing, Present };
    State state = Unknown;
    ULONG attributes = 0;
    LONGLONG size = 0;
    LONGLONG lastWrite = 0;
    LONGLONG creation = 0;
    LONGLONG change = 0;

    bool SameAs(const FileStamp& other) const
    {
        if (state != other.state)
            return false;
        if (state != Present)
            return true;
        return attributes == other.attributes && size == other.size &&
               lastWrite == other.lastWrite && creation == other.creation &&
               change == other.change;
    }
};

// One settings file: its name as the callers give it and the native name it is queried by ("" when
// the name is not a full path, or cannot be turned into a native name: then nothing is kept and
// every call reads the file).
struct FileEntry {
    std::string path;
    std::wstring nativePath;
};

struct ValueEntry {
    const FileEntry* file;
    std::string section;
    std::string key;
    bool isText;
    int fallback;
    std::string fallbackText;
    size_t capacity;
    FileStamp stamp;
    bool trusted;
    int number;
    std::string text;
};

std::wstring Widen(const std::string& text)
{
    if (text.empty() || text.size() > 32767)
        return std::wstring();
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

// "\??\X:\...", "\??\UNC\server\share\..." for a full path ("X:\..." or "\\server\share\...");
// "" for anything else (a name without a folder stands for a file of the Windows folder, a
// relative one for a file of the working folder, which may change).
std::wstring NativePathOf(const std::string& path)
{
    const std::wstring wide = Widen(path);
    const bool drive = wide.size() >= 3 && wide[1] == L':' && (wide[2] == L'\\' || wide[2] == L'/');
    const bool share = wide.size() >= 3 && (wide[0] == L'\\' || wide[0] == L'/') &&
                       (wide[1] == L'\\' || wide[1] == L'/');
    if (!drive && !share)
        return std::wstring();
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return std::wstring();
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
    if (length == 0 || length >= needed)
        return std::wstring();
    full.resize(length);

    std::wstring native;
    if (full.compare(0, 4, L"\\\\?\\") == 0)
        native = L"\\??\\" + full.substr(4);
    else if (full.compare(0, 4, L"\\\\.\\") == 0)
        return std::wstring();
    else if (full.compare(0, 2, L"\\\\") == 0)
        native = L"\\??\\UNC\\" + full.substr(2);
    else if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\')
        native = L"\\??\\" + full;
    else
        return std::wstring();
    // A native name is counted in bytes in 16 bits.
    return native.size() * sizeof(wchar_t) <= 0xFFFC ? native : std::wstring();
}

FileStamp StampOf(const FileEntry& file)
{
    FileStamp stamp;
    if (file.nativePath.empty())
        return stamp;
    UNICODE_STRING name;
    name.Buffer = const_cast<PWSTR>(file.nativePath.c_str());
    name.Length = static_cast<USHORT>(file.nativePath.size() * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    FILE_NETWORK_OPEN_INFORMATION information = {};
    const NTSTATUS status = NtQueryFullAttributesFile(&attributes, &information);
    if (status == kNameNotFound || status == kPathNotFound) {
        stamp.state = FileStamp::Missing;
    } else if (status >= 0) {
        stamp.state = FileStamp::Present;
        stamp.attributes = information.FileAttributes;
        stamp.size = information.EndOfFile.QuadPart;
        stamp.lastWrite = information.LastWriteTime.QuadPart;
        stamp.creation = information.CreationTime.QuadPart;
        stamp.change = information.ChangeTime.QuadPart;
    }
    return stamp;
}

LONGLONG SystemTimeNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

// Whether a value read from a file of `stamp`, with `now` taken before the stamp, holds until the
// stamp differs. A file that is not there stays so until it appears, which changes the stamp.
bool Trustworthy(const FileStamp& stamp, LONGLONG now)
{
    if (stamp.state == FileStamp::Missing)
        return true;
    if (stamp.state != FileStamp::Present)
        return false;
    // File systems without a change time report none: then the last-write time stands for it.
    const LONGLONG newest = stamp.change != 0 ? stamp.change : stamp.lastWrite;
    return newest <= now - kSettleTicks;
}

class Table {
public:
    Table() { InitializeCriticalSection(&m_lock); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // Made once and never destroyed: loggers may be used by threads still running at the end.
    static Table* Instance()
    {
        static Table* const table = new (std::nothrow) Table();
        return table;
    }

    // The value of `wanted` (whose value fields are ignored) as of the file's present state.
    void Read(ValueEntry& wanted, const std::string& path)
    {
        const FileEntry* file = nullptr;
        {
            CritSecLock hold(&m_lock);
            file = FileFor(path);
        }
        if (file == nullptr) {
            ReadFromFile(wanted, path, false);
            return;
        }

        // The clock first, then the file: a change after this moment gives a newer change time.
        const LONGLONG now = SystemTimeNow();
        const FileStamp stamp = StampOf(*file);

        CritSecLock hold(&m_lock);
        ValueEntry* kept = Find(*file, wanted);
        if (kept != nullptr && kept->trusted && kept->stamp.SameAs(stamp)) {
            wanted.number = kept->number;
            wanted.text = kept->text;
            return;
        }
        // Read under the lock: threads that find the value stale read it once between them. A
        // file that is there but could not be read whole leaves nothing behind: the next call
        // reads it again.
        const bool whole = ReadFromFile(wanted, path, stamp.state == FileStamp::Present);
        if (stamp.state == FileStamp::Unknown || !whole)
            return;
        if (kept == nullptr) {
            m_values.push_back(wanted);
            m_values.back().file = file;
            kept = &m_values.back();
        }
        kept->stamp = stamp;
        kept->trusted = Trustworthy(stamp, now);
        kept->number = wanted.number;
        kept->text = wanted.text;
    }

private:
    const FileEntry* FileFor(const std::string& path)
    {
        for (const std::unique_ptr<FileEntry>& file : m_files) {
            if (file->path == path)
                return file->nativePath.empty() ? nullptr : file.get();
        }
        std::unique_ptr<FileEntry> made(new (std::nothrow) FileEntry());
        if (!made)
            return nullptr;
        made->path = path;
        made->nativePath = NativePathOf(path);
        m_files.push_back(std::move(made));
        return m_files.back()->nativePath.empty() ? nullptr : m_files.back().get();
    }

    ValueEntry* Find(const FileEntry& file, const ValueEntry& wanted)
    {
        for (ValueEntry& value : m_values) {
            if (value.file == &file && value.isText == wanted.isText && value.section == wanted.section &&
                value.key == wanted.key && value.fallback == wanted.fallback &&
                value.fallbackText == wanted.fallbackText && value.capacity == wanted.capacity)
                return &value;
        }
        return nullptr;
    }

    // Reads the value of `wanted` through the profile functions. They answer their defaults for
    // a file they cannot open or read, and say nothing of it: for a file that is there
    // (`present`), the answer counts only when the file could be read whole by this process just
    // before and just after, through a handle held open across their read. That handle reads and
    // shares everything, so no program can start holding the file against reading in between
    // while it stays out of every other program's way. False when the answer does not count.
    static bool ReadFromFile(ValueEntry& wanted, const std::string& path, bool present)
    {
        UniqueFileHandle probe;
        bool whole = true;
        if (present) {
            probe.reset(CreateFileA(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            whole = probe && ReadsWhole(probe.get());
            // The profile functions keep a parsed file until its last-write time changes; a file
            // replaced or rewritten with the same time would be answered from that old copy.
            WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
        }
        if (!wanted.isText) {
            wanted.number = static_cast<int>(GetPrivateProfileIntA(wanted.section.c_str(), wanted.key.c_str(),
                                                                   wanted.fallback, path.c_str()));
        } else {
            wanted.text.clear();
            if (wanted.capacity != 0) {
                std::vector<char> buffer(wanted.capacity, '\0');
                GetPrivateProfileStringA(wanted.section.c_str(), wanted.key.c_str(),
                                         wanted.fallbackText.c_str(), buffer.data(),
                                         static_cast<DWORD>(buffer.size()), path.c_str());
                buffer.back() = '\0';
                wanted.text = buffer.data();
            }
        }
        return whole && (!present || ReadsWhole(probe.get()));
    }

    // Whether the whole file reads from its start through `file` (a part locked by another
    // program refuses it).
    static bool ReadsWhole(HANDLE file)
    {
        char buffer[4096];
        ULONGLONG offset = 0;
        for (;;) {
            OVERLAPPED at = {};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD read = 0;
            if (!ReadFile(file, buffer, sizeof(buffer), &read, &at))
                return GetLastError() == ERROR_HANDLE_EOF;
            if (read == 0)
                return true;
            offset += read;
        }
    }

    CRITICAL_SECTION m_lock;
    std::vector<std::unique_ptr<FileEntry>> m_files;
    // Entries keep pointers into m_files, whose entries are never removed.
    std::vector<ValueEntry> m_values;
};

ValueEntry Wanted(const char* section, const char* key)
{
    ValueEntry wanted;
    wanted.file = nullptr;
    wanted.section = section != nullptr ? section : "";
    wanted.key = key != nullptr ? key : "";
    wanted.isText = false;
    wanted.fallback = 0;
    wanted.capacity = 0;
    wanted.trusted = false;
    wanted.number = 0;
    return wanted;
}

} // namespace

int ReadInt(const std::string& path, const char* section, const char* key, int fallback)
{
    Table* table = Table::Instance();
    if (table == nullptr || section == nullptr || key == nullptr)
        return static_cast<int>(GetPrivateProfileIntA(section, key, fallback, path.c_str()));
    ValueEntry wanted = Wanted(section, key);
    wanted.fallback = fallback;
    table->Read(wanted, path);
    return wanted.number;
}

std::string ReadString(const std::string& path, const char* section, const char* key,
                       const char* fallback, size_t capacity)
{
    if (capacity > 0xFFFF)
        capacity = 0xFFFF;
    Table* table = Table::Instance();
    if (table == nullptr || section == nullptr || key == nullptr) {
        std::vector<char> buffer(capacity + 1, '\0');
        if (capacity > 0)
            GetPrivateProfileStringA(section, key, fallback, buffer.data(), static_cast<DWORD>(capacity),
                                     path.c_str());
        return buffer.data();
    }
    ValueEntry wanted = Wanted(section, key);
    wanted.isText = true;
    wanted.fallbackText = fallback != nullptr ? fallback : "";
    wanted.capacity = capacity;
    table->Read(wanted, path);
    return wanted.text;
}

} // namespace CachedSettings
