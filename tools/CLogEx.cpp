#include "CLogEx.h"

#include "LogFileHelper.h"

#include <cstdarg>

CLogEx::CLogEx() : m_iniPath(LogFileHelper::IniPath()), m_pathSet(false)
{
    InitializeCriticalSection(&m_lock);
}

CLogEx::~CLogEx()
{
    DeleteCriticalSection(&m_lock);
}

void CLogEx::SetLogFile(const char* path)
{
    EnterCriticalSection(&m_lock);
    m_logPath = path != nullptr ? path : "";
    m_pathSet = true;
    LeaveCriticalSection(&m_lock);
}

int CLogEx::WriteLog(int level, const char* format, ...)
{
    if (LogFileHelper::ReadLogLevel(m_iniPath) < level)
        return level;

    EnterCriticalSection(&m_lock);
    if (!m_pathSet)
        LogFileHelper::ComputeLogPath(m_iniPath, "Ex.log", m_logPath);
    va_list args;
    va_start(args, format);
    LogFileHelper::WriteRecord(m_logPath, format, args);
    va_end(args);
    LeaveCriticalSection(&m_lock);
    return level;
}

void CLogEx::Release()
{
    delete this;
}
