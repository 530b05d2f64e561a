// Memory this test program frees is overwritten with 0xDD before it goes. While a watch is on,
// freed blocks are not given back at all but kept, so that a write into one after its release (an
// I/O that completes into a buffer already freed) can be seen: the block no longer holds only
// 0xDD bytes.
#include "tests/support/FreedMemoryWatch.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct Kept {
    void* memory;
    size_t size;
};

constexpr size_t kMaxKept = 1 << 16;
Kept g_kept[kMaxKept];
std::atomic<size_t> g_keptCount{0};
std::atomic<bool> g_watching{false};

void FillAndFree(void* memory)
{
    if (memory == nullptr)
        return;
    const size_t size = _msize(memory); // the runtime's operator new takes its blocks from malloc
    std::memset(memory, 0xDD, size);
    if (g_watching.load()) {
        const size_t slot = g_keptCount.fetch_add(1);
        if (slot < kMaxKept) {
            g_kept[slot] = {memory, size};
            return;
        }
    }
    std::free(memory);
}

} // namespace

void FreedMemoryWatch::Start()
{
    g_keptCount = 0;
    g_watching = true;
}

size_t FreedMemoryWatch::BlocksWrittenAfterRelease()
{
    size_t written = 0;
    const size_t count = g_keptCount.load() < kMaxKept ? g_keptCount.load() : kMaxKept;
    for (size_t i = 0; i < count; ++i) {
        const auto* bytes = static_cast<const unsigned char*>(g_kept[i].memory);
        for (size_t at = 0; at < g_kept[i].size; ++at) {
            if (bytes[at] != 0xDD) {
                ++written;
                break;
            }
        }
    }
    return written;
}

void FreedMemoryWatch::Stop()
{
    // The kept blocks stay kept: an I/O may still be writing into one.
    g_watching = false;
}

void operator delete(void* memory) noexcept { FillAndFree(memory); }
void operator delete[](void* memory) noexcept { FillAndFree(memory); }
void operator delete(void* memory, std::size_t) noexcept { FillAndFree(memory); }
void operator delete[](void* memory, std::size_t) noexcept { FillAndFree(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { FillAndFree(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { FillAndFree(memory); }
