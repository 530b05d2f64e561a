/*
 * Builds one process-wide set of paths and registry keys on first use. The run folder and its
 * FirmwareData subfolder come from the program's module path. From the system directory's parent
 * it derives a Firmware folder and two subfolders, creating each one that is missing. Both sources
 * go through one cut helper, so an empty result marks an unusable source and leaves the paths
 * built from it empty.
 */
#include "reburn/CGlobalEnv.h"

#include <windows.h>
#include <shlwapi.h>

#include "tools/IGlobalTools.h"

namespace {

// The text up to and including its last backslash; "" when it holds none.
std::string CutAfterLastBackslash(const char* text)
{
    std::string path = text;
    size_t slash = path.rfind('\\');
    // Example: "C:\App\reburn.exe" gives "C:\App\". Keeping the backslash lets callers append
    // folder names directly.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void CreateFolderIfMissing(const std::string& path)
{
    if (!PathIsDirectoryA(path.c_str()))
        CreateDirectoryA(path.c_str(), nullptr);
}

} // namespace

CGlobalEnv* CGlobalEnv::GetInstance()
{
    // A function-local static is initialised once, on the first call, and the object is never
    // deleted.
    static CGlobalEnv* instance = new CGlobalEnv();
    return instance;
}

CGlobalEnv::CGlobalEnv()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(0, "[Information][CGlobalEnv::CGlobalEnv()] CGlobalEnv initial enter.");

    // A module path cut at the buffer's end is no run path: it could name an ancestor folder.
    char modulePath[520] = {};
    DWORD moduleLength = GetModuleFileNameA(nullptr, modulePath, sizeof(modulePath));
    // GetModuleFileNameA returns the buffer size when it truncates, so a length at or above it
    // means the path was cut. Emptying the buffer makes the cut helper return "".
    if (moduleLength == 0 || moduleLength >= sizeof(modulePath))
        modulePath[0] = '\0';
    m_runPath = CutAfterLastBackslash(modulePath);
    if (m_runPath.empty()) {
        log->WriteLog(0, "[Error][CGlobalEnv::CGlobalEnv()] Invalid run path.");
    } else {
        m_fwDataPath = m_runPath + "FirmwareData\\";
        log->WriteLog(0, "[Information][CGlobalEnv::CGlobalEnv()] Service run path=%s\r\n , fwDataPath=%s",
                      m_runPath.c_str(), m_fwDataPath.c_str());
    }

    char systemPath[MAX_PATH] = {};
    // GetSystemDirectoryA returns the needed size when the buffer is too small. It returns 0 on
    // failure, which leaves the zeroed buffer empty.
    UINT length = GetSystemDirectoryA(systemPath, sizeof(systemPath));
    if (length >= sizeof(systemPath))
        systemPath[0] = '\0';
    // Example: "C:\Windows\System32" is cut to "C:\Windows\", the parent of the system directory.
    m_windowsPath = CutAfterLastBackslash(systemPath);
    if (m_windowsPath.empty()) {
        log->WriteLog(0, "[Error][CGlobalEnv::CGlobalEnv()] Invalid system directory.");
    } else {
        std::string firmware = m_windowsPath + "Firmware\\";
        m_umdfPath = firmware + "Quorvel\\";
        m_flashPath = firmware + "Firmwareflash\\";
        // Folders are made parent first, since CreateDirectoryA makes only the last level of a
        // path.
        CreateFolderIfMissing(m_windowsPath);
        CreateFolderIfMissing(firmware);
        CreateFolderIfMissing(m_umdfPath);
        CreateFolderIfMissing(m_flashPath);
        log->WriteLog(0, "[Information][CGlobalEnv::CGlobalEnv()] Firmware path check,umdfPath=%s\r\n , flashPath=%s",
                      m_umdfPath.c_str(), m_flashPath.c_str());
    }

    m_flashServiceKey = "SOFTWARE\\WOW6432Node\\Quorvel\\FlashService";
    m_mbimToolkitKey = "SOFTWARE\\WOW6432Node\\Quorvel\\MBIMToolkit";
    log->WriteLog(0, "[Information][CGlobalEnv::CGlobalEnv()] CGlobalEnv initial done.");
}
