// Sees one object deleted, and any write into its memory afterwards. DeleteWatch.cpp replaces
// operator delete for its test program: the watched block is filled with 0xDD and kept instead of
// given back; every other block is freed as usual.
#pragma once

#include <windows.h>

namespace DeleteWatch {

// Watches the block at `object` (as the factory gave it) from now on.
void Watch(const void* object);
// Waits until the watched block is deleted; the limit only keeps a fault from hanging the run.
bool WaitDeleted(DWORD limit = 60000);
// Whether the deleted block holds anything but 0xDD: something wrote into it after its delete.
bool WrittenAfterDelete();

} // namespace DeleteWatch
