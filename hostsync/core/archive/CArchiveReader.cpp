#include "hostsync/core/archive/CArchiveReader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <memory>

#include <zlib.h>

#include <unzip.h>

#include "hostsync/core/archive/CExtractionFile.h"
#include "hostsync/core/common/FileNameRules.h"

namespace {

// Causes named with a result whose code does not tell them.
constexpr char kCauseNoEndRecord[] = "not a zip archive (no end record)";
constexpr char kCauseDamagedData[] = "damaged compressed data";
constexpr char kCauseDataEndEarly[] = "the item's data end early";
constexpr char kCauseReadFailed[] = "the archive could not be read";
constexpr char kCauseNoMemory[] = "out of memory";
constexpr char kCauseSizeMissing[] = "size field missing";
constexpr char kCauseOffsetMissing[] = "offset field missing";

// Why minizip's item data could not be read or opened, from its error code.
const char* DataCause(int error)
{
    if (error == Z_MEM_ERROR || error == UNZ_INTERNALERROR)
        return kCauseNoMemory;
    if (error == UNZ_ERRNO)
        return kCauseReadFailed;
    return kCauseDamagedData;
}

constexpr unsigned kBufferSize = 16384;
// A large item is written in slices of this many buffers (1 MiB); the stop check, when one is
// set, is asked between two slices.
constexpr unsigned kBuffersPerStopQuestion = 64;
constexpr size_t kMaxPath = 260;

bool IsSep(char c) { return c == '\\' || c == '/'; }

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const unsigned char* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

FILETIME DosToFileTime(uint32_t dosDateTime)
{
    FILETIME result{};
    SYSTEMTIME st{};
    unsigned date = dosDateTime >> 16;
    unsigned time = dosDateTime & 0xFFFF;
    st.wYear = static_cast<WORD>(1980 + (date >> 9));
    st.wMonth = static_cast<WORD>((date >> 5) & 0x0F);
    st.wDay = static_cast<WORD>(date & 0x1F);
    st.wHour = static_cast<WORD>(time >> 11);
    st.wMinute = static_cast<WORD>((time >> 5) & 0x3F);
    st.wSecond = static_cast<WORD>(2 * (time & 0x1F));
    FILETIME local{};
    if (SystemTimeToFileTime(&st, &local))
        LocalFileTimeToFileTime(&local, &result);
    return result;
}

FILETIME UnixToFileTime(int32_t seconds)
{
    ULONGLONG value = static_cast<ULONGLONG>(static_cast<LONGLONG>(seconds) * 10000000LL +
                                             116444736000000000LL);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(value);
    ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return ft;
}

// Rules a stored name breaks as a whole, named in the cause of its refusal.
constexpr char kNameNotUtf8[] = "flagged as UTF-8 but no UTF-8";
constexpr char kNameNotAnsi[] = "has no exact form in the ANSI code page";
constexpr char kNameTooLong[] = "longer than 259 characters";
constexpr char kNameControl[] = "holds a control character";
// How much of a refused name (and of its refused part) its cause shows, in characters, so that
// the cause with its rule fits the last cause's room whole.
constexpr size_t kCauseNameChars = 72;
constexpr size_t kCausePartChars = 32;

// Up to `limit` of the `length` bytes at `data` (and no more than `maxChars` characters), each
// byte outside printable ASCII and the double quote written as \xNN, "..." after them when there
// are more.
std::string ShownBytes(const char* data, size_t length, size_t limit, size_t maxChars = std::string::npos)
{
    std::string text;
    const size_t shown = std::min(length, limit);
    size_t i = 0;
    for (; i < shown; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        char piece[5] = {static_cast<char>(c), '\0'};
        if (c < 0x20 || c > 0x7E || c == '"')
            snprintf(piece, sizeof piece, "\\x%02X", c);
        if (text.size() + strlen(piece) > maxChars)
            break;
        text += piece;
    }
    if (length > i)
        text += "...";
    return text;
}

// The cause of a name refused by the name rules: "name refused: <name> (<rule>)".
std::string NameRefused(const std::string& shownName, const std::string& rule)
{
    return std::string(ARCHIVE_CAUSE_NAME_REFUSED) + ": " + shownName + " (" + rule + ")";
}

// A stored name flagged as UTF-8 (general-purpose bit 11) in the ANSI code page; false, with the
// rule it breaks in `fault`, when it is no valid UTF-8 or when a character has no exact counterpart
// there (no best fit, no default character: the result must convert back to the same text).
bool Utf8NameToAnsi(const std::string& utf8, std::string* ansi, const char** fault)
{
    ansi->clear();
    *fault = kNameNotAnsi;
    if (utf8.empty())
        return true;
    int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
    if (wideLength <= 0) {
        *fault = kNameNotUtf8;
        return false;
    }
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), &wide[0],
                        wideLength);
    BOOL usedDefault = FALSE;
    int ansiLength = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, nullptr, 0, nullptr,
                                         &usedDefault);
    if (ansiLength <= 0 || usedDefault)
        return false;
    std::string converted(static_cast<size_t>(ansiLength), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, &converted[0], ansiLength, nullptr,
                        &usedDefault);
    if (usedDefault)
        return false;
    int backLength = MultiByteToWideChar(CP_ACP, 0, converted.data(), ansiLength, nullptr, 0);
    std::wstring back(static_cast<size_t>(std::max(backLength, 0)), L'\0');
    if (backLength <= 0 ||
        MultiByteToWideChar(CP_ACP, 0, converted.data(), ansiLength, &back[0], backLength) != backLength ||
        back != wide)
        return false;
    *ansi = converted;
    return true;
}

bool IsAbsolute(const std::string& path)
{
    return (!path.empty() && IsSep(path[0])) || (path.size() >= 2 && path[1] == ':');
}

std::string WithSeparator(std::string folder)
{
    if (folder.empty() || !IsSep(folder.back()))
        folder += '\\';
    return folder;
}

bool WriteAll(HANDLE file, const char* data, DWORD length)
{
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, length, &written, nullptr) || written == 0)
            return false;
        data += written;
        length -= written;
    }
    return true;
}

// Compression methods by number, with the names archivers give them; null for a number without one.
const char* MethodName(unsigned method)
{
    switch (method) {
    case 0: return "Stored";
    case 1: return "Shrink";
    case 2: case 3: case 4: case 5: return "Reduce";
    case 6: return "Implode";
    case 8: return "Deflate";
    case 9: return "Deflate64";
    case 12: return "BZip2";
    case 14: return "LZMA";
    case 93: return "Zstandard";
    case 95: return "XZ";
    case 98: return "PPMd";
    case 99: return "AES";
    default: return nullptr;
    }
}

std::string MethodText(unsigned method)
{
    std::string text = "compression method " + std::to_string(method);
    if (const char* name = MethodName(method))
        text += std::string(" (") + name + ")";
    return text;
}

constexpr unsigned kMethodStored = 0;
constexpr unsigned kMethodAes = 99;
constexpr unsigned kFlagEncrypted = 0x0001;
constexpr unsigned kFlagStrongEncryption = 0x0040;

// The AES block of an extra field (header 0x9901: version, vendor, strength, then the compression
// method under the encryption); false when there is none or it is too short.
bool FindAesBlock(const std::vector<unsigned char>& extra, unsigned* strength, unsigned* method)
{
    size_t pos = 0;
    while (pos + 4 <= extra.size()) {
        unsigned id = Le16(&extra[pos]);
        size_t declared = Le16(&extra[pos + 2]);
        size_t data = pos + 4;
        if (id == 0x9901) {
            if (declared < 7 || data + 7 > extra.size())
                return false;
            *strength = extra[data + 4];
            *method = Le16(&extra[data + 5]);
            return true;
        }
        pos = data + declared;
    }
    return false;
}

