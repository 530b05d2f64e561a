/*
 * Builds ZIP archives into a new file, an existing handle or a memory block, and adds files,
 * handles, memory blocks and folders one at a time. Each item passes through CheckNewItem,
 * OpenSource, DescribeItem, WriteLocalHeader, WriteItemData and CompleteLocalHeader. WriteItemData
 * stores or raw-deflates the data, and traditional encryption is applied inside Write.
 * CompleteLocalHeader then either rewrites the header in place or appends a data descriptor, and
 * each completed entry is kept in m_entries. Finish writes the central directory and end record,
 * after which no item is accepted. All output goes through Write, which advances m_written, the
 * archive-relative position behind every stored offset, and records failures in m_pending, which
 * makes later items be refused.
 */
#include "hostsync/core/archive/CArchiveWriter.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "hostsync/core/archive/ArchiveCommon.h"
#include "hostsync/core/common/SystemLibrary.h"

namespace {

// Last result of the front operations, shared by every writer in the process; GetWriterResultText
// reads it when given code 1.
unsigned g_writerLastResult = ARC_OK;

// Records the code as the last writer result and hands it back, so a front operation can return
// through it.
unsigned SetLast(unsigned code)
{
    return RecordArchiveResult(g_writerLastResult, code);
}

// Size of each read block and of the compressor's output block.
constexpr unsigned kBufferSize = 16384;
constexpr size_t kMaxName = 259;
constexpr size_t kMaxEntries = 0xFFFF;       // the end record counts items in 16 bits
constexpr uint64_t kMax32 = 0xFFFFFFFFull;   // sizes and offsets are 32-bit: no ZIP64 records
// Bytes that precede an encrypted item's data: 11 random bytes and one check byte. They count
// toward the item's compressed size.
constexpr unsigned kEncryptionHeader = 12;
constexpr uint16_t kFlagEncrypted = 1;
constexpr uint16_t kFlagMaximum = 2;         // deflated at the maximum-compression setting
constexpr uint16_t kFlagDescriptor = 8;
constexpr uint32_t kUnixFile = 0x80000000;
constexpr uint32_t kUnixFolder = 0x40000000;
constexpr uint32_t kOwnerRead = 0x01000000;
constexpr uint32_t kOwnerWrite = 0x00800000;
constexpr uint32_t kOwnerExecute = 0x00400000;
// Equals kUnixFolder | kOwnerRead | kOwnerWrite | kOwnerExecute in the upper half, plus
// FILE_ATTRIBUTE_DIRECTORY (0x10) in the low byte.
constexpr uint32_t kFolderEntryAttributes = 0x41C00010;

// Appends the low 16 bits little-endian: 0x1234 gives 0x34, then 0x12.
void Put16(std::vector<unsigned char>& out, unsigned value)
{
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

void Put32(std::vector<unsigned char>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Writes in place, used to fill the time fields of the fixed-size extra blocks.
void Put32(unsigned char* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t FileTimeToUnix(const FILETIME& ft)
{
    // The two halves are joined into one 64-bit count of 100-ns ticks; the constant is subtracted
    // and the rest divided by 10,000,000 ticks per second.
    ULONGLONG value = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<uint32_t>((static_cast<LONGLONG>(value) - 116444736000000000LL) / 10000000LL);
}

uint32_t SystemTimeToDos(const SYSTEMTIME& st)
{
    // The format starts in 1980: an earlier time is written as its first day.
    if (st.wYear < 1980)
        return (1u << 5 | 1u) << 16;
    // Year offset from bit 9 up, month in bits 5 to 8, day in bits 0 to 4; month 12, for example,
    // contributes 12 << 5 = 384.
    uint32_t date = static_cast<uint32_t>((st.wYear - 1980) << 9 | st.wMonth << 5 | st.wDay);
    // Seconds are kept in two-second steps, so 59 seconds is stored as 29 and reads back as 58.
    uint32_t time = static_cast<uint32_t>(st.wHour << 11 | st.wMinute << 5 | st.wSecond / 2);
    return date << 16 | time;
}

uint32_t FileTimeToDos(const FILETIME& utc)
{
    // DOS times carry no zone, so the UTC time is shifted to local time first. If either
    // conversion fails, the same first-day value as for an early year is used.
    FILETIME local{};
    SYSTEMTIME st{};
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st))
        return (1u << 5 | 1u) << 16;
    return SystemTimeToDos(st);
}

// Source times of memory blocks, unseekable handles and folder entries.
void Now(uint32_t* unixSeconds, uint32_t* dos)
{
    // The Unix time comes from UTC and the DOS time from local time, the same split FileTimeToDos
    // makes for file times.
    FILETIME utc{};
    GetSystemTimeAsFileTime(&utc);
    *unixSeconds = FileTimeToUnix(utc);
    SYSTEMTIME local{};
    GetLocalTime(&local);
    *dos = SystemTimeToDos(local);
}

// Bytes of an encryption header, from the system's random number generator.
// Bound at run time from the system folder, as every library outside the known system ones.
bool RandomBytes(unsigned char* out, unsigned count)
{
    using GenRandomFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);
    // Resolved once, on first use. If the function cannot be found, the pointer stays null and
    // every encrypted item fails with ARC_E_WRITE.
    static const auto genRandom = GetSystemFunctionAs<GenRandomFn>("bcrypt.dll", "BCryptGenRandom");
    return genRandom != nullptr &&
           BCRYPT_SUCCESS(genRandom(nullptr, out, count, BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

// Only the last extension counts and case is ignored, so "Backup.ZIP" and "a.tar.GZ" are stored,
// while a name with no dot is deflated.
bool IsStoredExtension(const std::string& name)
{
    static const char* const kPacked[] = {".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot);
    for (const char* packed : kPacked) {
        if (_stricmp(extension.c_str(), packed) == 0)
            return true;
    }
    return false;
}

} // namespace

// A null or empty password leaves the writer unencrypted; m_hasPassword alone decides whether
// items are encrypted.
CArchiveWriter::CArchiveWriter(const char* password)
{
    if (password && *password) {
        m_password = password;
        m_hasPassword = true;
    }
}

// Releases the item source, the memory view and its mapping, and the owned output file. It then
// wipes the password and key state and ends the compressor stream if one was ever created.
CArchiveWriter::~CArchiveWriter()
{
    CloseSource();
    if (m_mapping) {
        // A view has no owner of its own: it is unmapped before its mapping closes.
        UnmapViewOfFile(m_memory);
        m_mapping.reset();
    }
    m_ownedOutput.reset();
    if (!m_password.empty())
        SecureZeroMemory(&m_password[0], m_password.size());
    SecureZeroMemory(m_keys, sizeof(m_keys));
    if (m_deflate) {
        deflateEnd(static_cast<z_stream*>(m_deflate));
        delete static_cast<z_stream*>(m_deflate);
    }
}

// Keeps the DOS attribute bits in the low byte and adds a Unix type and owner permissions in the
// upper half. Write permission is added unless the file is read-only, and execute only when the
// content looked like a program. A read-only plain file gives 0x01 | kUnixFile | kOwnerRead =
// 0x81000001.
uint32_t CArchiveWriter::FileAttributesToExternal(DWORD attributes, bool program)
{
    uint32_t external = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                      FILE_ATTRIBUTE_ARCHIVE);
    external |= (attributes & FILE_ATTRIBUTE_DIRECTORY) ? kUnixFolder : kUnixFile;
    external |= kOwnerRead;
    if (!(attributes & FILE_ATTRIBUTE_READONLY))
        external |= kOwnerWrite;
    if (program)
        external |= kOwnerExecute;
    return external;
}

// ---- output ----

unsigned CArchiveWriter::CreateOnFile(const char* path)
{
    // An output can be chosen only once, before anything is written or any error is recorded; a
    // second Create call returns ARC_E_NOTINIT.
    if (m_hasOutput || m_written || m_pending)
        return ARC_E_NOTINIT;
    if (!path || !*path)
        return ARC_E_ARGS;
    // CREATE_ALWAYS truncates an existing file, and no sharing is allowed while the writer holds
    // it; m_ownedOutput closes it.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ARC_E_OPENFILE;
    m_output = file;
    m_ownedOutput.reset(file);
    m_canSeek = true;
    m_start = 0;
    m_hasOutput = true;
    return ARC_OK;
}

unsigned CArchiveWriter::CreateOnHandle(HANDLE output)
{
    if (m_hasOutput || m_written || m_pending)
        return ARC_E_NOTINIT;
    if (output == nullptr || output == INVALID_HANDLE_VALUE)
        return ARC_E_ARGS;
    m_output = output;
    LARGE_INTEGER zero{}, position{};
    // A handle that cannot report its position is treated as a stream: headers cannot be
    // rewritten, so every item ends with a data descriptor.
    m_canSeek = SetFilePointerEx(output, zero, &position, FILE_CURRENT) != FALSE;
    // Stored offsets are m_start plus the archive-relative position, so an archive written after
    // existing data in the handle records positions within the whole file.
    m_start = m_canSeek ? static_cast<uint64_t>(position.QuadPart) : 0;
    m_hasOutput = true;
    return ARC_OK;
}

unsigned CArchiveWriter::CreateInMemory(void* buffer, unsigned size)
{
    if (m_hasOutput || m_written || m_pending)
        return ARC_E_NOTINIT;
    if (size == 0)
        return ARC_E_MEMSIZE;
    // A caller's block is used as given. Without one, a pagefile-backed mapping of the requested
    // size is created and owned by the writer.
    if (buffer) {
        m_memory = static_cast<unsigned char*>(buffer);
    } else {
        m_mapping.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, nullptr));
        if (!m_mapping)
            return ARC_E_NOMEMORY;
        m_memory = static_cast<unsigned char*>(MapViewOfFile(m_mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, size));
        if (!m_memory) {
            m_mapping.reset();
            return ARC_E_NOMEMORY;
        }
    }
    m_memoryCapacity = size;
    m_memoryPosition = 0;
    m_canSeek = true;
    m_start = 0;
    m_hasOutput = true;
    return ARC_OK;
}

unsigned CArchiveWriter::Write(const void* data, unsigned count)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Everything passing through Write while m_encryptNow is set is encrypted, including the
    // encryption header and the compressed data. The keys advance by each plain byte.
    if (m_encryptNow && count > 0) {
        // The scratch block grows to twice the request, so later writes of similar size reuse it.
        if (count > m_scratch.size())
            m_scratch.resize(static_cast<size_t>(count) * 2);
        for (unsigned i = 0; i < count; ++i) {
            unsigned char plain = bytes[i];
            m_scratch[i] = static_cast<unsigned char>(plain ^ KeyStreamByte());
            UpdateKeys(plain);
        }
        bytes = m_scratch.data();
    }
    if (m_memory) {
        // The block keeps one byte free: a write must end below its capacity.
        if (m_memoryPosition + count >= m_memoryCapacity) {
            // The failure stays in m_pending, where AddItem and CheckNewItem pick it up.
            m_pending = ARC_E_MEMSIZE;
            return 0;
        }
        memcpy(m_memory + m_memoryPosition, bytes, count);
        m_memoryPosition += count;
        // m_written counts every byte sent, including a rewritten header, which
        // CompleteLocalHeader takes back out.
        m_written += count;
        return count;
    }
    if (m_output != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        // A failed or short file write returns fewer bytes than asked, and callers detect this by
        // comparing counts.
        if (!WriteFile(m_output, bytes, count, &written, nullptr))
            written = 0;
        m_written += written;
        return written;
    }
    m_pending = ARC_E_NOTINIT;
    return 0;
}

