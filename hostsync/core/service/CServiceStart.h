// Brings the service's threads and monitors up at the start and down at the stop.
#pragma once

#include <string>

#include "hostsync/core/service/CStateWork.h"

class CServiceStart {
public:
    // True when every start step succeeded; a failed step is logged and skips the later ones.
    static bool StartWork();
    // `progress` is called about once a second while the work thread finishes.
    static void StopWork(CStateWork::StopProgress progress = nullptr);
    // Queues every package already waiting at the top level of the package folder.
    static void ManualQueryDownloadPath();
    // Extracts every item of a ZIP archive into strTargetPath (which ends with a backslash).
    // 1 when every item was extracted without a refused deletion, else 0.
    static int ManualUnzipRes(std::string strZipFile, std::string strTargetPath);
};
