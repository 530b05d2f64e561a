/*
 * Starts and stops the service's background work and pulls configuration files out of a ZIP
 * archive. StartWork calls InitWork on the CStateWork singleton and starts its thread. It then
 * makes sure the package folder exists, queues the packages already there, and starts the folder
 * listener and the CMbnMonitor registration event, returning true only when every step succeeds.
 * StopWork stops the listener and the event before the work thread. ManualUnzipRes extracts each
 * archive item to a target prefix and keeps going past failed items.
 */
#include "hostsync/core/service/CServiceStart.h"

#include <windows.h>

#include <vector>

#include "hostsync/core/archive/CArchiveReader.h"
#include "hostsync/core/env/CGlobalEnv.h"
#include "hostsync/core/service/CMbnMonitor.h"
#include "hostsync/core/service/CPacketMonitor.h"
#include "hostsync/core/env/CRegistryHelper.h"
#include "hostsync/core/service/CStateWork.h"
#include "hostsync/core/common/FileNameRules.h"
#include "tools/IGlobalTools.h"

namespace {

// False both for a missing path and for a path that is a plain file.
bool IsFolder(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// True for files and folders alike; any attribute-read failure counts as absent.
bool PathExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

bool CServiceStart::StartWork()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Information][CServiceStart::StartWork] ===============Hostsync=================StartWork "
                     "Enter===============");
    // The log backup is made on every start, before InitWork, so it happens even when the start
    // fails.
    CRegistryHelper().backupServiceLog();

    bool result = false;
    CStateWork* work = CStateWork::GetInstance();
    // When InitWork fails, no thread, listener or event is started, and the result stays false.
    if (!work->InitWork()) {
        log->WriteLog(0, "[Error][CServiceStart::StartWork] InitWork Fail.");
    } else {
        work->StartWorkThread();

        // IsFolder is also false for a plain file at this path, so CreateDirectoryA is called
        // there too; its result is not checked.
        std::string umdfPath = CGlobalEnv::GetInstance()->GetUmdfPath();
        if (!IsFolder(umdfPath))
            CreateDirectoryA(umdfPath.c_str(), nullptr);
        ManualQueryDownloadPath();

        bool listening = CPacketMonitor::GetInstance()->StartFolderListener(umdfPath);
        if (listening) {
            // A package that arrived between the scan above and the listener's first read was
            // reported to nobody: look once more, now that every later arrival is reported.
            ManualQueryDownloadPath();
        }
        // A failure here or at the event attach leaves the work thread (and the listener) running;
        // only the result reports false.
        if (!listening) {
            log->WriteLog(0, "[Error][CServiceStart::StartWork] StartFolderListener Fail.");
        } else if (!CMbnMonitor::GetInstance()->AttachStateMbnRegEvent()) {
            log->WriteLog(0, "[Error][CServiceStart::StartWork] AttachStateMbnRegEvent Fail.");
        } else {
            // The restart event is set only when all steps above succeeded.
            work->SetRestartEvent();
            result = true;
        }
    }
    log->WriteLog(2, "[Information][CServiceStart::StartWork]================StartWork(%s)================Done",
                  result ? "true" : "false");
    return result;
}

void CServiceStart::StopWork(CStateWork::StopProgress progress)
{
    CPacketMonitor::GetInstance()->StopFolderListener();
    CMbnMonitor::GetInstance()->DetachStateMbnRegEvent();
    CStateWork::GetInstance()->StopWorkThread(progress);
    GetLogInstance()->WriteLog(2, "[Infomation][CServiceStart::StopWork] Stop work success.\r\n\r\n");
}

void CServiceStart::ManualQueryDownloadPath()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    std::vector<std::string> packages;
    DWORD error = 0;
    // When the search fails, its system error code is logged and nothing is queued.
    if (!CStateWork::FindUmdfPackages(&packages, &error)) {
        log->WriteLog(0, "[Error][CServiceStart::ManualQueryDownloadPath]FindFirstFileA fail code=%d",
                      static_cast<int>(error));
        return;
    }
    for (const std::string& path : packages) {
        log->WriteLog(0, "[Information][CServiceStart::ManualQueryDownloadPath] Find %s in UmdfPath.", path.c_str());
        // A path still queued from an earlier scan is not queued twice.
        CStateWork::GetInstance()->AddUpdatePacketOnce(path);
    }
}

