// Memory this test program frees is overwritten before it goes back to the heap. Code that goes on
// using an object after its last release then reads 0xDD bytes instead of the values that happened
// to stay behind (a lock that never comes free, a pointer that faults), so such a fault shows in
// the test rather than passing unseen.
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

void FillAndFree(void* memory)
{
    if (memory == nullptr)
        return;
    std::memset(memory, 0xDD, _msize(memory)); // the runtime's operator new takes its blocks from malloc
    std::free(memory);
}

} // namespace

void operator delete(void* memory) noexcept { FillAndFree(memory); }
void operator delete[](void* memory) noexcept { FillAndFree(memory); }
void operator delete(void* memory, std::size_t) noexcept { FillAndFree(memory); }
void operator delete[](void* memory, std::size_t) noexcept { FillAndFree(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { FillAndFree(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { FillAndFree(memory); }
