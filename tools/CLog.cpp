/*
 * Implements the process-wide logger. Construction computes the ini path once, SetLogFile stores
 * the log path under the object's lock, and WriteLog hands both paths, the lock and the ".log"
 * suffix to the shared levelled writer, with no path-set flag.
 */
#include "tools/CLog.h"

#include "tools/CritSecLock.h"
#include "tools/LogFileHelper.h"

#include <cstdarg>
#include <new>

CLog::CLog() : m_iniPath(LogFileHelper::IniPath()), m_refCount(1)
{
    InitializeCriticalSection(&m_lock);
}

CLog::~CLog()
{
    DeleteCriticalSection(&m_lock);
}

CLog* CLog::GetInstance()
{
    // Made once, also when the first callers race; the instance holds two references of its own.
    static CLog* const instance = [] {
        CLog* log = new (std::nothrow) CLog();
        if (log != nullptr)
            log->AddRef();
        return log;
    }();
    if (instance != nullptr)
        instance->AddRef();
    return instance;
}

void CLog::SetLogFile(const char* path)
{
    CritSecLock hold(&m_lock);
    // A null path is stored as an empty string, so the writer always gets a valid std::string.
    m_logPath = path != nullptr ? path : "";
}

int CLog::WriteLog(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = LogFileHelper::WriteLevelled(m_lock, m_iniPath, m_logPath, ".log", nullptr,
                                              level, format, args);
    va_end(args);
    return result;
}

void CLog::Release()
{
    // Deletion needs the count to reach zero. After the first GetInstance the count is 3, and the
    // caller's Release brings it to 2, so callers' releases alone never delete it.
    if (InterlockedDecrement(&m_refCount) == 0)
        delete this;
}

int CLog::AddRef()
{
    return static_cast<int>(InterlockedIncrement(&m_refCount));
}