int CServiceStart::ManualUnzipRes(std::string strZipFile, std::string strTargetPath)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(0, "[Information][CServiceStart::ManualUnzipRes] Enter strZipFile:%s", strZipFile.c_str());
    int result = 1;
    if (!PathExists(strZipFile)) {
        log->WriteLog(0, "[Information][CServiceStart::ManualUnzipRes] Zip File not fund");
        result = 0;
    } else {
        ArchiveHandle* archive = OpenArchiveFile(strZipFile.c_str(), nullptr);
        ArchiveItem item = {};
        // A null archive and a failed count query both give 0. Asking for item -1 yields the item
        // count in index, which the loop below reads.
        if (archive == nullptr || GetZipItem(archive, -1, &item) != ARC_OK) {
            log->WriteLog(0, "[Information][CServiceStart::ManualUnzipRes] GetZipItem Fail");
            result = 0;
        } else {
            int count = item.index;
            log->WriteLog(0, "[Information][CServiceStart::ManualUnzipRes] Unzip Count:%d", count);
            for (int i = 0; i < count; ++i) {
                ArchiveItem entry = {};
                unsigned named = GetZipItem(archive, i, &entry);
                // strnlen bounds the name to the buffer, so an unterminated name cannot run past
                // it. After a failed GetZipItem the zeroed entry gives an empty name.
                std::string name(entry.name, strnlen(entry.name, sizeof(entry.name)));
                // The name is appended with no separator, so strTargetPath must end with one:
                // "C:\cfg\" plus "a.xml" gives "C:\cfg\a.xml".
                std::string target = strTargetPath + name;
                log->WriteLog(0, "[Information][CServiceStart::ManualUnzipRes] Unzip File%d:%s", i + 1, target.c_str());
                // One failed item sets the result to 0, but the remaining items are still tried.
                if (named != ARC_OK) {
                    log->WriteLog(0, "[Information][CServiceStart::ManualUnzipRes] GetZipItem Fail");
                    result = 0;
                    continue;
                }
                // MAX_PATH is 260, so a target of 260 characters or more is refused, since the
                // terminator would not fit.
                if (target.size() >= MAX_PATH) {
                    // A cut path would name another file: the item is not extracted.
                    log->WriteLog(0, "[ERROR][CServiceStart::ManualUnzipRes] path too long:%s", target.c_str());
                    result = 0;
                    continue;
                }
                if (FileNameRules::IsProgramFileName(name)) {
                    log->WriteLog(0, "[ERROR][CServiceStart::ManualUnzipRes] program file refused:%s", target.c_str());
                    result = 0;
                    continue;
                }
                // The extraction writes a new file beside the target and only then replaces it,
                // so a failed extraction keeps the old file. An existing target that cannot be
                // replaced (held open, read-only) gets the delete error line.
                bool existed = PathExists(target);
                unsigned extracted = ExtractItemToFile(archive, i, target.c_str());
                if (extracted != ARC_OK) {
                    // Only an open failure on a target that already existed counts as a delete
                    // error; every other code is logged in hex.
                    if (existed && extracted == ARC_E_OPENFILE)
                        log->WriteLog(0, "[ERROR][CServiceStart::ManualUnzipRes] delete File error:%s", target.c_str());
                    else
                        log->WriteLog(0, "[ERROR][CServiceStart::ManualUnzipRes] unzip File error:%s code=0x%08X",
                                      target.c_str(), extracted);
                    result = 0;
                }
            }
        }
        // Reached on both branches, so the reader is closed even when the count query failed.
        CloseArchiveReader(archive);
    }
    log->WriteLog(0, "[Information][CServiceStart::ManualUnzipRes] Return:%d", result);
    return result;
}
