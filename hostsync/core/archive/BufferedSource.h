// A file handle read through a small cache of blocks, for the archive reader's file functions.
// minizip asks for every header field on its own, a byte or a few at a time, and moves back and
// forth between the central directory and the items' local headers: without a cache each of those
// asks is a position query, a seek and a read of the system. Here small reads and seeks within the
// cached blocks stay in memory; a read of a block's size or more goes to the file directly.
//
// The cache never looks at the file again for bytes it holds: it is for a file nobody writes while
// it is read (the reader opens its files sharing reading only).
#pragma once

#include <windows.h>

#include <vector>

class BufferedSource {
public:
    static constexpr DWORD kDefaultBlockSize = 32768;

    explicit BufferedSource(DWORD blockSize = kDefaultBlockSize);

    // Reads `file` from now on, from `position` on (an offset in the file); nothing is cached.
    // The handle stays the caller's.
    void Attach(HANDLE file, LONGLONG position);

    // The position in the file, as SetFilePointerEx with FILE_CURRENT gives it.
    LONGLONG Position() const { return m_position; }

    // Moves the position as SetFilePointerEx does with FILE_BEGIN or FILE_CURRENT (any other
    // method is refused): a position past the file's end is taken, a negative one refused.
    bool Seek(LONGLONG distance, DWORD method);

    // Reads at the position as ReadFile does: up to `size` bytes, fewer at the file's end (none at
    // or past it), and moves the position on by what was read. False when the system read failed
    // before any byte was read (the last error is the system's).
    bool Read(void* buffer, DWORD size, DWORD* got);

private:
    struct Block {
        LONGLONG start = -1;   // file offset of the block's first byte; -1 empty
        DWORD length = 0;      // bytes held (less than the block size at the file's end)
        unsigned lastUse = 0;
        std::vector<unsigned char> data;
    };

    // The block holding the byte at `offset`, or null.
    Block* Find(LONGLONG offset);
    // Fills the least recently used block with the block of the file that holds `offset`.
    Block* Load(LONGLONG offset);
    // `size` bytes of the file at `offset` straight into `out` (fewer at the end).
    bool ReadFileAt(LONGLONG offset, void* out, DWORD size, DWORD* got) const;

    HANDLE m_file = INVALID_HANDLE_VALUE;
    LONGLONG m_position = 0;
    DWORD m_blockSize;
    // Two blocks: one for the central directory and one for the item being looked at or read.
    Block m_blocks[2];
    unsigned m_uses = 0;
};
