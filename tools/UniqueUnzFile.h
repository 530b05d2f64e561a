// The owner of a minizip archive opened for reading (unzOpen): closed with unzClose. Kept apart
// from UniqueHandle.h so that only code that links minizip includes its header.
#pragma once

#include <unzip.h>

#include "tools/UniqueHandle.h"

namespace UniqueHandleTraits {

struct Unzip : NullEmpty<unzFile> {
    static void Close(Type value) noexcept { unzClose(value); }
};

} // namespace UniqueHandleTraits

typedef UniqueHandle<UniqueHandleTraits::Unzip> UniqueUnzFile;
