#include "CPacketUpdate.h"

#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "CArchiveReader.h"
#include "CGlobalEnv.h"
#include "IGlobalTools.h"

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

} // namespace

CPacketUpdate::CPacketUpdate() {}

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
    if (m_hFlz != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hFlz);
        m_hFlz = INVALID_HANDLE_VALUE;
    }
}

int CPacketUpdate::TryOpenFile()
{
    ReleasePackage();
    HANDLE file = CreateFileA(m_str_flzPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        // Keep it open for reading, sharing reading only: no writer can change the package until
        // its files are out. A writer that slipped in after the test makes this open fail.
        m_hFlz = CreateFileA(m_str_flzPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (m_hFlz == INVALID_HANDLE_VALUE) {
        GetLogInstance()->WriteLog(0, "[Error][CPacketUpdate::TryOpenFile] CreateFile Fail. Code=%d m_str_flzPath: %s",
                                   static_cast<int>(GetLastError()), m_str_flzPath.c_str());
        return 0;
    }
    return 1;
}

int CPacketUpdate::CheckPreConfigData()
{
    return PathExists(CGlobalEnv::GetInstance()->GetCfgDbDir()) ? 1 : 0;
}

int CPacketUpdate::FirmwarePacketUpdate()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    if (!backupFlzZip())
        log->WriteLog(0, "[Error][CPacketUpdate::FirmwarePacketUpdate] backupFlzZip Fail.");
    else if (!unzipFlzPackage())
        log->WriteLog(0, "[Error][CPacketUpdate::FirmwarePacketUpdate] UnzipFlzPackage Fail.");
    else if (!unZipDownloadFiles())
        log->WriteLog(0, "[Error][CPacketUpdate::FirmwarePacketUpdate] unZipDownloadFiles Fail.");
    else if (!unZipFlsFiles())
        log->WriteLog(0, "[Error][CPacketUpdate::FirmwarePacketUpdate] unZipFlsFiles Fail. ");
    ReleasePackage();
    return 1;
}

int CPacketUpdate::backupFlzZip()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info]backupFlzZip enter");
    char module[kPathSize] = {};
    GetModuleFileNameA(nullptr, module, sizeof module - 1);
    std::string exe = module;
    m_strSrvExePath = exe.substr(0, exe.rfind('\\') + 1);

    size_t slash = m_str_flzPath.rfind('\\');
    std::string fileName = slash == std::string::npos ? m_str_flzPath : m_str_flzPath.substr(slash + 1);
    std::string dest = m_strSrvExePath + fileName;
    log->WriteLog(2, "[Info] copy[%s] ,dest path:%s", m_str_flzPath.c_str(), dest.c_str());

    // A copy left read-only by an earlier (read-only) package is replaced as well.
    DWORD attributes = GetFileAttributesA(dest.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        SetFileAttributesA(dest.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    int result = 1;
    if (!CopyFileA(m_str_flzPath.c_str(), dest.c_str(), FALSE)) {
        log->WriteLog(2, "[Error]Bacup flz fail,Copyfile-error:%d", static_cast<int>(GetLastError()));
        result = 0;
    }
    log->WriteLog(2, "[Info]backupFlzZip=%d done.", result);
    return result;
}

int CPacketUpdate::unzipFlzPackage()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info]unzipFlzPackage enter %s", m_str_flzPath.c_str());
    ArchiveHandle* zip = OpenArchiveFile(m_str_flzPath.c_str(), nullptr);
    m_strFwZip.clear();
    m_strDownloadZip.clear();
    int result = 0;
    ArchiveItem ze{};
    if (GetZipItem(zip, -1, &ze) != ARC_OK) {
        log->WriteLog(2, "[Error]GetZipItem fail.");
    } else {
        int count = ze.index;
        for (int i = 0; i < count; ++i) {
            GetZipItem(zip, i, &ze);
            if (strstr(ze.name, "ConfigSrv.zip") == nullptr)
                continue;
            std::string target;
            if (!FormTarget(m_strSrvExePath, ze.name, &target)) {
                log->WriteLog(2, "[Error] unzip file path too long:%s%s", m_strSrvExePath.c_str(), ze.name);
                continue;
            }
            m_strDownloadZip = target;
            ExtractItemToFile(zip, i, target.c_str());
            log->WriteLog(2, "[Info] unzip file:%s", target.c_str());
        }
        result = 1;
    }
    CloseArchiveReader(zip);
    log->WriteLog(2, "[Info]unzipFlzPackage=%d Done. \nFwZip=%s,DownloadZip=%s", result, m_strFwZip.c_str(),
                  m_strDownloadZip.c_str());
    return result;
}

