// The service's ZIP writer: create an archive in a file, in an open file handle or in memory, add
// items from a file, an open handle, a memory block or as empty folder entries, deflate or store
// them, optionally under the traditional PKWARE encryption, and finish with the central directory.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hostsync/core/archive/ArchiveHandle.h"
#include "tools/UniqueHandle.h"

class CArchiveWriter {
public:
    explicit CArchiveWriter(const char* password);
    ~CArchiveWriter();
    CArchiveWriter(const CArchiveWriter&) = delete;
    CArchiveWriter& operator=(const CArchiveWriter&) = delete;

    unsigned CreateOnFile(const char* path);
    unsigned CreateOnHandle(HANDLE output);
    unsigned CreateInMemory(void* buffer, unsigned size);

    unsigned AddFile(const char* name, const char* path);
    // expectedSize is used only for a source that cannot seek (0: unknown).
    unsigned AddHandle(const char* name, HANDLE source, unsigned expectedSize);
    unsigned AddMemory(const char* name, const void* data, unsigned size);
    unsigned AddFolder(const char* name);

    // Finishes the archive (once); gives the memory block and the archive's length.
    unsigned GetMemory(void** buffer, unsigned* length);
    // Finishes the archive if needed and releases the output.
    unsigned Close();

    // The external attributes of a source with these Windows attributes; a file is a program
    // when its data start with one of the executable header signatures.
    static uint32_t FileAttributesToExternal(DWORD attributes, bool program);

private:
    struct Entry {
        uint16_t versionMade = 0x0B17;
        uint16_t versionNeeded = 20;
        uint16_t flags = 0;
        uint16_t method = 0;
        uint32_t dosDateTime = 0;   // date in the high 16 bits
        uint32_t crc = 0;
        uint32_t compressedSize = 0;
        uint32_t uncompressedSize = 0;
        uint32_t externalAttributes = 0;
        uint32_t localOffset = 0;
        std::string name;
        unsigned char localExtra[17] = {};
        unsigned char centralExtra[9] = {};
    };

    enum class SourceKind { File, Handle, Memory, Folder };
    struct Source {
        SourceKind kind = SourceKind::Folder;
        HANDLE file = INVALID_HANDLE_VALUE;   // the handle read
        UniqueFileHandle ownedFile;           // the same handle when the writer opened it
        const unsigned char* data = nullptr;
        size_t size = 0;
        size_t position = 0;
        bool seekable = false;
        int64_t expectedSize = 0;   // -1 when it cannot be told in advance
        uint32_t attributes = 0;
        uint32_t modifyTime = 0, accessTime = 0, createTime = 0;   // Unix seconds
        uint32_t dosDateTime = 0;
        uint64_t bytesRead = 0;
        uint32_t crc = 0;
    };

    unsigned AddItem(const char* name, SourceKind kind, const char* path, HANDLE handle,
                     const void* data, unsigned size);
    // The steps of AddItem, in its order.
    // ARC_OK when an item may be added under this name; the entry gets its stored name and method.
    unsigned CheckNewItem(const char* name, SourceKind kind, Entry* entry) const;
    // The entry's header fields from the open source; returns the compressed size the first
    // local header announces.
    uint32_t DescribeItem(Entry& entry, bool encrypted);
    // The encryption header and the item's data after the local header; the key state is cleared.
    unsigned WriteItemData(Entry& entry, SourceKind kind, bool encrypted);
    // The data descriptor, or the local header rewritten in place with the final sizes.
    unsigned CompleteLocalHeader(Entry& entry, uint64_t localPosition, uint32_t announced, bool encrypted);
    // Checks the name and gives its stored form; false when it cannot be stored.
    static bool StoredName(const char* name, bool folder, std::string* stored);
    unsigned OpenSource(SourceKind kind, const char* path, HANDLE handle, const void* data,
                        unsigned size, unsigned expectedSize);
    void CloseSource();
    // Reads up to size source bytes; the CRC-32 and count follow. -1 on a read failure.
    long ReadSource(unsigned char* buffer, unsigned size);

    // Every byte of the archive goes through Write; it returns the count written.
    unsigned Write(const void* data, unsigned count);
    bool WriteAll(const void* data, unsigned count) { return Write(data, count) == count; }
    bool Seek(uint64_t position);   // relative to the archive's start

    bool WriteLocalHeader(const Entry& entry);
    bool WriteDataDescriptor(const Entry& entry);
    bool WriteCentralHeader(const Entry& entry);
    unsigned StoreData(Entry& entry);
    unsigned DeflateData(Entry& entry);
    unsigned Finish();

    void InitKeys();
    void UpdateKeys(unsigned char c);
    unsigned char KeyStreamByte() const;

    std::string m_password;
    bool m_hasPassword = false;

    // Output: a file handle or a memory block.
    HANDLE m_output = INVALID_HANDLE_VALUE;   // the handle written
    UniqueFileHandle m_ownedOutput;           // the same handle when the writer created the file
    unsigned char* m_memory = nullptr;
    size_t m_memoryPosition = 0;
    size_t m_memoryCapacity = 0;
    UniqueKernelHandle m_mapping;   // page-file mapping the writer made for its memory block
    bool m_hasOutput = false;

    uint64_t m_start = 0;        // the archive's start in the output handle
    uint64_t m_written = 0;      // bytes written since the start
    bool m_canSeek = false;
    unsigned m_pending = ARC_OK; // output error that refuses every further addition
    bool m_finished = false;
    unsigned m_finishResult = ARC_OK;   // what finishing gave, for a later GetArchiveMemory

    // Traditional encryption.
    uint32_t m_keys[3] = {};
    bool m_encryptNow = false;
    std::vector<unsigned char> m_scratch;

    std::vector<Entry> m_entries;
    Source m_source;
    uint32_t m_compressedSize = 0;

    std::vector<unsigned char> m_buffer;     // transfer buffer
    std::vector<unsigned char> m_outBuffer;  // compressor output
    void* m_deflate = nullptr;               // the compressor's z_stream, made at the first deflated item
};

ArchiveHandle* CreateArchiveFile(const char* path, const char* password);
ArchiveHandle* CreateArchiveHandle(HANDLE output, const char* password);
ArchiveHandle* CreateArchiveMemory(void* buffer, unsigned size, const char* password);
unsigned AddFileToArchive(ArchiveHandle* handle, const char* name, const char* path);
unsigned AddHandleToArchive(ArchiveHandle* handle, const char* name, HANDLE source);
unsigned AddHandleToArchiveSized(ArchiveHandle* handle, const char* name, HANDLE source, unsigned size);
unsigned AddMemoryToArchive(ArchiveHandle* handle, const char* name, const void* data, unsigned size);
unsigned AddFolderToArchive(ArchiveHandle* handle, const char* name);
unsigned GetArchiveMemory(ArchiveHandle* handle, void** buffer, unsigned* length);
unsigned CloseArchiveWriter(ArchiveHandle* handle);
// Code 1 asks for the text of the last result. Returns the full text's length.
unsigned GetWriterResultText(unsigned code, char* buffer, unsigned size);
bool IsArchiveWriter(ArchiveHandle* handle);
