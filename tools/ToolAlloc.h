// Construction on zero-filled memory: every member the constructor leaves alone starts at zero.
#pragma once

#include <cstring>
#include <new>

template <typename T, typename... Args>
T* NewZeroFilled(Args... args)
{
    void* memory = ::operator new(sizeof(T), std::nothrow);
    if (memory == nullptr)
        return nullptr;
    std::memset(memory, 0, sizeof(T));
    return new (memory) T(args...);
}