// Whether an item stored as `info` tells (with its central extra field) can be read here: only
// stored and deflated data are inflated, and only the classic encryption is deciphered, with a
// password. minizip itself opens an item of another method as raw data and skips its checksum,
// so such an item must never reach it.
unsigned StorageRefusal(const unz_file_info64& info, const std::vector<unsigned char>& extra, bool hasPassword,
                        std::string* cause)
{
    cause->clear();
    const unsigned method = static_cast<unsigned>(info.compression_method);
    if (method == kMethodAes) {
        unsigned strength = 0, inner = 0;
        bool block = FindAesBlock(extra, &strength, &inner);
        static const char* const kBits[] = {"-128", "-192", "-256"};
        *cause = "encrypted (AES";
        if (block && strength >= 1 && strength <= 3)
            *cause += kBits[strength - 1];
        *cause += ")";
        if (block)
            *cause += ", " + MethodText(inner);
        return ARC_E_ENCRYPTION;
    }
    const bool inflated = method == kMethodStored || method == Z_DEFLATED;
    if (info.flag & kFlagStrongEncryption) {
        *cause = "encrypted (strong)";
        if (!inflated)
            *cause += ", " + MethodText(method);
        return ARC_E_ENCRYPTION;
    }
    const bool classic = (info.flag & kFlagEncrypted) != 0;
    if (!inflated) {
        *cause = (classic ? "encrypted (classic), " : "") + MethodText(method);
        return ARC_E_METHOD;
    }
    if (classic && !hasPassword) {
        *cause = "encrypted (classic)";
        return ARC_E_PASSWORD;
    }
    return ARC_OK;
}

// Our file functions for a file handle and for a memory block; the stream is the Source.
voidpf ZCALLBACK SourceOpen(voidpf opaque, const void*, int) { return opaque; }

// Position of a file source relative to its base; false when it lies before the base.
bool FilePosition(const CArchiveReader::Source* src, uint64_t* position)
{
    const LONGLONG pos = src->cached.Position();
    if (pos < src->base)
        return false;
    *position = static_cast<uint64_t>(pos - src->base);
    return true;
}

uLong ZCALLBACK SourceRead(voidpf, voidpf stream, void* buf, uLong size)
{
    auto* src = static_cast<CArchiveReader::Source*>(stream);
    if (src->type == 1) {
        uint64_t position = 0;
        if (!FilePosition(src, &position) || position >= src->length)
            return 0;
        DWORD want = static_cast<DWORD>(std::min<uint64_t>(size, src->length - position));
        DWORD got = 0;
        if (!src->cached.Read(buf, want, &got))
            return 0;
        return got;
    }
    if (src->position >= src->length)
        return 0;
    uint64_t n = std::min<uint64_t>(size, src->length - src->position);
    memcpy(buf, src->data + src->position, static_cast<size_t>(n));
    src->position += n;
    return static_cast<uLong>(n);
}

uLong ZCALLBACK SourceWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK SourceTell(voidpf, voidpf stream)
{
    auto* src = static_cast<CArchiveReader::Source*>(stream);
    if (src->type == 1) {
        uint64_t position = 0;
        return FilePosition(src, &position) ? static_cast<ZPOS64_T>(position) : static_cast<ZPOS64_T>(-1);
    }
    return src->position;
}

long ZCALLBACK SourceSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* src = static_cast<CArchiveReader::Source*>(stream);
    if (src->type == 1) {
        // The end is the end shown to minizip, not the file's.
        LARGE_INTEGER move{};
        DWORD method = FILE_BEGIN;
        move.QuadPart = static_cast<LONGLONG>(offset);
        if (origin == ZLIB_FILEFUNC_SEEK_SET)
            move.QuadPart += src->base;
        else if (origin == ZLIB_FILEFUNC_SEEK_CUR)
            method = FILE_CURRENT;
        else
            move.QuadPart += src->base + static_cast<LONGLONG>(src->length);
        return src->cached.Seek(move.QuadPart, method) ? 0 : -1;
    }
    int64_t target;
    if (origin == ZLIB_FILEFUNC_SEEK_SET)
        target = static_cast<int64_t>(offset);
    else if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        target = static_cast<int64_t>(src->position) + static_cast<int64_t>(offset);
    else
        target = static_cast<int64_t>(src->length) + static_cast<int64_t>(offset);
    if (target < 0 || static_cast<uint64_t>(target) > src->length)
        return -1;
    src->position = static_cast<uint64_t>(target);
    return 0;
}

int ZCALLBACK SourceClose(voidpf, voidpf) { return 0; }   // a caller's handle stays open
int ZCALLBACK SourceError(voidpf, voidpf) { return 0; }

} // namespace

// The data of one item, open for reading. Plain items are read through minizip; items under
// the traditional encryption are read raw from minizip and deciphered and inflated here, since
// the minizip build carries no decryption.
class CArchiveReader::ItemData {
public:
    ItemData(unzFile zip, const unz_file_info64& info) : m_zip(zip), m_info(info) {}
    ~ItemData() { Close(); }