// Takes an archive-relative position on the same scale as m_written.
bool CArchiveWriter::Seek(uint64_t position)
{
    if (!m_canSeek) {
        m_pending = ARC_E_SEEK;
        return false;
    }
    if (m_memory) {
        if (position >= m_memoryCapacity) {
            m_pending = ARC_E_MEMSIZE;
            return false;
        }
        m_memoryPosition = static_cast<size_t>(position);
        return true;
    }
    LARGE_INTEGER to{};
    // The handle's starting position is added back to reach the absolute file position.
    to.QuadPart = static_cast<LONGLONG>(m_start + position);
    if (!SetFilePointerEx(m_output, to, nullptr, FILE_BEGIN)) {
        m_pending = ARC_E_SEEK;
        return false;
    }
    return true;
}

// ---- traditional encryption ----

void CArchiveWriter::InitKeys()
{
    // Each item starts from the fixed initial keys of the traditional ZIP encryption, advanced by
    // every password byte, so the state before an item depends only on the password.
    m_keys[0] = 305419896u;
    m_keys[1] = 591751049u;
    m_keys[2] = 878082192u;
    for (unsigned char c : m_password)
        UpdateKeys(c);
}

void CArchiveWriter::UpdateKeys(unsigned char c)
{
    // Key 0 takes a CRC-32 step with the plain byte, key 1 adds key 0's low byte and does a
    // multiply-add, and key 2 takes a CRC-32 step with key 1's top byte; the table is zlib's.
    const z_crc_t* table = get_crc_table();
    m_keys[0] = static_cast<uint32_t>(table[(m_keys[0] ^ c) & 0xFF] ^ (m_keys[0] >> 8));
    m_keys[1] = m_keys[1] + (m_keys[0] & 0xFF);
    m_keys[1] = m_keys[1] * 134775813u + 1;
    m_keys[2] = static_cast<uint32_t>(table[(m_keys[2] ^ (m_keys[1] >> 24)) & 0xFF] ^ (m_keys[2] >> 8));
}

