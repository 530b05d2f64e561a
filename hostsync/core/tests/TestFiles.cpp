/*
 * Gives the tests their file helpers. TempFolder makes a uniquely named folder and, when
 * destroyed, hands it to RemoveTree, which turns the path into its "\\?\" form with LongPathOf and
 * then deletes depth-first with RemoveLongTree. Text reads and writes go through stdio in binary
 * mode. FileTail records a file's size when it is made, so Text returns only what was added later;
 * Messages splits that text into lines.
 */
#include "hostsync/core/tests/TestFiles.h"

#include <stdio.h>

#include <algorithm>
#include <vector>

namespace testfiles {

TempFolder::TempFolder()
{
    // Shared by every instance in the process and raised atomically, so two folders made in the
    // same tick still get different names.
    static LONG counter = 0;
    char temp[MAX_PATH] = {0};
    GetTempPathA(sizeof(temp), temp);
    char name[64];
    snprintf(name, sizeof(name), "hscore_%lu_%ld_%lu\\", GetCurrentProcessId(), InterlockedIncrement(&counter),
             GetTickCount());
    m_path = std::string(temp) + name;
    CreateDirectoryA(m_path.c_str(), nullptr);
}

TempFolder::~TempFolder()
{
    RemoveTree(m_path);
}

std::string TempFolder::NewFile(const std::string& text, const std::string& extension)
{
    // The pre-increment makes the first name "file1". The counter never goes back, so a name is
    // not reused even after a failed write.
    std::string path = m_path + "file" + std::to_string(++m_files) + extension;
    return WriteText(path, text) ? path : std::string();
}

namespace {

// The full path of a file in the form that the wide calls take past MAX_PATH.
std::wstring LongPathOf(const std::string& path)
{
    int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length - 1));
    if (wide.compare(0, 4, L"\\\\?\\") == 0)
        return wide;
    // The first call only sizes the buffer. A result of got >= needed means the path's length
    // changed between the calls, and that is treated as failure.
    DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return std::wstring();
    std::wstring full(needed, L'\0');
    DWORD got = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
    if (got == 0 || got >= needed)
        return std::wstring();
    full.resize(got);
    // The two leading backslashes of "\\server\share" are replaced, giving "\\?\UNC\server\share".
    if (full.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

void RemoveLongTree(std::wstring path)
{
    // The bound of 7 keeps a root such as "\\?\C:\" intact while trimming the separators after any
    // deeper folder.
    while (path.size() > 7 && path.back() == L'\\')
        path.pop_back();
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    // Clearing the attributes first lets read-only files and folders be deleted.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(path.c_str());
        return;
    }
    // A link to a folder goes as the link; what it points to stays.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = found.cFileName;
                if (name != L"." && name != L"..")
                    RemoveLongTree(path + L"\\" + name);
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
    }
    // This runs after the children are gone. A folder that still holds something stays, and
    // RemoveTree then reports false.
    RemoveDirectoryW(path.c_str());
}

} // namespace

bool RemoveTree(const std::string& path)
{
    std::wstring longPath = LongPathOf(path);
    if (longPath.empty())
        return false;
    RemoveLongTree(longPath);
    while (longPath.size() > 7 && longPath.back() == L'\\')
        longPath.pop_back();
    if (GetFileAttributesW(longPath.c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    // True only when the lookup failed because the path is gone. Any other error, such as access
    // denied, counts as still present.
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool WriteText(const std::string& path, const std::string& text)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    size_t written = fwrite(text.data(), 1, text.size(), file);
    fclose(file);
    // A short write counts as failure. Empty text succeeds once the file is created.
    return written == text.size();
}

std::string ReadText(const std::string& path)
{
    std::string text;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return text;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, got);
    fclose(file);
    return text;
}

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeFileOfSize(const std::string& path, unsigned long long size)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // Setting the end past the pointer extends the file without writing bytes; a size of 0
    // truncates it.
    bool ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return ok;
}

long long SizeOf(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return -1;
    // For example, high 1 and low 5 give 4294967301.
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string ProgramFolder()
{
    char module[MAX_PATH] = {0};
    GetModuleFileNameA(nullptr, module, sizeof(module));
    std::string path = module;
    // With no backslash, rfind gives npos, and npos + 1 wraps to 0, so the result is an empty
    // string.
    return path.substr(0, path.rfind('\\') + 1);
}

std::set<std::string> List(const std::string& folder)
{
    std::set<std::string> names;
    WIN32_FIND_DATAA found;
    // The "*" is appended directly, so the folder must end with a backslash.
    HANDLE find = FindFirstFileA((folder + "*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name != "." && name != "..")
                names.insert(name);
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    return names;
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // The search resumes after the whole match, so "aaaa" holds "aa" twice. An empty part gives 0.
    for (size_t at = text.find(part); !part.empty() && at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

FileTail::FileTail(const std::string& path) : m_path(path)
{
    long long size = SizeOf(path);
    // A missing file (-1) or an empty one starts at 0, so all later text counts.
    m_start = size > 0 ? static_cast<size_t>(size) : 0;
}

std::string FileTail::Text() const
{
    std::string text = ReadText(m_path);
    // If the file has shrunk below the start, everything is erased.
    text.erase(0, std::min(m_start, text.size()));
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

std::vector<std::string> Messages(const FileTail& tail)
{
    std::string text = tail.Text();
    std::vector<std::string> messages;
    // Text after the last newline is not returned, so a record still being written is skipped.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        size_t at = line.find(" : ");
        messages.push_back(at == std::string::npos ? line : line.substr(at + 3));
    }
    return messages;
}

bool EnableServiceLog()
{
    // Overwrites any existing file of that name in the program's folder.
    return WriteText(ProgramFolder() + "nxconfig.ini", "[BASE_CONFIG]\r\nLOG_LV=2\r\n");
}

} // namespace testfiles