    unsigned Open(const std::string* password)
    {
        // The methods read here; callers have refused every other item already.
        if (m_info.compression_method != kMethodStored && m_info.compression_method != Z_DEFLATED)
            return ARC_E_METHOD;
        m_encrypted = (m_info.flag & kFlagEncrypted) != 0;
        if (!m_encrypted) {
            int rc = unzOpenCurrentFile(m_zip);
            if (rc != UNZ_OK) {
                if (rc == UNZ_BADZIPFILE)
                    return ARC_E_CORRUPT;
                m_cause = DataCause(rc);
                return ARC_E_FLATE;
            }
            m_open = true;
            return ARC_OK;
        }
        if (!password)
            return ARC_E_PASSWORD;
        if (unzOpenCurrentFile2(m_zip, nullptr, nullptr, 1) != UNZ_OK)
            return ARC_E_CORRUPT;
        m_open = true;
        m_crcTable = get_crc_table();
        m_keys[0] = 305419896UL;
        m_keys[1] = 591751049UL;
        m_keys[2] = 878082192UL;
        for (const char* p = password->c_str(); *p; ++p)
            UpdateKeys(static_cast<unsigned char>(*p));
        unsigned char header[12];
        int got = unzReadCurrentFile(m_zip, header, sizeof header);
        if (got != static_cast<int>(sizeof header)) {
            m_cause = got < 0 ? DataCause(got) : kCauseDataEndEarly;
            return ARC_E_FLATE;
        }
        Decrypt(header, sizeof header);
        // The last header byte repeats the CRC's high byte, or the time's high byte when the
        // sizes and CRC follow the data.
        unsigned check = (m_info.flag & 8) ? ((m_info.dosDate >> 8) & 0xFF) : (m_info.crc >> 24);
        if (header[11] != check)
            return ARC_E_PASSWORD;
        if (m_info.compression_method == Z_DEFLATED) {
            memset(&m_stream, 0, sizeof m_stream);
            if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK) {
                m_cause = kCauseNoMemory;
                return ARC_E_FLATE;
            }
            m_inflating = true;
        } else if (m_info.compression_method != 0) {
            return ARC_E_FLATE;
        }
        m_remaining = m_info.uncompressed_size;
        return ARC_OK;
    }

    // Reads up to `size` bytes; `got` 0 with ARC_OK means nothing more could be read.
    unsigned Read(char* out, unsigned size, unsigned* got)
    {
        *got = 0;
        if (!m_encrypted) {
            int n = unzReadCurrentFile(m_zip, out, size);
            if (n < 0) {
                m_cause = DataCause(n);
                return ARC_E_FLATE;
            }
            *got = static_cast<unsigned>(n);
            return ARC_OK;
        }
        unsigned want = static_cast<unsigned>(std::min<uint64_t>(size, m_remaining));
        if (want == 0)
            return ARC_OK;
        if (!m_inflating) {
            int n = unzReadCurrentFile(m_zip, out, want);
            if (n < 0) {
                m_cause = DataCause(n);
                return ARC_E_FLATE;
            }
            Decrypt(reinterpret_cast<unsigned char*>(out), static_cast<unsigned>(n));
            *got = static_cast<unsigned>(n);
        } else {
            m_stream.next_out = reinterpret_cast<Bytef*>(out);
            m_stream.avail_out = want;
            while (m_stream.avail_out > 0 && !m_streamEnd) {
                if (m_stream.avail_in == 0) {
                    int n = unzReadCurrentFile(m_zip, m_input, sizeof m_input);
                    if (n < 0) {
                        m_cause = DataCause(n);
                        return ARC_E_FLATE;
                    }
                    if (n == 0)
                        break;
                    Decrypt(m_input, static_cast<unsigned>(n));
                    m_stream.next_in = m_input;
                    m_stream.avail_in = static_cast<uInt>(n);
                }
                int rc = inflate(&m_stream, Z_SYNC_FLUSH);
                if (rc == Z_STREAM_END) {
                    m_streamEnd = true;
                } else if (rc != Z_OK) {
                    // The password was checked at open: a decompression error.
                    m_cause = rc == Z_MEM_ERROR ? kCauseNoMemory : kCauseDamagedData;
                    return ARC_E_FLATE;
                }
            }
            *got = want - m_stream.avail_out;
        }
        m_crc = crc32(m_crc, reinterpret_cast<const Bytef*>(out), *got);
        m_remaining -= *got;
        return ARC_OK;
    }

    bool AtEnd() const
    {
        return m_encrypted ? m_remaining == 0 : unzeof(m_zip) == 1;
    }

    // Why the last Open or Read gave ARC_E_FLATE; null when it named no cause.
    const char* Cause() const { return m_cause; }

    // Ends the item's data; an item read to its end whose data fail its CRC-32 is reported.
    unsigned Close()
    {
        if (!m_open)
            return ARC_OK;
        m_open = false;
        unsigned result = ARC_OK;
        if (m_encrypted) {
            if (m_inflating)
                inflateEnd(&m_stream);
            m_inflating = false;
            if (m_remaining == 0 && m_crc != m_info.crc)
                result = ARC_E_PASSWORD;
            unzCloseCurrentFile(m_zip);
        } else if (unzCloseCurrentFile(m_zip) == UNZ_CRCERROR) {
            result = ARC_E_CORRUPT;
        }
        return result;
    }

private:
    void UpdateKeys(unsigned char c)
    {
        m_keys[0] = m_crcTable[(m_keys[0] ^ c) & 0xFF] ^ (m_keys[0] >> 8);
        m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) & 0xFFFFFFFFUL;
        m_keys[1] = (m_keys[1] * 134775813UL + 1) & 0xFFFFFFFFUL;
        m_keys[2] = m_crcTable[(m_keys[2] ^ (m_keys[1] >> 24)) & 0xFF] ^ (m_keys[2] >> 8);
    }

    void Decrypt(unsigned char* data, unsigned length)
    {
        for (unsigned i = 0; i < length; ++i) {
            unsigned temp = (static_cast<unsigned>(m_keys[2]) & 0xFFFF) | 2;
            data[i] = static_cast<unsigned char>(data[i] ^ (((temp * (temp ^ 1)) >> 8) & 0xFF));
            UpdateKeys(data[i]);
        }
    }

    unzFile m_zip;
    unz_file_info64 m_info;
    bool m_open = false;
    bool m_encrypted = false;
    bool m_inflating = false;
    bool m_streamEnd = false;
    const z_crc_t* m_crcTable = nullptr;
    unsigned long m_keys[3] = {};
    z_stream m_stream{};
    unsigned char m_input[kBufferSize];
    uint64_t m_remaining = 0;
    uLong m_crc = 0;
    const char* m_cause = nullptr;
};

CArchiveReader::CArchiveReader(const char* password)
{
    if (password) {
        m_hasPassword = true;
        m_password = password;
    }
    // A current folder that cannot be read whole leaves no base folder (never the drive root):
    // extractions to relative paths are then refused.
    char folder[kMaxPath] = {};
    DWORD n = GetCurrentDirectoryA(sizeof folder, folder);
    if (n > 0 && n < sizeof folder)
        m_baseFolder = WithSeparator(folder);
}

CArchiveReader::~CArchiveReader() { Close(); }

namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint64_t kEndRecordSize = 22;
constexpr uint64_t kZip64LocatorSize = 20;
constexpr uint64_t kZip64EndSize = 56;
constexpr uint64_t kCentralEntrySize = 46;   // a central entry without name, extra field or comment
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;

// Reads `length` bytes at `position` of the source, whole; false when they do not lie inside it
// or cannot be read.
bool ReadSourceAt(CArchiveReader::Source* source, uint64_t position, unsigned char* out, size_t length)
{
    if (position > source->length || length > source->length - position)
        return false;
    if (SourceSeek(nullptr, source, position, ZLIB_FILEFUNC_SEEK_SET) != 0)
        return false;
    size_t got = 0;
    while (got < length) {
        uLong n = SourceRead(nullptr, source, out + got, static_cast<uLong>(std::min<size_t>(length - got, 1u << 20)));
        if (n == 0)
            return false;
        got += n;
    }
    return true;
}

// The bytes of a central directory, read a block at a time: a block holds any one entry's
// fixed part or extra field whole.
class DirectoryWindow {
public:
    // The directory from `start` to `end`.
    DirectoryWindow(CArchiveReader::Source* source, uint64_t start, uint64_t end)
        : m_source(source), m_end(end), m_data(static_cast<size_t>(std::min<uint64_t>(kBlock, end - start)))
    {
    }

    // The `length` bytes at `position`, which stay valid until the next call; null when they do
    // not lie before the directory's end or cannot be read.
    const unsigned char* At(uint64_t position, size_t length)
    {
        if (position > m_end || length > m_end - position)
            return nullptr;
        if (position < m_start || position + length > m_start + m_filled) {
            m_start = position;
            m_filled = static_cast<size_t>(std::min<uint64_t>(m_data.size(), m_end - position));
            if (!ReadSourceAt(m_source, m_start, m_data.data(), m_filled)) {
                m_filled = 0;
                return nullptr;
            }
        }
        return m_data.data() + (position - m_start);
    }

private:
    static constexpr size_t kBlock = 128 * 1024;   // more than an entry's fixed part and 65535 bytes
    CArchiveReader::Source* m_source;
    uint64_t m_end;
    std::vector<unsigned char> m_data;
    uint64_t m_start = 0;
    size_t m_filled = 0;
};