unsigned char CArchiveWriter::KeyStreamByte() const
{
    // Worked: with key 2's low 16 bits at 0, temp is 2 and temp ^ 1 is 3, so the product is 6 and
    // shifting right by 8 gives byte 0.
    unsigned temp = (m_keys[2] & 0xFFFF) | 2;
    return static_cast<unsigned char>((temp * (temp ^ 1)) >> 8);
}

// ---- sources ----

unsigned CArchiveWriter::OpenSource(SourceKind kind, const char* path, HANDLE handle, const void* data,
                                    unsigned size, unsigned expectedSize)
{
    // Replacing the whole source also releases any file an earlier item left owned, so nothing
    // carries over between items.
    m_source = Source{};
    m_source.kind = kind;
    switch (kind) {
    case SourceKind::File:
        if (!path || !*path)
            return ARC_E_ARGS;
        // Read sharing lets other readers keep the file open. The handle is owned by the source
        // and closed by CloseSource.
        handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return ARC_E_OPENFILE;
        m_source.ownedFile.reset(handle);
        [[fallthrough]];   // from here on a file is read as a handle
    case SourceKind::Handle: {
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
            return ARC_E_ARGS;
        m_source.file = handle;
        LARGE_INTEGER zero{}, position{};
        // A handle that can report its position is treated as a file: its size, times and
        // attributes come from the file itself.
        if (SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) {
            BY_HANDLE_FILE_INFORMATION info{};
            if (!GetFileInformationByHandle(handle, &info))
                return ARC_E_OPENFILE;
            // A program starts with one of the executable header signatures.
            bool program = false;
            unsigned char signature[2] = {};
            DWORD got = 0;
            // The probe reads from offset 0 and the pointer is then set back to offset 0, so the
            // item's data always starts at the file's beginning, wherever the caller's handle
            // pointed.
            if (SetFilePointerEx(handle, zero, nullptr, FILE_BEGIN) &&
                ReadFile(handle, signature, 2, &got, nullptr) && got == 2) {
                unsigned word = signature[0] | signature[1] << 8;
                program = word == 0x5A4D || word == 0x454E || word == 0x454C || word == 0x4550;
            }
            if (!SetFilePointerEx(handle, zero, nullptr, FILE_BEGIN))
                return ARC_E_OPENFILE;
            m_source.attributes = FileAttributesToExternal(info.dwFileAttributes, program);
            // This size, taken at open time, is what DescribeItem announces for a stored item.
            m_source.expectedSize = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) |
                                                         info.nFileSizeLow);
            m_source.modifyTime = FileTimeToUnix(info.ftLastWriteTime);
            m_source.accessTime = FileTimeToUnix(info.ftLastAccessTime);
            m_source.createTime = FileTimeToUnix(info.ftCreationTime);
            m_source.dosDateTime = FileTimeToDos(info.ftLastWriteTime);
            m_source.seekable = true;
        } else {
            m_source.attributes = kUnixFile;
            // A size of zero means unknown and becomes -1, which DescribeItem turns into an
            // all-ones placeholder.
            m_source.expectedSize = expectedSize ? static_cast<int64_t>(expectedSize) : -1;
            Now(&m_source.modifyTime, &m_source.dosDateTime);
            m_source.accessTime = m_source.createTime = m_source.modifyTime;
            m_source.seekable = false;
        }
        return ARC_OK;
    }
    case SourceKind::Memory:
        if (!data || size == 0)
            return ARC_E_ARGS;
        // The block is read in place during the add call, so it must stay valid until that call
        // returns.
        m_source.data = static_cast<const unsigned char*>(data);
        m_source.size = size;
        m_source.attributes = kUnixFile;
        m_source.expectedSize = size;
        Now(&m_source.modifyTime, &m_source.dosDateTime);
        m_source.accessTime = m_source.createTime = m_source.modifyTime;
        m_source.seekable = true;
        return ARC_OK;
    case SourceKind::Folder:
        // A folder entry has no data; its times are the current time.
        m_source.attributes = kFolderEntryAttributes;
        m_source.expectedSize = 0;
        Now(&m_source.modifyTime, &m_source.dosDateTime);
        m_source.accessTime = m_source.createTime = m_source.modifyTime;
        return ARC_OK;
    }
    return ARC_E_ARGS;
}

