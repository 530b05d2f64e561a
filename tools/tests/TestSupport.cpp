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
    if (!folder.empty() && folder.back() == '\\')
        folder.pop_back();
    return folder;
}

void WriteNxConfig(const std::string& content, bool present)
{
    static WORD generation = 0;
    std::string path = ProgramFolder() + "nxconfig.ini";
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

} // namespace TestSupport

// The library calls back into its program for the program's own log; the tests keep theirs
// beside the test program.
IGlobalTools::ILogEx* GetLogInstance()
{
    static IGlobalTools::ILogEx* logger = [] {
        void* object = nullptr;
        if (GetToolObject(IID_ILogEx, &object) != 1)
            return static_cast<IGlobalTools::ILogEx*>(nullptr);
        auto* log = static_cast<IGlobalTools::ILogEx*>(object);
        log->SetLogFile((TestSupport::ProgramFolder() + "tools_tests_debug.log").c_str());
        return log;
    }();
    return logger;
}
