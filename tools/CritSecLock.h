// Holds a critical section for the life of a scope.
#pragma once

#include <windows.h>

class CritSecLock {
public:
    explicit CritSecLock(CRITICAL_SECTION* lock) : m_lock(lock) { EnterCriticalSection(m_lock); }
    ~CritSecLock() { LeaveCriticalSection(m_lock); }
    CritSecLock(const CritSecLock&) = delete;
    CritSecLock& operator=(const CritSecLock&) = delete;

private:
    CRITICAL_SECTION* m_lock;
};