void CArchiveWriter::CloseSource()
{
    // Only the handle is released. crc and bytesRead stay, so AddItem can copy them into the entry
    // afterwards.
    m_source.ownedFile.reset();
    m_source.file = INVALID_HANDLE_VALUE;
}

long CArchiveWriter::ReadSource(unsigned char* buffer, unsigned size)
{
    unsigned got = 0;
    if (m_source.kind == SourceKind::Memory) {
        // Memory reads never fail: they copy at most what remains and return 0 once the block is
        // used up. A folder source reads nothing and also returns 0.
        got = static_cast<unsigned>(std::min<size_t>(size, m_source.size - m_source.position));
        memcpy(buffer, m_source.data + m_source.position, got);
        m_source.position += got;
    } else if (m_source.kind == SourceKind::File || m_source.kind == SourceKind::Handle) {
        DWORD read = 0;
        if (!ReadFile(m_source.file, buffer, size, &read, nullptr)) {
            DWORD error = GetLastError();
            // The writing end of a pipe was closed: the source has ended.
            if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF)
                return -1;
            read = 0;
        }
        got = read;
    }
    if (got > 0) {
        // The running CRC-32 and byte count cover the plain data, before compression and
        // encryption.
        m_source.crc = static_cast<uint32_t>(crc32(m_source.crc, buffer, got));
        m_source.bytesRead += got;
    }
    return static_cast<long>(got);
}

// ---- items ----

bool CArchiveWriter::StoredName(const char* name, bool folder, std::string* stored)
{
    // Converts the name to its stored form: backslashes become slashes and a folder gets one
    // trailing slash, so "docs\img" given as a folder is stored as "docs/img/".
    if (!name || !*name)
        return false;
    std::string text = name;
    std::replace(text.begin(), text.end(), '\\', '/');
    if (folder && text.back() != '/')
        text += '/';
    // A longer name is refused rather than cut into the name of a different item.
    if (text.size() > kMaxName)
        return false;
    *stored = text;
    return true;
}

