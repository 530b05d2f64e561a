/*
 * Keeps one process-wide handle to a named mutex. A function-local static creates it on first
 * need, so Create, Wait and Release all share that handle.
 */
#include "tools/OemLock.h"

#include <windows.h>

namespace {

const char kOemLockName[] = "Local\\OemLockMutexABcdef";

// Made once, thread-safe (static initialisation), never closed before the process ends.
HANDLE OemLockHandle()
{
    static const HANDLE handle = CreateMutexA(nullptr, FALSE, kOemLockName);
    return handle;
}

} // namespace

void CreateOemLockMutex()
{
    OemLockHandle();
}

bool WaitOemLockMutex()
{
    HANDLE handle = OemLockHandle();
    if (handle == nullptr)
        return false;
    DWORD wait = WaitForSingleObject(handle, INFINITE);
    // An abandoned wait still makes the calling thread the owner, so it counts as success and
    // needs one Release.
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

void ReleaseOemLockMutex()
{
    HANDLE handle = OemLockHandle();
    if (handle != nullptr)
        ReleaseMutex(handle);
}

void CloseOemLockMutex()
{
}