int CPacketUpdate::unZipDownloadFiles()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info]unZipDownloadFiles enter");
    int result = 1;
    ArchiveHandle* zip = OpenArchiveFile(m_strDownloadZip.c_str(), nullptr);
    ArchiveItem ze{};
    if (GetZipItem(zip, -1, &ze) != ARC_OK) {
        result = 0;
        log->WriteLog(2, "[Error]GetZipItem fail.");
    } else {
        int count = ze.index;
        for (int i = 0; i < count; ++i) {
            GetZipItem(zip, i, &ze);
            std::string target;
            if (!FormTarget(m_strSrvExePath, ze.name, &target)) {
                log->WriteLog(2, "[Error] unzip file path too long:%s%s", m_strSrvExePath.c_str(), ze.name);
                continue;
            }
            ExtractItemToFile(zip, i, target.c_str());
            log->WriteLog(2, "[Info] unzip file:%s m_strSrvExePath\xA3\xBA, ze.name:%s", target.c_str(),
                          m_strSrvExePath.c_str(), ze.name);
        }
        CloseArchiveReader(zip);
        Sleep(500);
        if (!DeleteFileA(m_strDownloadZip.c_str()))
            log->WriteLog(2, "[Error]DeleteFile fail ,error:%d", static_cast<int>(GetLastError()));
    }
    log->WriteLog(2, "[Info]unZipDownloadFiles=%d done.", result);
    return result;
}

int CPacketUpdate::unZipFlsFiles()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info]unZipFlsFiles enter");
    int result = 0;
    ArchiveHandle* zip = OpenArchiveFile(m_strFwZip.c_str(), nullptr);
    ArchiveItem ze{};
    if (GetZipItem(zip, -1, &ze) != ARC_OK) {
        log->WriteLog(2, "[Error]GetZipItem fail.");
    } else {
        int count = ze.index;
        for (int i = 0; i < count; ++i) {
            GetZipItem(zip, i, &ze);
            std::string target;
            if (!FormTarget(m_strFlzTmpPath, ze.name, &target)) {
                log->WriteLog(2, "[Error] unzip file path too long:%s%s", m_strFlzTmpPath.c_str(), ze.name);
                continue;
            }
            ExtractItemToFile(zip, i, target.c_str());
            log->WriteLog(2, "[Info] unzip file:%s", target.c_str());
        }
        result = 1;
    }
    CloseArchiveReader(zip);
    Sleep(500);
    if (!DeleteFileA(m_strFwZip.c_str()))
        log->WriteLog(2, "[Error]DeleteFile fail ,error:%d", static_cast<int>(GetLastError()));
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
    // A read-only package is deleted as well.
    DWORD attributes = GetFileAttributesA(m_str_flzPath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        SetFileAttributesA(m_str_flzPath.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!DeleteFileA(m_str_flzPath.c_str())) {
        log->WriteLog(2, "[Error] DeleteFile umdf-flz fail=%d, try another", static_cast<int>(GetLastError()));
        Sleep(500);
        if (!DeleteFileA(m_str_flzPath.c_str()))
            log->WriteLog(2, "[Error] DeleteFile umdf-flz fail=%d.", static_cast<int>(GetLastError()));
    }
    return true;
}

int CPacketUpdate::FileExists(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) ? 1 : 0;
}

int CPacketUpdate::UnzipPackageToTemp()
{
    ArchiveHandle* zip = OpenArchiveFile(m_str_flzPath.c_str(), nullptr);
    ArchiveItem ze{};
    int result = 0;
    if (GetZipItem(zip, -1, &ze) == ARC_OK) {
        int count = ze.index;
        for (int i = 0; i < count; ++i) {
            GetZipItem(zip, i, &ze);
            std::string target;
            if (FormTarget(m_strFlzTmpPath, ze.name, &target))
                ExtractItemToFile(zip, i, target.c_str());
        }
        result = 1;
    }
    CloseArchiveReader(zip);
    return result;
}

int CPacketUpdate::ReplacePacket()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    CGlobalEnv* env = CGlobalEnv::GetInstance();
    ShellDelete(env->GetCfgDbBkBkDir(), FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI);
    if (PathExists(env->GetCfgDbBkDir()) && !MoveFileA(env->GetCfgDbBkDir().c_str(), env->GetCfgDbBkBkDir().c_str())) {
        log->WriteLog(0, "[Error][CPacketUpdate::ReplacePacket] MoveFile databk--->databk_bk Fail. Code=%d",
                      static_cast<int>(GetLastError()));
        return 0;
    }
    if (PathExists(env->GetCfgDbDir()) && !MoveFileA(env->GetCfgDbDir().c_str(), env->GetCfgDbBkDir().c_str())) {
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
    if (PathExists(env->GetCfgDbBkDir()) && !MoveFileA(env->GetCfgDbBkDir().c_str(), env->GetCfgDbDir().c_str())) {
        log->WriteLog(0, "[Error][CPacketUpdate::RollbackPreviousPacket] MoveFile GetFlsBackPath->GetFlsDataPath Fail. Code=%d",
                      static_cast<int>(GetLastError()));
        return;
    }
    if (PathExists(env->GetCfgDbBkBkDir()) && !MoveFileA(env->GetCfgDbBkBkDir().c_str(), env->GetCfgDbBkDir().c_str()))
        log->WriteLog(0, "[Error][CPacketUpdate::RollbackPreviousPacket] MoveFile GetPreBkPath->GetFlsBackPath Fail. Code=%d",
                      static_cast<int>(GetLastError()));
}
