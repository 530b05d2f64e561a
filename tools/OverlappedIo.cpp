// The shared steps of an overlapped I/O that may outlive its wait.
#include "tools/OverlappedIo.h"

bool OverlappedIo::FinishOverlapped(HANDLE port, OVERLAPPED* overlapped, DWORD* transferred)
{
    // The I/O has already signalled, so FALSE asks for its result without waiting.
    if (GetOverlappedResult(port, overlapped, transferred, FALSE))
        return true;
    return GetLastError() == ERROR_TIMEOUT;
}

bool OverlappedIo::CancelAndCollect(HANDLE port, IoBlockPtr& io, KeptReport reportKept)
{
    CancelIoEx(port, &io->overlapped);
    // Once the cancelled I/O has ended, the system no longer writes into the block, and the
    // caller's owner may free it.
    if (WaitForSingleObject(io->WaitHandle(port), kCancelWaitMs) == WAIT_OBJECT_0) {
        DWORD ignored = 0;
        GetOverlappedResult(port, &io->overlapped, &ignored, FALSE);
        return true;
    }
    // The system may still write into the block: it is never freed.
    io.release();
    if (reportKept != nullptr)
        reportKept();
    return false;
}

bool OverlappedIo::AwaitOverlapped(HANDLE port, IoBlockPtr& io, DWORD limitMs, DWORD* transferred,
                                   DWORD* waitResult, KeptReport reportKept, DWORD* error)
{
    const DWORD wait = WaitForSingleObject(io->WaitHandle(port), limitMs);
    if (waitResult != nullptr)
        *waitResult = wait;
    if (wait == WAIT_OBJECT_0) {
        // After a signalled wait, success or failure comes from FinishOverlapped, which also
        // counts Wine's ERROR_TIMEOUT as finished.
        const bool finished = FinishOverlapped(port, &io->overlapped, transferred);
        if (error != nullptr)
            *error = finished ? ERROR_SUCCESS : GetLastError();
        return finished;
    }

    // Taken before CancelAndCollect, whose calls may overwrite the thread's last-error code.
    const DWORD waitError = wait == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
    CancelAndCollect(port, io, reportKept);
    *transferred = 0;
    if (error != nullptr)
        *error = waitError;
    return false;
}