// An entry whose 32-bit compressed size, uncompressed size or local header offset holds the ZIP64
// marker has the value in its ZIP64 extra block (header 1): the uncompressed size, the compressed
// size and the offset, in this order, 8 bytes each, only those that are marked. The cause when
// the block does not hold one that is marked; null when nothing is missing.
const char* MissingZip64Field(uint32_t compressed, uint32_t uncompressed, uint32_t offset, const unsigned char* extra,
                              size_t length)
{
    if (compressed != kZip64Marker && uncompressed != kZip64Marker && offset != kZip64Marker)
        return nullptr;
    size_t held = 0;   // bytes of the first ZIP64 block that lie inside the extra field
    for (size_t pos = 0; pos + 4 <= length;) {
        const size_t declared = Le16(extra + pos + 2);
        if (Le16(extra + pos) == 1) {
            held = std::min(declared, length - pos - 4);
            break;
        }
        pos += 4 + declared;
    }
    size_t needed = 0;
    if (uncompressed == kZip64Marker && (needed += 8) > held)
        return kCauseSizeMissing;
    if (compressed == kZip64Marker && (needed += 8) > held)
        return kCauseSizeMissing;
    if (offset == kZip64Marker && (needed += 8) > held)
        return kCauseOffsetMissing;
    return nullptr;
}

} // namespace

bool CArchiveReader::CutAfterEndRecord()
{
    // The end record: signature, eight fields, then the comment's length (at 20) and the comment.
    constexpr uint64_t kRecord = 22;
    constexpr uint64_t kLargestComment = 0xFFFF;
    const uint64_t length = m_source.length;
    if (length < kRecord)
        return false;
    const uint64_t start = length - std::min(length, kRecord + kLargestComment);
    std::vector<unsigned char> tail(static_cast<size_t>(length - start));
    if (m_source.type == 2) {
        memcpy(tail.data(), m_source.data + start, tail.size());
    } else {
        if (SourceSeek(nullptr, &m_source, start, ZLIB_FILEFUNC_SEEK_SET) != 0)
            return false;
        size_t got = 0;
        while (got < tail.size()) {
            uLong n = SourceRead(nullptr, &m_source, tail.data() + got, static_cast<uLong>(tail.size() - got));
            if (n == 0)
                return false;
            got += n;
        }
    }
    // The last record whose comment reaches exactly to the end; without one (bytes follow the
    // archive), the last record found, as minizip would take it.
    uint64_t found = length;
    for (size_t at = tail.size() - kRecord + 1; at-- > 0;) {
        if (Le32(&tail[at]) != 0x06054B50)
            continue;
        if (found == length)
            found = start + at;
        if (at + kRecord + Le16(&tail[at + 20]) == tail.size()) {
            found = start + at;
            break;
        }
    }
    if (found == length)
        return false;
    m_source.length = found + kRecord;
    return true;
}

unsigned CArchiveReader::Damaged(const std::string& cause)
{
    m_cause = cause;
    return ARC_E_CORRUPT;
}

const char* CArchiveReader::EntryFault(int index) const
{
    auto found = std::lower_bound(m_entryFaults.begin(), m_entryFaults.end(), std::make_pair(index, ""),
                                  [](const std::pair<int, const char*>& a, const std::pair<int, const char*>& b) {
                                      return a.first < b.first;
                                  });
    return found != m_entryFaults.end() && found->first == index ? found->second : nullptr;
}

unsigned CArchiveReader::ReadDirectory(uint64_t* count)
{
    m_entryFaults.clear();
    // The end record: signature, this disk, the directory's disk, the entries on this disk, all
    // entries, the directory's size and offset, the comment's length.
    const uint64_t endRecord = m_source.length - kEndRecordSize;
    unsigned char record[kEndRecordSize];
    if (!ReadSourceAt(&m_source, endRecord, record, sizeof record) || Le32(record) != kEndSignature)
        return ARC_E_OPENFILE;
    bool oneDisk = Le16(record + 4) == 0 && Le16(record + 6) == 0;
    uint64_t onDisk = Le16(record + 8);
    uint64_t claimed = Le16(record + 10);
    uint64_t size = Le32(record + 12);
    uint64_t offset = Le32(record + 16);
    // The directory ends where the record that describes it begins.
    uint64_t directoryEnd = endRecord;
    // A ZIP64 locator just before the end record names the ZIP64 end record, whose fields count
    // instead (as minizip takes them: a locator of another disk, or a position without that
    // record, is none).
    unsigned char locator[kZip64LocatorSize];
    unsigned char zip64[kZip64EndSize];
    if (endRecord >= kZip64LocatorSize &&
        ReadSourceAt(&m_source, endRecord - kZip64LocatorSize, locator, sizeof locator) &&
        Le32(locator) == kZip64LocatorSignature && Le32(locator + 4) == 0 && Le32(locator + 16) == 1 &&
        ReadSourceAt(&m_source, Le64(locator + 8), zip64, sizeof zip64) && Le32(zip64) == kZip64EndSignature) {
        oneDisk = Le32(zip64 + 16) == 0 && Le32(zip64 + 20) == 0;
        onDisk = Le64(zip64 + 24);
        claimed = Le64(zip64 + 32);
        size = Le64(zip64 + 40);
        offset = Le64(zip64 + 48);
        directoryEnd = Le64(locator + 8);
    }
    if (!oneDisk || onDisk != claimed)
        return Damaged("damaged end record (item counts or disk numbers disagree)");
    // The directory lies just before its record; its offset tells how many bytes precede the
    // archive. Neither may reach outside the source.
    if (offset > directoryEnd || size > directoryEnd - offset)
        return Damaged("damaged end record (central directory outside the file)");
    const uint64_t room = size / kCentralEntrySize;
    if (claimed > room) {
        char text[128];
        snprintf(text, sizeof text, "damaged end record (%llu items claimed, room for %llu)",
                 static_cast<unsigned long long>(claimed), static_cast<unsigned long long>(room));
        return Damaged(text);
    }

    // Each entry in turn: the count must be the number of entries that the directory holds. The
    // walk reads the directory once, a block at a time: it takes no longer than reading the file,
    // and the count it checks bounds every later look at the items.
    uint64_t at = directoryEnd - size;
    DirectoryWindow window(&m_source, at, directoryEnd);
    uint64_t found = 0;
    while (found <= claimed && directoryEnd - at >= kCentralEntrySize) {
        const unsigned char* entry = window.At(at, kCentralEntrySize);
        if (entry == nullptr)
            return ARC_E_OPENFILE;
        if (Le32(entry) != kCentralSignature)
            break;
        const uint32_t compressed = Le32(entry + 20);
        const uint32_t uncompressed = Le32(entry + 24);
        const uint32_t localOffset = Le32(entry + 42);
        const uint64_t nameLength = Le16(entry + 28);
        const size_t extraLength = Le16(entry + 30);
        const uint64_t length = kCentralEntrySize + nameLength + extraLength + Le16(entry + 32);
        if (length > directoryEnd - at)
            break;
        const unsigned char* extra = extraLength > 0 ? window.At(at + kCentralEntrySize + nameLength, extraLength)
                                                     : nullptr;
        if (extraLength > 0 && extra == nullptr)
            return ARC_E_OPENFILE;
        if (found < claimed) {
            if (const char* fault = MissingZip64Field(compressed, uncompressed, localOffset, extra, extraLength))
                m_entryFaults.emplace_back(static_cast<int>(found), fault);
        }
        ++found;
        at += length;
    }
    if (found != claimed)
        return Damaged("damaged end record (its item count disagrees with the central directory)");
    *count = claimed;
    return ARC_OK;
}

