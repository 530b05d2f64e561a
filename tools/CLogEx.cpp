/*
 * Implements a logger with one owner. SetLogFile stores the path and marks it as set; WriteLog
 * passes that flag and the "Ex.log" suffix to the shared levelled writer.
 */
#include "tools/CLogEx.h"

#include "tools/CritSecLock.h"
#include "tools/LogFileHelper.h"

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
    CritSecLock hold(&m_lock);
    m_logPath = path != nullptr ? path : "";
    m_pathSet = true;
}

int CLogEx::WriteLog(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = LogFileHelper::WriteLevelled(m_lock, m_iniPath, m_logPath, "Ex.log", &m_pathSet,
                                              level, format, args);
    va_end(args);
    return result;
}

void CLogEx::Release()
{
    // There is no reference count, so one Release ends the object.
    delete this;
}
