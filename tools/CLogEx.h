// A logger owned by one holder. Until SetLogFile it writes to a path computed under the common
// application-data folder; afterwards every record goes to the file it was given.
#pragma once

#include "tools/IGlobalTools.h"

#include <string>

class CLogEx : public IGlobalTools::ILogEx {
public:
    CLogEx();
    ~CLogEx() override;

    void SetLogFile(const char* path) override;
    int WriteLog(int level, const char* format, ...) override;
    void Release() override;

private:
    CLogEx(const CLogEx&) = delete;
    CLogEx& operator=(const CLogEx&) = delete;

    CRITICAL_SECTION m_lock;
    std::string m_logPath;
    std::string m_iniPath;
    bool m_pathSet;
};
