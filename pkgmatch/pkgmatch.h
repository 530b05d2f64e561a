// pkgmatch.dll: driver-set tables for the driver-package installer.
//
// The records below are read by the installer as they stand: field order, sizes and offsets are
// fixed (x64 layout, 8-byte pointers). Everything the exports hand out is constant and lives as
// long as the library is loaded; callers neither change nor free it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One driver file of one architecture (16 bytes). fileName may point to an empty text.
typedef struct DriverFile {
    const char* fileName;
    uint64_t reserved;
} DriverFile;

// One driver of a set (24 bytes). A list ends with an entry whose bytes are all zero.
typedef struct DriverTrait {
    const char* infPath;
    uint32_t param1;
    uint32_t param2;
    const DriverFile* file;
} DriverTrait;

// One row of the key table (16 bytes): "<set>_<architecture word>" and the set's list.
typedef struct DriverTraitsKey {
    const char* key;
    const DriverTrait* list;
} DriverTraitsKey;

// Ordinal 1: the hardware IDs to detect, a null-terminated array of texts.
const char** GetDetectDeviceIds(void);
// Ordinal 2: the driver list of setName on the running processor architecture, or null.
const DriverTrait* GetDriverTraits(const char* setName);

typedef const char** (*PFN_GetDetectDeviceIds)(void);
typedef const DriverTrait* (*PFN_GetDriverTraits)(const char* setName);

#ifdef __cplusplus
}

#include <cstddef>
static_assert(sizeof(void*) == 8, "the records are laid out for 64-bit code");
static_assert(sizeof(DriverFile) == 16, "DriverFile is 16 bytes");
static_assert(offsetof(DriverFile, fileName) == 0 && offsetof(DriverFile, reserved) == 8,
              "DriverFile layout");
static_assert(sizeof(DriverTrait) == 24, "DriverTrait is 24 bytes");
static_assert(offsetof(DriverTrait, infPath) == 0 && offsetof(DriverTrait, param1) == 8 &&
                  offsetof(DriverTrait, param2) == 12 && offsetof(DriverTrait, file) == 16,
              "DriverTrait layout");
static_assert(sizeof(DriverTraitsKey) == 16, "DriverTraitsKey is 16 bytes");
static_assert(offsetof(DriverTraitsKey, key) == 0 && offsetof(DriverTraitsKey, list) == 8,
              "DriverTraitsKey layout");
#endif
