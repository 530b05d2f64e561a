// Overlapped I/O on a port whose driver may be slow to end an I/O, or may never end it: each I/O
// in a block of its own (descriptor, event, buffer), waited for within a bound, cancelled and
// collected when it outlives its wait, and kept for good when even its cancel does not end it.
// The serial AT channel and the serial port device share these steps; each reports a kept block
// in its own way.
#pragma once

#include "tools/UniqueHandle.h"

#include <windows.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace OverlappedIo {

// Longest wait for a cancelled I/O to end.
constexpr DWORD kCancelWaitMs = 5000;

// One overlapped I/O: its descriptor, its event and its buffer, in one block. The system writes
// into the descriptor and (for a read) the buffer until the I/O has ended: a block whose I/O could
// not be ended is never freed.
struct IoBlock {
    OVERLAPPED overlapped = {};
    UniqueKernelHandle event;
    std::vector<char> buffer;
    IoBlock(BOOL manualReset, size_t size)
        : event(CreateEventA(nullptr, manualReset, FALSE, nullptr)), buffer(size, '\0')
    {
        overlapped.hEvent = event.get();
    }
    // What a wait for the I/O waits on: its event, or the port itself when it has none.
    HANDLE WaitHandle(HANDLE port) const { return event ? event.get() : port; }
};
using IoBlockPtr = std::unique_ptr<IoBlock>;

// Told that a cancelled I/O did not end within its bounded wait, so that its block is kept.
using KeptReport = void (*)();

// GetOverlappedResult of an I/O that has ended. Wine ends a read that timed out with
// ERROR_TIMEOUT where Windows reports success with the bytes read so far; both count as a
// finished I/O here.
bool FinishOverlapped(HANDLE port, OVERLAPPED* overlapped, DWORD* transferred);

// Cancels a pending I/O and waits up to kCancelWaitMs for it to end. When it has not ended, the
// block is released from `io` and kept for good (the system may still write into it), `reportKept`
// is called and false returned.
bool CancelAndCollect(HANDLE port, IoBlockPtr& io, KeptReport reportKept);

// Waits up to `limitMs` for a pending I/O and collects its count. An I/O that has not ended by
// then, or whose wait failed, is cancelled and collected (see CancelAndCollect) and counts as
// failed, with `*transferred` 0. `waitResult` (may be null) receives the wait's result. `error`
// (may be null) receives, for a failed I/O, the failing call's error code: GetOverlappedResult's
// for an I/O that ended in failure, ERROR_TIMEOUT for one that did not end within `limitMs`, the
// wait's own for a wait that failed; ERROR_SUCCESS otherwise.
bool AwaitOverlapped(HANDLE port, IoBlockPtr& io, DWORD limitMs, DWORD* transferred,
                     DWORD* waitResult, KeptReport reportKept, DWORD* error = nullptr);

} // namespace OverlappedIo