unsigned CArchiveReader::OpenSource()
{
    m_openStopped = false;
    if (!CutAfterEndRecord()) {
        m_cause = kCauseNoEndRecord;
        return ARC_E_OPENFILE;
    }
    uint64_t count = 0;
    unsigned directory = ReadDirectory(&count);
    if (directory != ARC_OK)
        return directory;
    if (count == 0) {
        // Nothing to read: whatever precedes the end record, the archive opens with no item, and
        // no operation reaches minizip.
        m_count = 0;
        m_current = -1;
        return ARC_OK;
    }
    if (count > 0x7FFFFFFF)
        return Damaged("damaged end record (more items than a count holds)");
    zlib_filefunc64_def functions{};
    functions.zopen64_file = SourceOpen;
    functions.zread_file = SourceRead;
    functions.zwrite_file = SourceWrite;
    functions.ztell64_file = SourceTell;
    functions.zseek64_file = SourceSeek;
    functions.zclose_file = SourceClose;
    functions.zerror_file = SourceError;
    functions.opaque = &m_source;
    m_zip.reset(unzOpen2_64(&m_source, &functions));
    if (!m_zip)
        return ARC_E_OPENFILE;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(m_zip.get(), &global) != UNZ_OK) {
        Close();
        return ARC_E_OPENFILE;
    }
    // minizip finds the end records itself: it must have read the ones checked here.
    if (global.number_entry != count) {
        Close();
        return Damaged("damaged end record (read two ways)");
    }
    m_count = static_cast<int>(count);
    m_current = -1;
    unsigned extents = CheckItemExtents();
    if (m_openStopped) {
        Close();
        return ARC_E_OPENFILE;
    }
    if (extents != ARC_OK) {
        Close();
        return extents;
    }
    return ARC_OK;
}

unsigned CArchiveReader::CheckItemExtents()
{
    // Each item occupies its local header and its stored data; an item whose local header lies
    // inside another's (so that one stored block is extracted many times) makes the archive
    // unusable, as does one whose data reach past the archive's end. Items whose local header
    // does not agree with their entry, and entries refused for a missing field, are left out
    // here: they are never extracted. The count was checked against the directory: it bounds
    // what is kept here.
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    spans.reserve(static_cast<size_t>(m_count));
    for (int i = 0; i < m_count; ++i) {
        // The look at every item is the long part of opening a large archive: a stop ends it.
        if (m_stopCheck != nullptr && m_stopCheck(m_stopContext)) {
            m_openStopped = true;
            break;
        }
        if (!GoTo(i))
            break;
        if (EntryFault(i) != nullptr)
            continue;
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(m_zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            continue;
        if (unzOpenCurrentFile2(m_zip.get(), nullptr, nullptr, 1) != UNZ_OK)
            continue;
        int localExtra = unzGetLocalExtrafield(m_zip.get(), nullptr, 0);
        uint64_t dataStart = unzGetCurrentFileZStreamPos64(m_zip.get());
        unzCloseCurrentFile(m_zip.get());
        uint64_t header = 30 + info.size_filename + static_cast<uint64_t>(std::max(localExtra, 0));
        if (dataStart < header)
            continue;
        if (dataStart > m_source.length || info.compressed_size > m_source.length - dataStart) {
            m_current = -1;
            return Damaged("damaged item " + std::to_string(i) + " (its data reach past the archive's end)");
        }
        spans.emplace_back(dataStart - header, dataStart + info.compressed_size);
    }
    m_current = -1;
    std::sort(spans.begin(), spans.end());
    uint64_t reached = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (i > 0 && spans[i].first < reached)
            return ARC_E_CORRUPT;
        reached = std::max(reached, spans[i].second);
    }
    return ARC_OK;
}

unsigned CArchiveReader::OpenFile(const char* path)
{
    if (!path)
        return ARC_E_OPENFILE;
    m_ownedFile.reset(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_ownedFile)
        return ARC_E_OPENFILE;
    unsigned result = OpenHandle(m_ownedFile.get());
    return result == ARC_E_SEEK ? ARC_E_OPENFILE : result;
}

unsigned CArchiveReader::OpenHandle(HANDLE file)
{
    LARGE_INTEGER zero{}, pos{}, size{};
    if (file == nullptr || file == INVALID_HANDLE_VALUE ||
        !SetFilePointerEx(file, zero, &pos, FILE_CURRENT) || !GetFileSizeEx(file, &size))
        return ARC_E_SEEK;
    m_source.type = 1;
    m_source.file = file;
    m_source.base = pos.QuadPart;
    m_source.length = size.QuadPart > pos.QuadPart ? static_cast<uint64_t>(size.QuadPart - pos.QuadPart) : 0;
    m_source.cached.Attach(file, pos.QuadPart);
    return OpenSource();
}

unsigned CArchiveReader::OpenMemory(const void* data, unsigned length)
{
    if (!data)
        return ARC_E_OPENFILE;
    m_source.type = 2;
    m_source.data = static_cast<const unsigned char*>(data);
    m_source.length = length;
    m_source.position = 0;
    return OpenSource();
}

bool CArchiveReader::GoTo(int index)
{
    if (m_current < 0 || index < m_current) {
        if (unzGoToFirstFile(m_zip.get()) != UNZ_OK) {
            m_current = -1;
            return false;
        }
        m_current = 0;
    }
    while (m_current < index) {
        if (unzGoToNextFile(m_zip.get()) != UNZ_OK) {
            m_current = -1;
            return false;
        }
        ++m_current;
    }
    return true;
}

void CArchiveReader::EndOpenItem()
{
    if (m_openData) {
        m_openData->Close();
        delete m_openData;
        m_openData = nullptr;
    }
    m_openItem = -1;
    m_openItemEnded = false;
}

