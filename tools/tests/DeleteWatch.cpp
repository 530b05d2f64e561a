/*
 * Replaces every global operator delete of the test program so that one chosen block is kept
 * instead of freed. Its bytes are set to 0xDD, its size is recorded and an event is set. Watch
 * picks the block, WaitDeleted waits for the event, and WrittenAfterDelete scans the kept bytes
 * for any change.
 */
#include "tools/tests/DeleteWatch.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<const void*> g_watched{nullptr};
std::atomic<size_t> g_keptSize{0};
// Manual-reset, so a wait after the delete still sees it. It is made during static initialisation,
// before any test deletes anything.
HANDLE g_deleted = CreateEventA(nullptr, TRUE, FALSE, nullptr);

void FreeUnlessWatched(void* memory)
{
    if (memory == nullptr)
        return;
    if (memory != g_watched.load()) {
        std::free(memory);
        return;
    }
    // The runtime's operator new takes its blocks from malloc.
    const size_t size = _msize(memory);
    std::memset(memory, 0xDD, size);
    g_keptSize = size;
    SetEvent(g_deleted);
}

} // namespace

void DeleteWatch::Watch(const void* object)
{
    ResetEvent(g_deleted);
    g_keptSize = 0;
    // Stored last, so a delete of this block finds the event already reset and the size cleared.
    g_watched = object;
}

bool DeleteWatch::WaitDeleted(DWORD limit)
{
    return WaitForSingleObject(g_deleted, limit) == WAIT_OBJECT_0;
}

bool DeleteWatch::WrittenAfterDelete()
{
    const auto* bytes = static_cast<const unsigned char*>(g_watched.load());
    const size_t size = g_keptSize.load();
    for (size_t at = 0; at < size; ++at) {
        if (bytes[at] != 0xDD)
            return true;
    }
    return false;
}

void operator delete(void* memory) noexcept { FreeUnlessWatched(memory); }
void operator delete[](void* memory) noexcept { FreeUnlessWatched(memory); }
void operator delete(void* memory, std::size_t) noexcept { FreeUnlessWatched(memory); }
void operator delete[](void* memory, std::size_t) noexcept { FreeUnlessWatched(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { FreeUnlessWatched(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { FreeUnlessWatched(memory); }