bool CArchiveWriter::WriteLocalHeader(const Entry& entry)
{
    std::vector<unsigned char> header;
    // Local file header: signature, version, flags, method, DOS time and date, CRC, both sizes,
    // name and extra lengths, then the name and the timestamp extra field, all little-endian.
    Put32(header, 0x04034B50);
    Put16(header, entry.versionNeeded);
    Put16(header, entry.flags);
    Put16(header, entry.method);
    Put16(header, entry.dosDateTime & 0xFFFF);
    Put16(header, entry.dosDateTime >> 16);
    // With a data descriptor the values follow the data: the header carries zeros (an all-ones
    // size would read as a ZIP64 marker).
    const bool described = (entry.flags & kFlagDescriptor) != 0;
    Put32(header, described ? 0 : entry.crc);
    Put32(header, described ? 0 : entry.compressedSize);
    Put32(header, described ? 0 : entry.uncompressedSize);
    Put16(header, static_cast<unsigned>(entry.name.size()));
    Put16(header, sizeof entry.localExtra);
    header.insert(header.end(), entry.name.begin(), entry.name.end());
    header.insert(header.end(), entry.localExtra, entry.localExtra + sizeof entry.localExtra);
    return WriteAll(header.data(), static_cast<unsigned>(header.size()));
}

bool CArchiveWriter::WriteDataDescriptor(const Entry& entry)
{
    std::vector<unsigned char> descriptor;
    // Data descriptor with its signature. It follows the item's data whenever the local header
    // could not be rewritten.
    Put32(descriptor, 0x08074B50);
    Put32(descriptor, entry.crc);
    Put32(descriptor, entry.compressedSize);
    Put32(descriptor, entry.uncompressedSize);
    return WriteAll(descriptor.data(), static_cast<unsigned>(descriptor.size()));
}

bool CArchiveWriter::WriteCentralHeader(const Entry& entry)
{
    std::vector<unsigned char> header;
    // Central directory header: it adds the creator version, the external attributes and the local
    // header's offset, which a reader uses to find each item's data.
    Put32(header, 0x02014B50);
    Put16(header, entry.versionMade);
    Put16(header, entry.versionNeeded);
    Put16(header, entry.flags);
    Put16(header, entry.method);
    Put16(header, entry.dosDateTime & 0xFFFF);
    Put16(header, entry.dosDateTime >> 16);
    Put32(header, entry.crc);
    Put32(header, entry.compressedSize);
    Put32(header, entry.uncompressedSize);
    Put16(header, static_cast<unsigned>(entry.name.size()));
    Put16(header, sizeof entry.centralExtra);
    Put16(header, 0);   // comment
    Put16(header, 0);   // disk
    Put16(header, 0);   // internal attributes
    Put32(header, entry.externalAttributes);
    Put32(header, entry.localOffset);
    header.insert(header.end(), entry.name.begin(), entry.name.end());
    header.insert(header.end(), entry.centralExtra, entry.centralExtra + sizeof entry.centralExtra);
    return WriteAll(header.data(), static_cast<unsigned>(header.size()));
}

unsigned CArchiveWriter::StoreData(Entry&)
{
    // Copies the source unchanged in 16 KB blocks. m_compressedSize grows by each block, since
    // stored data keeps its size.
    if (m_buffer.empty())
        m_buffer.resize(kBufferSize);
    for (;;) {
        long got = ReadSource(m_buffer.data(), kBufferSize);
        if (got < 0)
            return ARC_E_WRITE;
        if (got == 0)
            return ARC_OK;
        if (Write(m_buffer.data(), static_cast<unsigned>(got)) != static_cast<unsigned>(got))
            return ARC_E_WRITE;
        m_compressedSize += static_cast<uint32_t>(got);
        // Sizes are 32-bit, so a source past 0xFFFFFFFF bytes ends the item with an error.
        if (m_source.bytesRead > kMax32)
            return ARC_E_WRITE;
    }
}