namespace {

// Drops each "." part of `name` with the separator after it ("./a" is "a", "a/./b" is "a/b", "."
// and "./" are empty; a last "." leaves the separator before it); false when there is none.
bool DropCurrentFolderParts(std::string* name)
{
    bool dropped = false;
    size_t start = 0;
    while (start < name->size()) {
        size_t end = name->find_first_of("\\/", start);
        if (end == std::string::npos)
            end = name->size();
        if (end - start == 1 && (*name)[start] == '.') {
            name->erase(start, end < name->size() ? 2 : 1);
            dropped = true;
            continue;
        }
        start = end + 1;
    }
    return dropped;
}

// The first part of `name` that is not a plain component, and the rule it breaks; false when
// every part is plain or empty (two separators in a row make an empty part, which names nothing).
bool FindUnsafePart(const std::string& name, std::string* part, const char** rule)
{
    size_t start = 0;
    for (;;) {
        size_t end = name.find_first_of("\\/", start);
        std::string current = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!current.empty()) {
            if (const char* fault = FileNameRules::ComponentFault(current)) {
                *part = current;
                *rule = fault;
                return true;
            }
        }
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

// The cause of a cleaned name that holds a part the name rules refuse.
std::string UnsafeNameCause(const std::string& name)
{
    std::string part;
    const char* rule = "";
    FindUnsafePart(name, &part, &rule);
    const std::string shownName = ShownBytes(name.data(), name.size(), name.size(), kCauseNameChars);
    if (part.size() == name.size())
        return NameRefused(shownName, rule);
    const std::string shownPart = ShownBytes(part.data(), part.size(), part.size(), kCausePartChars);
    return NameRefused(shownName, "part \"" + shownPart + "\" " + rule);
}

} // namespace

std::string CArchiveReader::CleanStoredName(const std::string& stored)
{
    static const char* const kClimbs[] = {"\\..\\", "\\../", "/../", "/..\\"};
    std::string name = stored;
    for (;;) {
        if (name.size() >= 2 && name[1] == ':') {
            name.erase(0, 2);
            continue;
        }
        if (!name.empty() && IsSep(name[0])) {
            name.erase(0, 1);
            continue;
        }
        if (name.size() >= 3 && name[0] == '.' && name[1] == '.' && IsSep(name[2])) {
            name.erase(0, 3);
            continue;
        }
        bool cut = false;
        for (const char* climb : kClimbs) {
            size_t at = name.find(climb);
            if (at != std::string::npos) {
                name.erase(0, at + 4);
                cut = true;
                break;
            }
        }
        if (!cut && !DropCurrentFolderParts(&name))
            return name;
    }
}

bool CArchiveReader::IsSafeItemName(const std::string& name)
{
    std::string part;
    const char* rule = nullptr;
    return !FindUnsafePart(name, &part, &rule);
}

bool CArchiveReader::IsSafeTargetPath(const std::string& path)
{
    if (path.empty() || path.size() >= kMaxPath)
        return false;
    size_t start = 0;
    if (path.size() >= 2 && path[1] == ':' && isalpha(static_cast<unsigned char>(path[0])))
        start = 2;
    return IsSafeItemName(path.substr(start));
}

namespace {
constexpr char kTempPrefix[] = "~hs";
}

bool CArchiveReader::IsExtractionTempName(const std::string& path)
{
    size_t start = path.find_last_of("\\/");
    std::string name = path.substr(start == std::string::npos ? 0 : start + 1);
    const size_t prefix = sizeof kTempPrefix - 1;
    if (name.size() <= prefix + 4 || _strnicmp(name.c_str(), kTempPrefix, prefix) != 0 ||
        _stricmp(name.c_str() + name.size() - 4, ".tmp") != 0)
        return false;
    for (size_t i = prefix; i < name.size() - 4; ++i) {
        if (!isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

namespace {

// Opens the current item's data, which checks that its local header agrees with the central
// directory, and reads the local header's extra field whole; the item is closed again.
unsigned ReadLocalExtraField(unzFile zip, std::vector<unsigned char>* extra)
{
    if (unzOpenCurrentFile2(zip, nullptr, nullptr, 1) != UNZ_OK)
        return ARC_E_CORRUPT;
    unsigned result = ARC_OK;
    int extraSize = unzGetLocalExtrafield(zip, nullptr, 0);
    if (extraSize < 0) {
        result = ARC_E_READ;
    } else if (extraSize > 0) {
        extra->resize(static_cast<size_t>(extraSize));
        int got = unzGetLocalExtrafield(zip, extra->data(), static_cast<unsigned>(extraSize));
        if (got != extraSize)
            result = ARC_E_READ;
    }
    unzCloseCurrentFile(zip);
    return result;
}

// The item's Windows attributes: kept from the stored ones when the item was made on a system
// that stores them (host 0, 7, 11, 14), made from the Unix mode bits otherwise.
DWORD AttributesOf(const unz_file_info64& info)
{
    unsigned host = (info.version >> 8) & 0xFF;
    if (host == 0 || host == 7 || host == 11 || host == 14) {
        return info.external_fa & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE);
    }
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
    if (info.external_fa & 0x40000000)
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(info.external_fa & 0x00800000))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

// The times of an extended timestamp block in the extra field replace the item's DOS times.
// Blocks are walked within both their declared sizes and the buffer.
void ApplyExtendedTimestamp(const std::vector<unsigned char>& extra, ArchiveItem* item)
{
    size_t pos = 0;
    while (pos + 4 <= extra.size()) {
        unsigned id = Le16(&extra[pos]);
        size_t declared = Le16(&extra[pos + 2]);
        size_t data = pos + 4;
        size_t avail = std::min(declared, extra.size() - data);
        if (id == 0x5455) {
            if (avail >= 1) {
                unsigned flags = extra[data];
                size_t off = 1;
                FILETIME* fields[3] = {&item->modifyTime, &item->accessTime, &item->createTime};
                for (int bit = 0; bit < 3; ++bit) {
                    if (!(flags & (1u << bit)))
                        continue;
                    if (off + 4 > avail)
                        break;
                    *fields[bit] = UnixToFileTime(static_cast<int32_t>(Le32(&extra[data + off])));
                    off += 4;
                }
            }
            break;
        }
        pos = data + declared;
    }
}

} // namespace

unsigned CArchiveReader::GetItem(int index, ArchiveItem* record)
{
    if (index < -1 || index >= m_count)
        return ARC_E_ARGS;
    EndOpenItem();
    if (index != -1 && index == m_cachedIndex) {
        *record = m_cached;
        return ARC_OK;
    }
    if (index == -1) {
        memset(record, 0, sizeof *record);
        record->index = m_count;
        return ARC_OK;
    }
    if (const char* fault = EntryFault(index)) {
        m_cause = fault;
        return ARC_E_CORRUPT;
    }
    if (!GoTo(index))
        return ARC_E_CORRUPT;

    // A stored name too long for a Windows path is refused whole, never cut. A name flagged as
    // UTF-8 is used in the ANSI code page, as every other name here; one that does not convert
    // exactly is refused, never written garbled.
    std::string storedName;
    std::string refusal;
    if (!StoredNameAsAnsi(index, &storedName, &refusal)) {
        m_cause = refusal;   // empty when the name could not be read
        return ARC_E_CORRUPT;
    }
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(m_zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return ARC_E_CORRUPT;
    // An item whose data this reader cannot inflate or decipher is refused here already: its
    // record would promise data that no extraction gives. The classic encryption is listed, and
    // refused at extraction when no password was given.
    std::string cause;
    unsigned storage = CurrentStorageRefusal(&cause);
    if (storage != ARC_OK && storage != ARC_E_PASSWORD)
        return storage;

    std::vector<unsigned char> extra;
    unsigned read = ReadLocalExtraField(m_zip.get(), &extra);
    if (read != ARC_OK)
        return read;

    // A name the rules refuse keeps the code of a refused entry; its cause says what it is.
    std::string name = CleanStoredName(storedName);
    if (!IsSafeItemName(name)) {
        m_cause = UnsafeNameCause(name);
        return ARC_E_CORRUPT;
    }

    ArchiveItem item{};
    item.index = index;
    snprintf(item.name, sizeof item.name, "%s", name.c_str());

    item.attributes = AttributesOf(info);
    // Sizes beyond the record's range read as its largest value, never as a small one.
    item.compressedSize = static_cast<int32_t>(std::min<ZPOS64_T>(info.compressed_size, INT32_MAX));
    item.uncompressedSize = static_cast<int32_t>(std::min<ZPOS64_T>(info.uncompressed_size, INT32_MAX));
    item.accessTime = item.createTime = item.modifyTime = DosToFileTime(static_cast<uint32_t>(info.dosDate));
    ApplyExtendedTimestamp(extra, &item);

    m_cached = item;
    m_cachedIndex = index;
    *record = item;
    return ARC_OK;
}

unsigned CArchiveReader::CurrentStorageRefusal(std::string* cause)
{
    cause->clear();
    // An entry whose sizes are not all there: its values would be the markers, or bytes that are
    // not its own.
    if (const char* fault = EntryFault(m_current)) {
        *cause = fault;
        m_cause = fault;
        return ARC_E_CORRUPT;
    }
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(m_zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return ARC_E_CORRUPT;
    std::vector<unsigned char> extra(static_cast<size_t>(info.size_file_extra));
    if (!extra.empty() &&
        unzGetCurrentFileInfo64(m_zip.get(), &info, nullptr, 0, extra.data(), static_cast<uLong>(extra.size()),
                                nullptr, 0) != UNZ_OK)
        return ARC_E_CORRUPT;
    return StorageRefusal(info, extra, m_hasPassword, cause);
}

unsigned CArchiveReader::GetStorageRefusal(int index, std::string* cause)
{
    cause->clear();
    if (index < 0 || index >= m_count)
        return ARC_E_ARGS;
    EndOpenItem();
    if (!GoTo(index))
        return ARC_E_CORRUPT;
    return CurrentStorageRefusal(cause);
}

unsigned CArchiveReader::GetStoredName(int index, std::string* text)
{
    text->clear();
    if (index < 0 || index >= m_count)
        return ARC_E_ARGS;
    EndOpenItem();
    if (!GoTo(index))
        return ARC_E_CORRUPT;
    unz_file_info64 info{};
    char stored[kShownNameBytes + 1] = {};
    if (unzGetCurrentFileInfo64(m_zip.get(), &info, stored, sizeof stored, nullptr, 0, nullptr, 0) != UNZ_OK)
        return ARC_E_CORRUPT;
    *text = ShownBytes(stored, info.size_filename, kShownNameBytes);
    return ARC_OK;
}

unsigned CArchiveReader::FindItem(const char* name, bool ignoreCase, int* index, ArchiveItem* record)
{
    EndOpenItem();
    // Stored names as GetItem reads them (a name flagged as UTF-8 in the ANSI code page), before
    // cleaning; letter case is ignored for ASCII letters only.
    int found = -1;
    for (int i = 0; name && found < 0 && i < m_count; ++i) {
        std::string stored;
        if (StoredNameAsAnsi(i, &stored) &&
            (ignoreCase ? _stricmp(stored.c_str(), name) : strcmp(stored.c_str(), name)) == 0)
            found = i;
    }
    if (found < 0) {
        if (index)
            *index = -1;
        if (record) {
            memset(record, 0, sizeof *record);
            record->index = -1;
        }
        return ARC_E_NOTFOUND;
    }
    if (index)
        *index = found;
    return record ? GetItem(found, record) : ARC_OK;
}

bool CArchiveReader::StoredNameAsAnsi(int index, std::string* name, std::string* refusal)
{
    if (refusal != nullptr)
        refusal->clear();
    if (!GoTo(index))
        return false;
    unz_file_info64 info{};
    char stored[kMaxPath] = {};
    if (unzGetCurrentFileInfo64(m_zip.get(), &info, stored, sizeof stored - 1, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    const char* fault = nullptr;
    if (info.size_filename >= kMaxPath) {
        fault = kNameTooLong;
    } else if (strlen(stored) != info.size_filename) {
        fault = kNameControl;   // a zero byte
    } else if (info.flag & 0x800) {
        const char* conversion = nullptr;
        if (!Utf8NameToAnsi(stored, name, &conversion))
            fault = conversion;
        else if (name->size() >= kMaxPath)
            fault = kNameTooLong;
    } else {
        *name = stored;
    }
    if (fault != nullptr && refusal != nullptr)
        *refusal = NameRefused(ShownBytes(stored, info.size_filename, kMaxPath - 1, kCauseNameChars), fault);
    return fault == nullptr;
}

namespace {

// Makes each missing folder of base + path, from the top down.
void MakeFolderWalk(const std::string& base, const std::string& path)
{
    if (!base.empty() && GetFileAttributesA(base.c_str()) == INVALID_FILE_ATTRIBUTES)
        CreateDirectoryA(base.c_str(), nullptr);
    if (path.empty())
        return;
    size_t last = path.find_last_of("\\/");
    if (last != std::string::npos && last > 0)
        MakeFolderWalk(base, path.substr(0, last));
    std::string full = base + path;
    if (full.size() < kMaxPath && GetFileAttributesA(full.c_str()) == INVALID_FILE_ATTRIBUTES)
        CreateDirectoryA(full.c_str(), nullptr);
}

} // namespace

void CArchiveReader::CreateFolders(const std::string& base, const std::string& path)
{
    // Most items go to a folder that is there already: one look at the deepest folder settles
    // that, since the paths reaching here hold no "." or ".." part and every folder above an
    // existing one exists too. The walk from the top runs only when it is not there.
    const std::string deepest = base + path;
    if (!path.empty() && deepest.size() < kMaxPath && GetFileAttributesA(deepest.c_str()) != INVALID_FILE_ATTRIBUTES)
        return;
    MakeFolderWalk(base, path);
}

unsigned CArchiveReader::WriteItemTo(HANDLE target)
{
    m_writeError = 0;
    if (m_buffer.empty())
        m_buffer.resize(kBufferSize);
    std::string cause;
    unsigned storage = CurrentStorageRefusal(&cause);
    if (storage != ARC_OK)
        return storage;   // nothing of the item is read, nothing written
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(m_zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return ARC_E_CORRUPT;
    ItemData data(m_zip.get(), info);
    unsigned result = data.Open(m_hasPassword ? &m_password : nullptr);
    if (result != ARC_OK && data.Cause() != nullptr)
        m_cause = data.Cause();
    // Never more than the item's declared size is written, whatever its data inflate to.
    uint64_t written = 0;
    unsigned buffers = 0;
    while (result == ARC_OK && !data.AtEnd()) {
        // A stop ends the write; the caller throws away what was written.
        if (++buffers % kBuffersPerStopQuestion == 0 && m_stopCheck != nullptr && m_stopCheck(m_stopContext)) {
            result = ARC_E_WRITE;
            break;
        }
        unsigned got = 0;
        result = data.Read(m_buffer.data(), kBufferSize, &got);
        if (result != ARC_OK) {
            if (data.Cause() != nullptr)
                m_cause = data.Cause();
            break;
        }
        if (got == 0 || got > info.uncompressed_size - written) {
            m_cause = got == 0 ? kCauseDataEndEarly : kCauseDamagedData;
            result = ARC_E_FLATE;
            break;
        }
        written += got;
        if (!WriteAll(target, m_buffer.data(), got)) {
            m_writeError = GetLastError();
            result = ARC_E_WRITE;
        }
    }
    unsigned closed = data.Close();
    return result != ARC_OK ? result : closed;
}

unsigned CArchiveReader::PrepareExtraction(int index, ArchiveItem* item)
{
    EndOpenItem();
    if (index < 0 || index >= m_count)
        return ARC_E_ARGS;
    unsigned named = GetItem(index, item);
    if (named != ARC_OK)
        return named;   // an item whose stored name is refused is never written
    return GoTo(index) ? ARC_OK : ARC_E_CORRUPT;
}

unsigned CArchiveReader::ExtractToPath(int index, const char* path, ArchiveFileExtraction* how)
{
    if (!path) {
        EndOpenItem();
        return ARC_E_ARGS;
    }
    ArchiveItem item{};
    unsigned prepared = PrepareExtraction(index, &item);
    if (prepared != ARC_OK)
        return prepared;

    std::string target = path;
    if (item.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        bool absolute = IsAbsolute(target);
        if (!absolute && m_baseFolder.empty())
            return ARC_E_ARGS;
        std::string full = absolute ? target : m_baseFolder + target;
        if (!IsSafeTargetPath(full))
            return ARC_E_OPENFILE;
        if (absolute)
            CreateFolders("", target);
        else
            CreateFolders(m_baseFolder, target);
        // Written only when a folder stands at the path: a file of that name, or a folder that
        // could not be made, is a target that cannot be created.
        std::string folder = full;
        while (!folder.empty() && IsSep(folder.back()))
            folder.pop_back();
        DWORD made = GetFileAttributesA(folder.c_str());
        if (made == INVALID_FILE_ATTRIBUTES || !(made & FILE_ATTRIBUTE_DIRECTORY))
            return ARC_E_OPENFILE;
        return ARC_OK;
    }

    // An item whose data are not read here leaves nothing behind, not even its target's folders.
    std::string cause;
    unsigned storage = CurrentStorageRefusal(&cause);
    if (storage != ARC_OK)
        return storage;

    // Only the folder part decides whether the path is absolute: "C:a.txt" is a file name
    // under the base folder (and refused there for its colon).
    size_t last = target.find_last_of("\\/");
    std::string folderPart = last == std::string::npos ? std::string() : target.substr(0, last + 1);
    std::string fileName = last == std::string::npos ? target : target.substr(last + 1);
    bool absolute = IsAbsolute(folderPart);
    if (!absolute && m_baseFolder.empty())
        return ARC_E_ARGS;
    std::string full = absolute ? target : m_baseFolder + target;
    if (fileName.empty() || !IsSafeTargetPath(full))
        return ARC_E_OPENFILE;
    if (absolute)
        CreateFolders("", folderPart);
    else
        CreateFolders(m_baseFolder, folderPart);

    return ExtractFileItem(item, full, how);
}

namespace {

CArchiveReader::ExtractionSeam g_extractionSeam = nullptr;

void AtPoint(CArchiveReader::ExtractionPoint point, const std::string& path)
{
    if (g_extractionSeam != nullptr)
        g_extractionSeam(point, path.c_str());
}

void NoteFileFault(ArchiveFileExtraction* how, unsigned step, DWORD error, const std::string& file, bool temporary)
{
    if (how == nullptr)
        return;
    how->step = step;
    how->error = error;
    how->temporary = temporary;
    snprintf(how->file, sizeof how->file, "%s", file.c_str());
}

// True when nobody holds the file at `path` open (or there is none): an open that shares
// nothing succeeds, or finds no file. A name whose file is deleted while another process still
// holds it is refused with an error of its own, and is not free.
bool FileFree(const std::string& path)
{
    UniqueFileHandle probe(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                       nullptr));
    if (probe)
        return true;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

} // namespace

void CArchiveReader::SetExtractionSeam(ExtractionSeam seam)
{
    g_extractionSeam = seam;
}

void CArchiveReader::AtExtractionPoint(ExtractionPoint point, const char* path)
{
    AtPoint(point, path);
}

unsigned CArchiveReader::ExtractFileItem(const ArchiveItem& item, const std::string& full, ArchiveFileExtraction* how)
{
    // An existing read-only file or a folder of that name is not replaced.
    DWORD existing = CExtractionFile::AttributesOf(full);
    if (existing != INVALID_FILE_ATTRIBUTES &&
        (existing & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
        NoteFileFault(how, ARCHIVE_FILE_STEP_TARGET, 0, full, false);
        return ARC_E_OPENFILE;
    }

    // The data go to a new file beside the target, which replaces the target only when complete.
    std::string folder = full.substr(0, full.find_last_of("\\/") + 1);
    if (m_buffer.empty())
        m_buffer.resize(kBufferSize);
    CExtractionFile file;
    if (!file.Make(folder)) {
        NoteFileFault(how, ARCHIVE_FILE_STEP_TEMPORARY_MAKE, GetLastError(), folder, true);
        return ARC_E_OPENFILE;
    }
    AtPoint(ExtractionPoint::TemporaryMade, file.Path());
    unsigned result = WriteItemTo(file.Get());
    if (result != ARC_OK) {
        if (result == ARC_E_WRITE && m_writeError != 0)
            NoteFileFault(how, ARCHIVE_FILE_STEP_TEMPORARY_WRITE, m_writeError, file.Path(), true);
        return result;
    }
    SetFileTime(file.Get(), &item.createTime, &item.accessTime, &item.modifyTime);
    DWORD attributes = item.attributes;
    if (how != nullptr && how->plainAttributes)
        attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    file.SetAttributes(attributes);
    if (how != nullptr && how->staged != nullptr) {
        *how->staged = std::move(file);
        return ARC_OK;
    }

    // A replace refused while the target is then found free (its holder let go meanwhile) is
    // tried again at once: the outcome is that of the last try, never of the look.
    DWORD replaceError = 0;
    for (int attempt = 0; !file.RenameTo(full, true); ++attempt) {
        replaceError = GetLastError();
        if (attempt == 0)
            AtPoint(ExtractionPoint::ReplaceFailed, full);
        const bool refused = replaceError == ERROR_SHARING_VIOLATION || replaceError == ERROR_LOCK_VIOLATION ||
                             replaceError == ERROR_ACCESS_DENIED;
        if (attempt >= 2 || !refused)
            break;
        if (!FileFree(full)) {
            if (how != nullptr)
                how->held = true;
            break;
        }
        replaceError = 0;
    }
    if (replaceError == 0) {
        file.Release();
        AtPoint(ExtractionPoint::Replaced, full);
        return ARC_OK;
    }
    file.Release();
    NoteFileFault(how, ARCHIVE_FILE_STEP_REPLACE, replaceError, full, false);
    // A failed replace leaves its system error code as the last error, for the caller to judge.
    SetLastError(replaceError);
    return ARC_E_OPENFILE;
}

unsigned CArchiveReader::ExtractToHandle(int index, HANDLE file)
{
    ArchiveItem item{};
    unsigned prepared = PrepareExtraction(index, &item);
    if (prepared != ARC_OK)
        return prepared;
    if (item.attributes & FILE_ATTRIBUTE_DIRECTORY)
        return ARC_OK;
    unsigned result = WriteItemTo(file);
    if (result == ARC_OK)
        SetFileTime(file, &item.createTime, &item.accessTime, &item.modifyTime);
    return result;
}

unsigned CArchiveReader::ExtractToMemory(int index, void* buffer, unsigned size)
{
    if (index != m_openItem || !m_openData) {
        EndOpenItem();
        if (index < 0 || index >= m_count || (!buffer && size))
            return ARC_E_ARGS;
        if (!GoTo(index))
            return ARC_E_CORRUPT;
        std::string cause;
        unsigned storage = CurrentStorageRefusal(&cause);
        if (storage != ARC_OK)
            return storage;
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(m_zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return ARC_E_CORRUPT;
        m_openData = new ItemData(m_zip.get(), info);
        unsigned opened = m_openData->Open(m_hasPassword ? &m_password : nullptr);
        if (opened != ARC_OK) {
            if (m_openData->Cause() != nullptr)
                m_cause = m_openData->Cause();
            EndOpenItem();
            return opened;
        }
        m_openItem = index;
    }
    if (m_openItemEnded) {
        // The end was reported by the previous call: nothing more to give.
        EndOpenItem();
        return ARC_OK;
    }
    unsigned got = 0;
    unsigned result = m_openData->Read(static_cast<char*>(buffer), size, &got);
    if (result != ARC_OK) {
        if (m_openData->Cause() != nullptr)
            m_cause = m_openData->Cause();
        EndOpenItem();
        return result;
    }
    if (m_openData->AtEnd()) {
        // Check the data against the stored CRC-32 as soon as the end is reached.
        unsigned closed = m_openData->Close();
        if (closed != ARC_OK) {
            EndOpenItem();
            return closed;
        }
        m_openItemEnded = true;
        if (got == 0)
            EndOpenItem();
        return ARC_OK;
    }
    if (got == 0) {
        EndOpenItem();
        m_cause = kCauseDataEndEarly;
        return ARC_E_FLATE;
    }
    return ARC_MORE;
}

unsigned CArchiveReader::SetBaseFolder(const char* folder)
{
    if (!folder)
        return ARC_E_ARGS;
    std::string base = folder;
    if (base.empty() || base.size() >= kMaxPath - 1)
        return ARC_E_ARGS;   // an empty folder would make the drive root the base
    m_baseFolder = WithSeparator(base);
    return ARC_OK;
}

void CArchiveReader::Close()
{
    EndOpenItem();
    m_zip.reset();
    m_ownedFile.reset();
    m_password.assign(m_password.size(), '\0');
    m_password.clear();
    m_hasPassword = false;
    std::vector<char>().swap(m_buffer);
    m_cachedIndex = -1;
}
