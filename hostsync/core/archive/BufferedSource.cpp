/*
 * Serves reads of a file handle from two cached blocks aligned to the block size. The position is
 * kept here, not in the handle: Seek changes only that number, and the handle moves only when a
 * block is loaded or a large read goes to the file. Read copies from a block holding the position
 * and loads the least recently used block when none does.
 */
#include "hostsync/core/archive/BufferedSource.h"

#include <algorithm>
#include <cstring>

// A block size of 0 takes the default, which keeps Load's modulo from dividing by zero.
BufferedSource::BufferedSource(DWORD blockSize) : m_blockSize(blockSize > 0 ? blockSize : kDefaultBlockSize) {}

void BufferedSource::Attach(HANDLE file, LONGLONG position)
{
    m_file = file;
    m_position = position;
    for (Block& block : m_blocks) {
        block.start = -1;
        block.length = 0;
        block.lastUse = 0;
    }
    m_uses = 0;
}

bool BufferedSource::Seek(LONGLONG distance, DWORD method)
{
    LONGLONG target;
    if (method == FILE_BEGIN)
        target = distance;
    else if (method == FILE_CURRENT)
        target = m_position + distance;
    else
        return false;
    if (target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    m_position = target;
    return true;
}

bool BufferedSource::Read(void* buffer, DWORD size, DWORD* got)
{
    *got = 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    while (*got < size) {
        const DWORD left = size - *got;
        Block* block = Find(m_position);
        if (block == nullptr && left >= m_blockSize) {
            // A large read gains nothing from the cache.
            DWORD n = 0;
            if (!ReadFileAt(m_position, out + *got, left, &n))
                return *got > 0;
            *got += n;
            m_position += n;
            // The direct read is taken whole, so the loop ends even when it came short at the
            // file's end.
            break;
        }
        if (block == nullptr) {
            block = Load(m_position);
            if (block == nullptr)
                return *got > 0;
            if (block->length == 0 || m_position >= block->start + block->length)
                break;   // at or past the file's end
        }
        const DWORD offset = static_cast<DWORD>(m_position - block->start);
        // With 32768-byte blocks and position 40000, the block starts at 32768, offset is 7232,
        // and at most 25536 bytes are copied.
        const DWORD n = std::min(left, block->length - offset);
        memcpy(out + *got, block->data.data() + offset, n);
        *got += n;
        m_position += n;
    }
    return true;
}

BufferedSource::Block* BufferedSource::Find(LONGLONG offset)
{
    for (Block& block : m_blocks) {
        if (block.start >= 0 && offset >= block.start && offset < block.start + block.length) {
            block.lastUse = ++m_uses;
            return &block;
        }
    }
    return nullptr;
}

BufferedSource::Block* BufferedSource::Load(LONGLONG offset)
{
    Block* block = &m_blocks[0];
    for (Block& candidate : m_blocks) {
        // Ties keep the first block, so an empty cache (both lastUse 0) fills block 0 first.
        if (candidate.lastUse < block->lastUse)
            block = &candidate;
    }
    if (block->data.size() != m_blockSize)
        block->data.resize(m_blockSize);
    const LONGLONG start = offset - offset % m_blockSize;
    DWORD n = 0;
    // Marked empty before the read, so a failed read leaves no stale range for Find to match.
    block->start = -1;
    block->length = 0;
    if (!ReadFileAt(start, block->data.data(), m_blockSize, &n))
        return nullptr;
    block->start = start;
    block->length = n;
    block->lastUse = ++m_uses;
    return block;
}

bool BufferedSource::ReadFileAt(LONGLONG offset, void* out, DWORD size, DWORD* got) const
{
    *got = 0;
    LARGE_INTEGER move{};
    move.QuadPart = offset;
    if (!SetFilePointerEx(m_file, move, nullptr, FILE_BEGIN))
        return false;
    unsigned char* bytes = static_cast<unsigned char*>(out);
    while (*got < size) {
        DWORD n = 0;
        if (!ReadFile(m_file, bytes + *got, size - *got, &n, nullptr))
            return *got > 0;
        if (n == 0)
            break;   // the file's end
        *got += n;
    }
    return true;
}
