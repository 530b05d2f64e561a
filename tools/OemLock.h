// The OEM lock: the session-local named mutex "Local\OemLockMutexABcdef" that serialises uses of
// the MBIM channel between the threads of the service and the processes of one session.
//
// The process keeps one handle to it, made on first need and kept until the process ends, so no
// caller can be left with a closed handle. Wait and Release do nothing when the mutex could not be
// made. Ownership is recursive for the owning thread: every successful Wait needs one Release.
#pragma once

// Creates or opens the mutex (not initially owned) once per process.
void CreateOemLockMutex();

// Waits for the mutex without time limit (creating the handle first when needed). True when the
// calling thread now owns it (also after an abandoned owner); false when there is no mutex.
bool WaitOemLockMutex();

// Releases one ownership of the calling thread.
void ReleaseOemLockMutex();

// Kept for the channel's destructor: the shared handle stays open for the life of the process.
void CloseOemLockMutex();

// The OEM lock for the life of a scope: waited for when made, given back when gone. A caller that
// must send several commands with nothing of another user between them (a profile select and
// the commands that depend on it) holds one of these around all of them; the channel's own wait
// and release inside each command then only count the calling thread's ownership up and down.
class OemLockHold {
public:
    OemLockHold() : m_held(WaitOemLockMutex()) {}
    ~OemLockHold()
    {
        if (m_held)
            ReleaseOemLockMutex();
    }
    OemLockHold(const OemLockHold&) = delete;
    OemLockHold& operator=(const OemLockHold&) = delete;

private:
    bool m_held;
};
