// The shared logger: one per process, reference counted, never destroyed in practice (it keeps
// two references of its own). Each record goes to the path computed under the common
// application-data folder at the time of the record.
#pragma once

#include "tools/IGlobalTools.h"

#include <string>

class CLog : public IGlobalTools::ILog {
public:
    // The process-wide logger, made on the first call; adds one reference for the caller.
    static CLog* GetInstance();

    void SetLogFile(const char* path) override;
    int WriteLog(int level, const char* format, ...) override;
    void Release() override;
    int AddRef() override;

private:
    CLog();
    ~CLog() override;
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    CRITICAL_SECTION m_lock;
    std::string m_logPath;
    std::string m_iniPath;
    volatile LONG m_refCount;
};