unsigned CArchiveWriter::DeflateData(Entry&)
{
    // The compressor is created for the first deflated item and reset for later ones. Negative
    // window bits make zlib emit raw deflate data without its own header or checksum, as ZIP
    // expects.
    z_stream* stream = static_cast<z_stream*>(m_deflate);
    if (!stream) {
        // Level 8: good length 32, lazy length 128, nice length 258, chain 1024; raw data.
        stream = new z_stream{};
        if (deflateInit2(stream, 8, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            delete stream;
            return ARC_E_WRITE;
        }
        m_deflate = stream;
        m_outBuffer.resize(kBufferSize);
    } else if (deflateReset(stream) != Z_OK) {
        return ARC_E_WRITE;
    }
    if (m_buffer.empty())
        m_buffer.resize(kBufferSize);
    for (;;) {
        long got = ReadSource(m_buffer.data(), kBufferSize);
        if (got < 0 || m_source.bytesRead > kMax32)
            return ARC_E_WRITE;
        // An empty read means the source has ended: the last call passes Z_FINISH with no input,
        // to flush what the compressor still holds.
        int flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream->next_in = m_buffer.data();
        stream->avail_in = static_cast<uInt>(got);
        int rc;
        // Output is drained until a call leaves room in the buffer; if a call fills all 16384
        // bytes exactly, it runs again, since more output may be waiting.
        do {
            stream->next_out = m_outBuffer.data();
            stream->avail_out = kBufferSize;
            rc = deflate(stream, flush);
            if (rc == Z_STREAM_ERROR)
                return ARC_E_WRITE;
            unsigned have = kBufferSize - stream->avail_out;
            if (have > 0) {
                if (Write(m_outBuffer.data(), have) != have)
                    return ARC_E_WRITE;
                m_compressedSize += have;
            }
        } while (stream->avail_out == 0);
        // All input of a block must be taken before the next block is read.
        if (stream->avail_in != 0)
            return ARC_E_WRITE;
        if (flush == Z_FINISH)
            return rc == Z_STREAM_END ? ARC_OK : ARC_E_WRITE;
    }
}

unsigned CArchiveWriter::CheckNewItem(const char* name, SourceKind kind, Entry* entry) const
{
    // While an earlier write or seek failure is pending, or once Finish has run, no item is
    // accepted.
    if (m_pending != ARC_OK)
        return ARC_E_PREVIOUS;
    if (m_finished)
        return ARC_E_ENDED;
    if (!StoredName(name, kind == SourceKind::Folder, &entry->name))
        return ARC_E_ARGS;
    // The entry count must fit the end record's 16-bit field, and the item must start below the
    // 32-bit offset limit.
    if (m_entries.size() >= kMaxEntries || m_start + m_written >= kMax32)
        return ARC_E_WRITE;
    // Folders and names with already-packed extensions are stored as method 0; everything else is
    // deflated.
    entry->method = (kind == SourceKind::Folder || IsStoredExtension(entry->name)) ? 0 : Z_DEFLATED;
    return ARC_OK;
}

uint32_t CArchiveWriter::DescribeItem(Entry& entry, bool encrypted)
{
    // A header that cannot be rewritten keeps these flags, in the central directory too.
    entry.flags = encrypted ? (kFlagDescriptor | kFlagEncrypted) : kFlagDescriptor;
    entry.dosDateTime = m_source.dosDateTime;
    // A stored item's compressed size is known ahead when its source size is: a 100-byte block
    // with a password announces 100 + 12 = 112. CompleteLocalHeader checks this announced value
    // when it cannot rewrite the header.
    if (entry.method == 0 && m_source.expectedSize >= 0)
        entry.compressedSize = static_cast<uint32_t>(m_source.expectedSize) + (encrypted ? kEncryptionHeader : 0);
    // The local header writes zero here while the descriptor flag is set, and AddItem later puts
    // in the real count.
    entry.uncompressedSize = m_source.expectedSize < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(m_source.expectedSize);
    entry.externalAttributes = m_source.attributes;
    unsigned char* extra = entry.localExtra;
    // Extended timestamp block: flag 7 marks modification, access and creation times, giving 13
    // data bytes. The central copy keeps the flag but holds only the modification time, so its
    // data length is 5.
    extra[0] = 'U';
    extra[1] = 'T';
    extra[2] = 13;
    extra[3] = 0;
    extra[4] = 7;
    Put32(extra + 5, m_source.modifyTime);
    Put32(extra + 9, m_source.accessTime);
    Put32(extra + 13, m_source.createTime);
    memcpy(entry.centralExtra, extra, 5);
    entry.centralExtra[2] = 5;
    Put32(entry.centralExtra + 5, m_source.modifyTime);
    // Absolute position of the local header, written later into the central directory.
    entry.localOffset = static_cast<uint32_t>(m_start + m_written);
    return entry.compressedSize;
}

unsigned CArchiveWriter::WriteItemData(Entry& entry, SourceKind kind, bool encrypted)
{
    m_compressedSize = 0;
    unsigned result = ARC_OK;
    if (encrypted) {
        InitKeys();
        unsigned char header[kEncryptionHeader];
        // The check byte is the high byte of the DOS time, as the format requires when the
        // descriptor flag is set, because the CRC is not yet known.
        if (RandomBytes(header, kEncryptionHeader - 1)) {
            header[kEncryptionHeader - 1] = static_cast<unsigned char>((entry.dosDateTime >> 8) & 0xFF);
            // Set before the header is written, so the header itself goes through the cipher and
            // advances the keys ahead of the data.
            m_encryptNow = true;
            if (WriteAll(header, kEncryptionHeader))
                m_compressedSize = kEncryptionHeader;
            else
                result = ARC_E_WRITE;
        } else {
            result = ARC_E_WRITE;
        }
    }
    // Nothing is read for a folder. For other items the data goes out encrypted while m_encryptNow
    // is still set.
    if (result == ARC_OK && kind != SourceKind::Folder)
        result = entry.method == Z_DEFLATED ? DeflateData(entry) : StoreData(entry);
    // Cleared on every path, so later headers and the central directory are written in plain form.
    m_encryptNow = false;
    // The key state decrypts the item as well as the password does.
    SecureZeroMemory(m_keys, sizeof(m_keys));
    return result;
}

unsigned CArchiveWriter::CompleteLocalHeader(Entry& entry, uint64_t localPosition, uint32_t announced,
                                             bool encrypted)
{
    // Without seeking, or when the item is encrypted, the header stays as written and a data
    // descriptor follows the data. For an encrypted item the check byte already relies on the
    // descriptor flag.
    if (!m_canSeek || encrypted) {
        // A stored item whose data size differs from the size announced at open time is refused.
        if (entry.method == 0 && entry.compressedSize != announced)
            return ARC_E_NOCHANGE;
        if (!WriteDataDescriptor(entry))
            return m_pending != ARC_OK ? m_pending : ARC_E_WRITE;
        return ARC_OK;
    }
    // Rewritten in place: no descriptor, and the compressor's maximum-compression setting.
    entry.flags &= static_cast<uint16_t>(~kFlagDescriptor);
    if (entry.method == Z_DEFLATED)
        entry.flags |= kFlagMaximum;
    // The rewritten header has the same name and extra lengths as the original, so it fits exactly
    // over it without touching the data.
    uint64_t end = m_written;
    if (!Seek(localPosition))
        return m_pending != ARC_OK ? m_pending : ARC_E_SEEK;
    // The header is rewritten in place: it does not add to the archive's length.
    bool rewritten = WriteLocalHeader(entry);
    m_written = end;
    if (!rewritten)
        return m_pending != ARC_OK ? m_pending : ARC_E_WRITE;
    if (!Seek(end))
        return m_pending != ARC_OK ? m_pending : ARC_E_SEEK;
    return ARC_OK;
}

unsigned CArchiveWriter::AddItem(const char* name, SourceKind kind, const char* path, HANDLE handle,
                                 const void* data, unsigned size)
{
    Entry entry;
    const unsigned checked = CheckNewItem(name, kind, &entry);
    if (checked != ARC_OK)
        return checked;

    const unsigned opened = OpenSource(kind, path, handle, data, size, size);
    if (opened != ARC_OK) {
        CloseSource();
        return opened;
    }
    const bool encrypted = m_hasPassword && kind != SourceKind::Folder;
    // Archive-relative position of this item's local header, needed to seek back to it.
    const uint64_t localPosition = m_written;
    const uint32_t announced = DescribeItem(entry, encrypted);

    if (!WriteLocalHeader(entry)) {
        CloseSource();
        return m_pending != ARC_OK ? m_pending : ARC_E_WRITE;
    }

    unsigned result = WriteItemData(entry, kind, encrypted);
    CloseSource();
    // CloseSource keeps the CRC and the count, so they are read after it. The 32-bit truncation is
    // kept in range by the earlier size limits.
    entry.crc = m_source.crc;
    entry.uncompressedSize = static_cast<uint32_t>(m_source.bytesRead);
    entry.compressedSize = m_compressedSize;
    // A pending write or seek error takes precedence over the item's own result.
    if (m_pending != ARC_OK)
        return m_pending;
    if (result != ARC_OK)
        return result;

    result = CompleteLocalHeader(entry, localPosition, announced, encrypted);
    if (result != ARC_OK)
        return result;
    if (m_pending != ARC_OK)
        return m_pending;
    if (m_start + m_written > kMax32)
        return ARC_E_WRITE;
    // Only a completed item is listed. A failed item's bytes stay in the output but get no central
    // entry.
    m_entries.push_back(std::move(entry));
    return ARC_OK;
}

unsigned CArchiveWriter::AddFile(const char* name, const char* path)
{
    return AddItem(name, SourceKind::File, path, INVALID_HANDLE_VALUE, nullptr, 0);
}

unsigned CArchiveWriter::AddHandle(const char* name, HANDLE source, unsigned expectedSize)
{
    // expectedSize matters only when the handle cannot seek; zero means unknown.
    return AddItem(name, SourceKind::Handle, nullptr, source, nullptr, expectedSize);
}

unsigned CArchiveWriter::AddMemory(const char* name, const void* data, unsigned size)
{
    return AddItem(name, SourceKind::Memory, nullptr, INVALID_HANDLE_VALUE, data, size);
}

unsigned CArchiveWriter::AddFolder(const char* name)
{
    return AddItem(name, SourceKind::Folder, nullptr, INVALID_HANDLE_VALUE, nullptr, 0);
}

// ---- finishing ----

unsigned CArchiveWriter::Finish()
{
    // Finish runs once, and later calls give its first result.
    if (m_finished)
        return m_finishResult;
    m_finished = true;
    bool ok = true;
    // The central directory starts where the last item ended.
    uint64_t directoryStart = m_written;
    for (const Entry& entry : m_entries) {
        if (!WriteCentralHeader(entry)) {
            ok = false;
            break;
        }
    }
    if (ok) {
        std::vector<unsigned char> end;
        // End record: signature, this disk and the directory's disk (both 0), entries on this disk
        // and in total, directory size, directory offset, and comment length.
        Put32(end, 0x06054B50);
        Put16(end, 0);
        Put16(end, 0);
        Put16(end, static_cast<unsigned>(m_entries.size()));
        Put16(end, static_cast<unsigned>(m_entries.size()));
        // A directory written from relative 5000 to 5200, in an archive starting at handle
        // position 100, gives size 200 and offset 5100.
        Put32(end, static_cast<uint32_t>(m_written - directoryStart));
        Put32(end, static_cast<uint32_t>(m_start + directoryStart));
        Put16(end, 0);
        // The end of the archive must still lie within 32-bit offsets.
        ok = WriteAll(end.data(), static_cast<unsigned>(end.size())) && m_start + m_written <= kMax32;
    }
    // The entry list is freed whatever the result, since no item can be added after Finish.
    std::vector<Entry>().swap(m_entries);
    m_finishResult = ok ? ARC_OK : ARC_E_WRITE;
    return m_finishResult;
}

unsigned CArchiveWriter::GetMemory(void** buffer, unsigned* length)
{
    // Finishing first makes the block a complete archive, so no item can be added afterwards.
    const unsigned finished = Finish();
    *buffer = nullptr;
    *length = 0;
    if (!m_memory)
        return ARC_E_NOTMEMORY;
    // An archive whose directory could not be written is no archive.
    if (finished != ARC_OK)
        return finished;
    *buffer = m_memory;
    *length = static_cast<unsigned>(m_written);
    return ARC_OK;
}

unsigned CArchiveWriter::Close()
{
    // Closing a writer that is already finished reports success rather than the finish result.
    return m_finished ? ARC_OK : Finish();
}

// ---- front operations ----

namespace {

ArchiveHandle* FinishCreate(CArchiveWriter* writer, unsigned result)
{
    // Every Create front function ends here, passing on the writer, its Create result and the
    // shared last-result code.
    return WrapArchiveObject(writer, ARCHIVE_KIND_WRITER, result, g_writerLastResult);
}

// Checks a handle; on success gives its writer.
CArchiveWriter* WriterOf(ArchiveHandle* handle, unsigned* result)
{
    return ArchiveObjectOf<CArchiveWriter>(handle, ARCHIVE_KIND_WRITER, result, g_writerLastResult);
}

} // namespace

ArchiveHandle* CreateArchiveFile(const char* path, const char* password)
{
    // The writer exists before its output is opened, so a failed open still hands FinishCreate a
    // writer.
    auto* writer = new CArchiveWriter(password);
    return FinishCreate(writer, writer->CreateOnFile(path));
}

ArchiveHandle* CreateArchiveHandle(HANDLE output, const char* password)
{
    auto* writer = new CArchiveWriter(password);
    return FinishCreate(writer, writer->CreateOnHandle(output));
}

ArchiveHandle* CreateArchiveMemory(void* buffer, unsigned size, const char* password)
{
    auto* writer = new CArchiveWriter(password);
    return FinishCreate(writer, writer->CreateInMemory(buffer, size));
}

unsigned AddFileToArchive(ArchiveHandle* handle, const char* name, const char* path)
{
    unsigned result;
    CArchiveWriter* writer = WriterOf(handle, &result);
    return writer ? SetLast(writer->AddFile(name, path)) : result;
}

unsigned AddHandleToArchive(ArchiveHandle* handle, const char* name, HANDLE source)
{
    unsigned result;
    CArchiveWriter* writer = WriterOf(handle, &result);
    // A size of zero means unknown; it matters only for a handle that cannot seek.
    return writer ? SetLast(writer->AddHandle(name, source, 0)) : result;
}

unsigned AddHandleToArchiveSized(ArchiveHandle* handle, const char* name, HANDLE source, unsigned size)
{
    unsigned result;
    CArchiveWriter* writer = WriterOf(handle, &result);
    return writer ? SetLast(writer->AddHandle(name, source, size)) : result;
}

unsigned AddMemoryToArchive(ArchiveHandle* handle, const char* name, const void* data, unsigned size)
{
    unsigned result;
    CArchiveWriter* writer = WriterOf(handle, &result);
    return writer ? SetLast(writer->AddMemory(name, data, size)) : result;
}

unsigned AddFolderToArchive(ArchiveHandle* handle, const char* name)
{
    unsigned result;
    CArchiveWriter* writer = WriterOf(handle, &result);
    return writer ? SetLast(writer->AddFolder(name)) : result;
}

unsigned GetArchiveMemory(ArchiveHandle* handle, void** buffer, unsigned* length)
{
    // The outputs are filled even on failure, with null and zero, and either pointer may be null
    // to skip it.
    void* block = nullptr;
    unsigned size = 0;
    unsigned result;
    CArchiveWriter* writer = WriterOf(handle, &result);
    if (writer)
        result = SetLast(writer->GetMemory(&block, &size));
    if (buffer)
        *buffer = block;
    if (length)
        *length = size;
    return result;
}

unsigned CloseArchiveWriter(ArchiveHandle* handle)
{
    unsigned result;
    CArchiveWriter* writer = WriterOf(handle, &result);
    if (!writer)
        return result;
    // Close finishes the archive if needed. The writer and the handle are then freed, so the
    // handle must not be used again.
    result = writer->Close();
    delete writer;
    delete handle;
    return SetLast(result);
}

unsigned GetWriterResultText(unsigned code, char* buffer, unsigned size)
{
    // Code 1 asks for the text of the last recorded writer result.
    unsigned value = code == 1 ? g_writerLastResult : code;
    // The writer never checks passwords: that code has no text of its own here.
    const char* text = value == ARC_E_PASSWORD ? "unknown zip result code" : ArchiveResultText(value);
    return CopyArchiveResultText(text, buffer, size);
}

bool IsArchiveWriter(ArchiveHandle* handle)
{
    // Only the kind is checked, and a null handle is not a writer.
    return handle && handle->kind == ARCHIVE_KIND_WRITER;
}
