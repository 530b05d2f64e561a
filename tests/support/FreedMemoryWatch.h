// Sees writes into memory after its release (FreedMemoryWatch.cpp replaces operator delete).
#pragma once

#include <cstddef>

namespace FreedMemoryWatch {

// From now on freed blocks are filled with 0xDD and kept instead of given back.
void Start();
// How many kept blocks hold anything but 0xDD: each was written after its release.
size_t BlocksWrittenAfterRelease();
// Freed blocks are given back again; those kept so far stay kept.
void Stop();

} // namespace FreedMemoryWatch
