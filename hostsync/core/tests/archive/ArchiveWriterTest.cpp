// The archive writer. Archives are read back through the archive reader and by walking their
// records here; those named in "writer_archives\manifest.txt" beside this program are checked
// afterwards by Python's zipfile and Info-ZIP's unzip (check_written_archives.py).
#include <gtest/gtest.h>

#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ImportHook.h"
#include "hostsync/core/archive/CArchiveReader.h"
#include "hostsync/core/archive/CArchiveWriter.h"
#include "hostsync/core/tests/TestFiles.h"

using testfiles::TempFolder;

namespace {

using Bytes = std::vector<unsigned char>;

// ---- data and files ----

Bytes Random(size_t n, unsigned seed)
{
    // The same seed always gives the same bytes. Each byte is the low 8 bits of one 32-bit draw,
    // so the data hardly compress at all.
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& c : b)
        c = static_cast<unsigned char>(gen());
    return b;
}

// Text-like data with repeats near and far, so matches of every length and distance occur.
Bytes Structured(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes b;
    // Reserving n bytes up front means the push_back calls below never regrow the vector, because
    // the loop stops at n bytes.
    b.reserve(n);
    static const char* const kWords[] = {"BodySar=", "TASar=1\r\n", "[GENERAL]\r\n", "AT+XBCDE=", "0,1,2,3,"};
    while (b.size() < n) {
        // A pick of 0–4 (five in eight) appends one of the words. A pick of 5–6 copies earlier
        // output once more than 300 bytes exist. Anything else appends one random byte.
        unsigned pick = gen() % 8;
        if (pick < 5) {
            for (const char* p = kWords[pick]; *p && b.size() < n; ++p)
                b.push_back(static_cast<unsigned char>(*p));
        } else if (pick < 7 && b.size() > 300) {
            // The distance runs from 1 to the smaller of the current size and 40000, so `from`
            // never drops below 0. For example, with 1000 bytes written the distance falls in
            // 1–1000.
            size_t distance = 1 + gen() % std::min<size_t>(b.size(), 40000);
            // Lengths of 3–302 reach past deflate's longest match of 258 bytes.
            size_t length = 3 + gen() % 300;
            size_t from = b.size() - distance;
            // When the length exceeds the distance, the copy reads bytes it has just appended,
            // which repeats a short pattern. The size check stops the copy at exactly n bytes.
            for (size_t i = 0; i < length && b.size() < n; ++i)
                b.push_back(b[from + i]);
        } else {
            b.push_back(static_cast<unsigned char>(gen()));
        }
    }
    return b;
}

bool WriteBytes(const std::string& path, const Bytes& data)
{
    // CREATE_ALWAYS truncates an existing file, so rewriting a path leaves only the new bytes.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // An empty vector skips WriteFile and yields an empty file. Otherwise success also needs every
    // byte to have been written.
    bool ok = data.empty() || (WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
                               written == data.size());
    CloseHandle(f);
    return ok;
}

Bytes ReadBytes(const std::string& path)
{
    Bytes data;
    // Returns an empty vector when the file cannot be opened.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return data;
    LARGE_INTEGER size{};
    GetFileSizeEx(f, &size);
    data.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!data.empty())
        ReadFile(f, data.data(), static_cast<DWORD>(data.size()), &got, nullptr);
    // Trims to what ReadFile reported, so a short read gives a shorter vector rather than trailing
    // zeros.
    data.resize(got);
    CloseHandle(f);
    return data;
}

uint32_t Crc(const Bytes& data)
{
    // zlib's CRC-32 started from 0, the checksum ZIP stores for each item.
    return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// ---- the archives handed to the outside check ----

std::string OutFolder()
{
    // The static keeps one folder per process. The first call deletes what an earlier run left,
    // recreates the folder empty, and so the manifest only lists this run's archives.
    static std::string folder;
    if (folder.empty()) {
        folder = testfiles::ProgramFolder() + "writer_archives\\";
        testfiles::RemoveTree(folder);
        CreateDirectoryA(folder.c_str(), nullptr);
    }
    return folder;
}

// One item as a test expects to find it: its name in archive form, its method (0 stored, 8
// deflated, as ZIP numbers them), its uncompressed data and its external attributes.
struct Expected {
    std::string name;
    unsigned method;
    Bytes data;
    uint32_t external;
};

// One line per archive and per item: the outside check compares names, order, methods, sizes,
// CRCs, attributes and data.
void Announce(const std::string& file, const char* password, const std::vector<Expected>& items)
{
    // Opened in append mode because each test adds its own archive's lines to the one shared
    // manifest.
    FILE* f = fopen((OutFolder() + "manifest.txt").c_str(), "ab");
    // This ASSERT returns from this helper only; the calling test goes on.
    ASSERT_NE(f, nullptr);
    // An archive line holds the file name and the password, left empty when there is none. The
    // item lines that follow belong to it and hold the name, method, size, CRC and attributes, the
    // last two as 8 hex digits.
    fprintf(f, "archive\t%s\t%s\n", file.c_str(), password ? password : "");
    for (const auto& item : items)
        fprintf(f, "item\t%s\t%u\t%zu\t%08x\t%08x\n", item.name.c_str(), item.method, item.data.size(),
                static_cast<unsigned>(Crc(item.data)), static_cast<unsigned>(item.external));
    fclose(f);
}

// ---- walking the records ----

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p)
{
    // Assembles four little-endian bytes, the byte order of every ZIP field.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// One item as its central directory entry describes it, plus the fields read again from its local
// header.
struct Record {
    std::string name;
    uint16_t versionMade, versionNeeded, flags, method, time, date;
    uint32_t crc, compressedSize, uncompressedSize, external, offset;
    // The local header as found at the offset.
    uint16_t localFlags, localMethod;
    uint32_t localCrc, localCompressed, localUncompressed;
    Bytes localExtra, centralExtra;
    // Offset of the item's first data byte in `zip`. For an encrypted item this is the first byte
    // of its 12-byte encryption header.
    size_t dataStart;
    bool descriptor;   // a data descriptor with the final values follows the data
};

// Walks an archive whose offsets count from the start of `zip`.
std::vector<Record> Walk(const Bytes& zip)
{
    // Expects the archive to end with a 22-byte end record and no archive comment: the end record
    // must sit exactly at size - 22, and the central directory must end right where the end record
    // starts.
    std::vector<Record> records;
    EXPECT_GE(zip.size(), 22u);
    if (zip.size() < 22)
        return records;
    const unsigned char* end = zip.data() + zip.size() - 22;
    // The end of central directory signature.
    EXPECT_EQ(Le32(end), 0x06054B50u);
    // Total entries at +10 and entries on this disk at +8 must agree for a one-disk archive.
    unsigned count = Le16(end + 10);
    EXPECT_EQ(Le16(end + 8), count);
    uint32_t directorySize = Le32(end + 12);
    size_t at = Le32(end + 16);
    // For example, a 5000-byte archive with a 300-byte directory must have its directory at offset
    // 4678.
    EXPECT_EQ(at + directorySize, zip.size() - 22);
    // The bound stops the loop at the buffer's end if the count claims more entries than there is
    // room for. Each central entry is 46 fixed bytes followed by its name, extra field and
    // comment.
    for (unsigned i = 0; i < count && at + 46 <= zip.size(); ++i) {
        const unsigned char* c = zip.data() + at;
        // The central directory header signature.
        EXPECT_EQ(Le32(c), 0x02014B50u);
        Record r{};
        r.versionMade = Le16(c + 4);
        r.versionNeeded = Le16(c + 6);
        r.flags = Le16(c + 8);
        r.method = Le16(c + 10);
        r.time = Le16(c + 12);
        r.date = Le16(c + 14);
        r.crc = Le32(c + 16);
        r.compressedSize = Le32(c + 20);
        r.uncompressedSize = Le32(c + 24);
        unsigned n = Le16(c + 28), m = Le16(c + 30), k = Le16(c + 32);
        r.external = Le32(c + 38);
        r.offset = Le32(c + 42);
        r.name.assign(reinterpret_cast<const char*>(c + 46), n);
        r.centralExtra.assign(c + 46 + n, c + 46 + n + m);
        // Skips the name, extra field and comment, whose lengths are n, m and k, to reach the next
        // entry.
        at += 46 + n + m + k;

        const unsigned char* l = zip.data() + r.offset;
        // The local file header signature at the offset the central entry gives.
        EXPECT_EQ(Le32(l), 0x04034B50u);
        r.localFlags = Le16(l + 6);
        r.localMethod = Le16(l + 8);
        r.localCrc = Le32(l + 14);
        r.localCompressed = Le32(l + 18);
        r.localUncompressed = Le32(l + 22);
        unsigned ln = Le16(l + 26), lm = Le16(l + 28);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(l + 30), ln), r.name);
        r.localExtra.assign(l + 30 + ln, l + 30 + ln + lm);
        // A local header is 30 fixed bytes plus its own name and extra field, whose lengths may
        // differ from the central ones.
        r.dataStart = r.offset + 30 + ln + lm;
        size_t after = r.dataStart + r.compressedSize;
        // A descriptor is recognized only by its signature right after the data, with 16 bytes in
        // all. Its CRC and sizes must equal the central entry's.
        r.descriptor = after + 16 <= zip.size() && Le32(zip.data() + after) == 0x08074B50u;
        if (r.descriptor) {
            EXPECT_EQ(Le32(zip.data() + after + 4), r.crc);
            EXPECT_EQ(Le32(zip.data() + after + 8), r.compressedSize);
            EXPECT_EQ(Le32(zip.data() + after + 12), r.uncompressedSize);
        }
        records.push_back(r);
    }
    return records;
}

// Inflates an item's raw data with zlib.
Bytes Inflate(const Bytes& zip, const Record& r)
{
    // One byte more than expected, so inflated output longer than the recorded size shows up as a
    // wrong length rather than being cut off.
    Bytes out(r.uncompressedSize + 1);
    z_stream z{};
    // Negative window bits select raw deflate, the form ZIP stores, without zlib's header and
    // trailer.
    EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    z.next_in = const_cast<Bytef*>(zip.data() + r.dataStart);
    z.avail_in = r.compressedSize;
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << r.name;
    EXPECT_EQ(z.avail_in, 0u) << r.name;   // the stream ends exactly at the recorded size
    // Keeps only the bytes inflate produced.
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return out;
}

// Every item's data through the archive reader: name and data, in order.
std::vector<std::pair<std::string, Bytes>> ReadBack(const Bytes& zip, const char* password)
{
    std::vector<std::pair<std::string, Bytes>> items;
    ArchiveHandle* h = OpenArchiveMemory(zip.data(), static_cast<unsigned>(zip.size()), password);
    EXPECT_NE(h, nullptr);
    if (!h)
        return items;
    ArchiveItem info{};
    // Index -1 asks about the archive as a whole; the index it returns is the item count.
    EXPECT_EQ(GetZipItem(h, -1, &info), ARC_OK);
    int count = info.index;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(GetZipItem(h, i, &info), ARC_OK);
        Bytes data;
        // Folder entries are listed with empty data and are not extracted.
        if (!(info.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            std::vector<unsigned char> chunk(65536);
            unsigned rc;
            do {
                // Each call fills the chunk with the next part of the item. ARC_MORE means more
                // follows, and ARC_OK means this was the last part.
                rc = ExtractItemToMemory(h, i, chunk.data(), static_cast<unsigned>(chunk.size()));
                // Caps the appended bytes at what is still missing, so the final partial chunk
                // adds only its valid part. A 100000-byte item takes 65536 bytes, then 34464.
                size_t got = std::min<size_t>(chunk.size(), info.uncompressedSize - data.size());
                if (rc == ARC_OK || rc == ARC_MORE)
                    data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
            } while (rc == ARC_MORE);
            // The loop ends on ARC_OK or on any error, and only ARC_OK counts as a complete
            // extraction.
            EXPECT_EQ(rc, ARC_OK) << info.name;
        }
        items.emplace_back(info.name, data);
    }
    CloseArchiveReader(h);
    return items;
}

void ExpectContents(const Bytes& zip, const char* password, const std::vector<Expected>& expected)
{
    // Checks two views against the same list. The reader's view covers names and data in order;
    // the raw records cover method, attributes, CRC, size and the version fields.
    auto back = ReadBack(zip, password);
    ASSERT_EQ(back.size(), expected.size());
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].first, expected[i].name);
        EXPECT_TRUE(back[i].second == expected[i].data) << expected[i].name;
    }
    auto records = Walk(zip);
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].method, expected[i].method) << expected[i].name;
        EXPECT_EQ(records[i].external, expected[i].external) << expected[i].name;
        EXPECT_EQ(records[i].crc, Crc(expected[i].data)) << expected[i].name;
        EXPECT_EQ(records[i].uncompressedSize, expected[i].data.size()) << expected[i].name;
        // The fixed "version made by" and "version needed" values the writer must put in every
        // central entry.
        EXPECT_EQ(records[i].versionMade, 0x0B17);
        EXPECT_EQ(records[i].versionNeeded, 20);
    }
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The external attributes that items added from memory or from handles, and folders, must carry,
// as the expectations below use them.
constexpr uint32_t kMemoryAttributes = 0x80000000;
constexpr uint32_t kFolderAttributes = 0x41C00010;

// A pipe's reading end drained by a thread into a byte vector.
class PipeSink {
public:
    PipeSink()
    {
        // The pipe exists before the thread starts. m_data is already constructed, because members
        // are initialized before the constructor body runs.
        CreatePipe(&m_read, &m_write, nullptr, 0);
        m_thread = std::thread([this] {
            unsigned char buf[4096];
            DWORD got = 0;
            // The loop ends when ReadFile fails after the write end is closed, or when it reports
            // zero bytes.
            while (ReadFile(m_read, buf, sizeof buf, &got, nullptr) && got > 0)
                m_data.insert(m_data.end(), buf, buf + got);
        });
    }
    // Calls Finish first, so the thread has stopped before the read end is closed.
    ~PipeSink() { Finish(); CloseHandle(m_read); }
    HANDLE WriteEnd() const { return m_write; }
    // Closing the write end lets the reading thread see the end, and then the thread is joined.
    // m_write is nulled, so a second call such as the destructor's only returns the data.
    const Bytes& Finish()
    {
        if (m_write) {
            CloseHandle(m_write);
            m_write = nullptr;
            m_thread.join();
        }
        // The data are complete only after the join; before that the thread may still be
        // appending.
        return m_data;
    }

private:
    HANDLE m_read = nullptr, m_write = nullptr;
    std::thread m_thread;
    Bytes m_data;
};

// A pipe's writing end fed by a thread; the reading end is the source handed to the writer.
class PipeSource {
public:
    // m_data is filled before the thread starts, so the thread always sees all of it.
    explicit PipeSource(Bytes data) : m_data(std::move(data))
    {
        CreatePipe(&m_read, &m_write, nullptr, 0);
        m_thread = std::thread([this] {
            size_t at = 0;
            while (at < m_data.size()) {
                DWORD n = static_cast<DWORD>(std::min<size_t>(4096, m_data.size() - at)), put = 0;
                // WriteFile fails once the read end is closed, which ends the feed early.
                if (!WriteFile(m_write, m_data.data() + at, n, &put, nullptr))
                    break;
                at += put;
            }
            // Closing the write end marks the end of data for whoever reads the pipe.
            CloseHandle(m_write);
        });
    }
    ~PipeSource()
    {
        // Closing the read end first makes a WriteFile that is blocked because the consumer
        // stopped reading fail. That happens with the refused item in PipeOutputAndSources, and
        // joining first could wait forever.
        CloseHandle(m_read);
        m_thread.join();
    }
    HANDLE ReadEnd() const { return m_read; }

private:
    Bytes m_data;
    HANDLE m_read = nullptr, m_write = nullptr;
    std::thread m_thread;
};

// The traditional PKWARE encryption's three keys, started from a password, decrypting byte by byte.
class TraditionalKeys {
public:
    // Each password byte goes through the key update, starting from the scheme's fixed initial
    // keys.
    explicit TraditionalKeys(const std::string& password)
    {
        for (char c : password)
            Update(static_cast<unsigned char>(c));
    }
    unsigned char Decrypt(unsigned char c)
    {
        // The keystream byte comes from the low 16 bits of key 2 with bit 1 forced on. The key
        // update is fed the plaintext, so bytes must be decrypted strictly in order from an item's
        // first encrypted byte.
        unsigned temp = (m_keys[2] & 0xFFFF) | 2;
        unsigned char plain = static_cast<unsigned char>(c ^ ((temp * (temp ^ 1)) >> 8));
        Update(plain);
        return plain;
    }
    // The three 32-bit keys as 12 raw bytes, which EncryptionKeysDoNotOutliveTheItem searches for
    // in the writer's memory.
    const uint32_t* Keys() const { return m_keys; }

private:
    void Update(unsigned char c)
    {
        // Keys 0 and 2 each advance by one CRC-32 step using zlib's table. Key 1 takes a linear
        // congruential step fed by key 0's low byte, and key 2 is fed key 1's top byte.
        const z_crc_t* table = get_crc_table();
        m_keys[0] = static_cast<uint32_t>(table[(m_keys[0] ^ c) & 0xFF] ^ (m_keys[0] >> 8));
        m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813u + 1;
        m_keys[2] = static_cast<uint32_t>(table[(m_keys[2] ^ (m_keys[1] >> 24)) & 0xFF] ^ (m_keys[2] >> 8));
    }
    uint32_t m_keys[3] = {305419896u, 591751049u, 878082192u};
};

} // namespace

// A file archive without a password: folders, methods by extension, empty, large compressible
// and incompressible items, file attributes; every local header is rewritten with its final
// values and no data descriptor follows.
TEST(ArchiveWriter, FileArchiveOfMixedItems)
{
    TempFolder temp;
    // 1 MiB of text-like data, the item whose compressed size is checked at the end of this test.
    Bytes text = Structured(1 << 20, 1);
    Bytes noise = Random(300000, 2);
    Bytes program = Text("MZ\x90");
    // A 3-byte start padded to 5000 bytes with 0x11.
    program.resize(5000, 0x11);
    ASSERT_TRUE(WriteBytes(temp / "big.txt", text));
    ASSERT_TRUE(WriteBytes(temp / "empty.ini", {}));
    ASSERT_TRUE(WriteBytes(temp / "tool.exe", program));
    ASSERT_TRUE(WriteBytes(temp / "locked.cfg", Text("read only")));
    // A read-only source file; the attribute shows in its recorded external attributes.
    SetFileAttributesA((temp / "locked.cfg").c_str(), FILE_ATTRIBUTE_READONLY);

    std::string path = OutFolder() + "mixed.zip";
    // A null password, so no item is encrypted.
    ArchiveHandle* h = CreateArchiveFile(path.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(IsArchiveWriter(h));
    EXPECT_FALSE(IsArchiveReader(h));
    // Added without a trailing slash. The expectations show the writer stores "cfg/", and at the
    // next line that backslashes become forward slashes.
    EXPECT_EQ(AddFolderToArchive(h, "cfg"), ARC_OK);
    EXPECT_EQ(AddFileToArchive(h, "cfg\\big.txt", (temp / "big.txt").c_str()), ARC_OK);
    EXPECT_EQ(AddFileToArchive(h, "cfg\\sub\\empty.ini", (temp / "empty.ini").c_str()), ARC_OK);
    // Random data are still given method 8, because the method follows the extension and not
    // whether the data shrink.
    EXPECT_EQ(AddMemoryToArchive(h, "noise.bin", noise.data(), static_cast<unsigned>(noise.size())), ARC_OK);
    // The extension test ignores case, so ".ZIP" is stored while ".zipx" is deflated.
    EXPECT_EQ(AddMemoryToArchive(h, "data.ZIP", noise.data(), 70000), ARC_OK);
    EXPECT_EQ(AddMemoryToArchive(h, "data.zipx", text.data(), 70000), ARC_OK);
    EXPECT_EQ(AddFileToArchive(h, "tool.exe", (temp / "tool.exe").c_str()), ARC_OK);
    EXPECT_EQ(AddFileToArchive(h, "locked.cfg", (temp / "locked.cfg").c_str()), ARC_OK);
    // A name that already ends in a slash is stored as "logs/", without a second slash.
    EXPECT_EQ(AddFolderToArchive(h, "logs/"), ARC_OK);
    EXPECT_EQ(CloseArchiveWriter(h), ARC_OK);
    SetFileAttributesA((temp / "locked.cfg").c_str(), FILE_ATTRIBUTE_NORMAL);

    // Items must come back in the order they were added, which is the order ExpectContents
    // compares.
    std::vector<Expected> expected = {
        {"cfg/", 0, {}, kFolderAttributes},
        {"cfg/big.txt", 8, text, 0x81800020},
        {"cfg/sub/empty.ini", 8, {}, 0x81800020},
        {"noise.bin", 8, noise, kMemoryAttributes},
        {"data.ZIP", 0, Bytes(noise.begin(), noise.begin() + 70000), kMemoryAttributes},
        {"data.zipx", 8, Bytes(text.begin(), text.begin() + 70000), kMemoryAttributes},
        {"tool.exe", 8, program, 0x81C00020},
        {"locked.cfg", 8, Text("read only"), 0x81000021},
        {"logs/", 0, {}, kFolderAttributes},
    };
    Bytes zip = ReadBytes(path);
    ExpectContents(zip, nullptr, expected);
    for (const Record& r : Walk(zip)) {
        // With a seekable file and no password, deflated items carry only flag bit 1 and all other
        // entries have no flags. The local header must hold the same flags, CRC and sizes, and no
        // descriptor may follow.
        EXPECT_EQ(r.flags, r.method == 8 ? 2 : 0) << r.name;
        EXPECT_EQ(r.localFlags, r.flags) << r.name;
        EXPECT_EQ(r.localCrc, r.crc) << r.name;
        EXPECT_EQ(r.localCompressed, r.compressedSize) << r.name;
        EXPECT_EQ(r.localUncompressed, r.uncompressedSize) << r.name;
        EXPECT_FALSE(r.descriptor) << r.name;
        // The local extra field must be one extended-timestamp block: a 2-byte tag, a 2-byte
        // length of 13, a flag byte of 7 and three 4-byte Unix times.
        ASSERT_EQ(r.localExtra.size(), 17u);
        EXPECT_EQ(Le16(&r.localExtra[0]), 0x5455);
        EXPECT_EQ(Le16(&r.localExtra[2]), 13);
        EXPECT_EQ(r.localExtra[4], 7);
        // The central copy is 9 bytes with length 5 and holds only the first time, which must
        // equal the local one.
        ASSERT_EQ(r.centralExtra.size(), 9u);
        EXPECT_EQ(Le16(&r.centralExtra[2]), 5);
        EXPECT_EQ(Le32(&r.centralExtra[5]), Le32(&r.localExtra[5]));
    }
    auto records = Walk(zip);
    // records[1] is cfg/big.txt. A third of its size is a loose bound for data this repetitive.
    EXPECT_LT(records[1].compressedSize, text.size() / 3);   // the text really was compressed
    Announce("mixed.zip", nullptr, expected);
}

// A file's last-write time gives the DOS date-time in local time and the Unix times of the
// extra fields.
TEST(ArchiveWriter, FileTimesAreRecorded)
{
    TempFolder temp;
    std::string source = temp / "timed.ini";
    ASSERT_TRUE(WriteBytes(source, Text("x=1")));
    // The SYSTEMTIME fields in order are year, month, day of week, day, hour, minute, second and
    // milliseconds. SystemTimeToFileTime ignores the day of week.
    SYSTEMTIME local{2026, 5, 0, 17, 14, 31, 7, 0};
    FILETIME localFt{}, utc{};
    ASSERT_TRUE(SystemTimeToFileTime(&local, &localFt));
    // File times are stored in UTC, so the local time is converted first. The writer has to
    // convert back to local time for the DOS fields.
    ASSERT_TRUE(LocalFileTimeToFileTime(&localFt, &utc));
    HANDLE f = CreateFileA(source.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    // Creation, last-access and last-write times are set alike, so any of them gives the same
    // expected values.
    ASSERT_TRUE(SetFileTime(f, &utc, &utc, &utc));
    CloseHandle(f);

    Bytes block(4096);
    // The caller's own block, so GetArchiveMemory must hand back that same address.
    ArchiveHandle* h = CreateArchiveMemory(block.data(), static_cast<unsigned>(block.size()), nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(AddFileToArchive(h, "timed.ini", source.c_str()), ARC_OK);
    void* base = nullptr;
    unsigned length = 0;
    ASSERT_EQ(GetArchiveMemory(h, &base, &length), ARC_OK);
    EXPECT_EQ(base, block.data());
    // Only the archive's length is copied out of the 4096-byte block.
    Bytes zip(block.begin(), block.begin() + length);
    EXPECT_EQ(CloseArchiveWriter(h), ARC_OK);

    auto records = Walk(zip);
    ASSERT_EQ(records.size(), 1u);
    // DOS time packs hours, minutes and seconds halved: 14:31:07 gives 14<<11 | 31<<5 | 3,
    // dropping the odd second.
    EXPECT_EQ(records[0].time, 14 << 11 | 31 << 5 | 3);
    // DOS date counts years from 1980 in the top 7 bits, then the month in 4 bits and the day in
    // 5.
    EXPECT_EQ(records[0].date, (2026 - 1980) << 9 | 5 << 5 | 17);
    ULONGLONG ticks = (static_cast<ULONGLONG>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    // FILETIME counts 100-ns ticks from its own epoch. Subtracting the gap to the Unix epoch and
    // dividing by ten million gives Unix seconds, which all three extra-field times must equal.
    uint32_t unixSeconds = static_cast<uint32_t>((ticks - 116444736000000000ULL) / 10000000ULL);
    for (int field = 0; field < 3; ++field)
        EXPECT_EQ(Le32(&records[0].localExtra[5 + 4 * field]), unixSeconds);
}

// With a password every file item is encrypted: a 12-byte header before the data and a data
// descriptor after them; folder entries are not encrypted. Written into page-file memory.
TEST(ArchiveWriter, EncryptedMemoryArchive)
{
    Bytes text = Structured(100000, 3);
    Bytes noise = Random(20000, 4);
    // A null block with a size lets the writer provide the 1 MiB itself. The bytes are copied into
    // `zip` before CloseArchiveWriter, and base is not read after that.
    ArchiveHandle* h = CreateArchiveMemory(nullptr, 1 << 20, "s3cret!");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(AddFolderToArchive(h, "conf"), ARC_OK);
    EXPECT_EQ(AddMemoryToArchive(h, "conf/a.ini", text.data(), static_cast<unsigned>(text.size())), ARC_OK);
    EXPECT_EQ(AddMemoryToArchive(h, "inner.zip", noise.data(), static_cast<unsigned>(noise.size())), ARC_OK);
    void* base = nullptr;
    unsigned length = 0;
    ASSERT_EQ(GetArchiveMemory(h, &base, &length), ARC_OK);
    ASSERT_NE(base, nullptr);
    Bytes zip(static_cast<unsigned char*>(base), static_cast<unsigned char*>(base) + length);
    // GetArchiveMemory finishes the archive, so any later addition gets ARC_E_ENDED.
    EXPECT_EQ(AddFolderToArchive(h, "late"), ARC_E_ENDED);
    EXPECT_EQ(CloseArchiveWriter(h), ARC_OK);

    std::vector<Expected> expected = {
        {"conf/", 0, {}, kFolderAttributes},
        {"conf/a.ini", 8, text, kMemoryAttributes},
        {"inner.zip", 0, noise, kMemoryAttributes},
    };
    ExpectContents(zip, "s3cret!", expected);
    auto records = Walk(zip);
    ASSERT_EQ(records.size(), 3u);
    // The folder entry has no flags and no descriptor, so it is not encrypted.
    EXPECT_EQ(records[0].flags, 0);
    EXPECT_FALSE(records[0].descriptor);
    // Bit 0 marks encryption and bit 3 a data descriptor. Neither encrypted item carries bit 1,
    // not even the deflated one.
    EXPECT_EQ(records[1].flags, 8 | 1);
    EXPECT_EQ(records[2].flags, 8 | 1);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(records[i].localFlags, records[i].flags);
        EXPECT_TRUE(records[i].descriptor) << records[i].name;
        // With bit 3 the local header holds zeros, and Walk has already compared the descriptor
        // with the central values.
        EXPECT_EQ(records[i].localCrc, 0u);
        EXPECT_EQ(records[i].localCompressed, 0u);
        EXPECT_EQ(records[i].localUncompressed, 0u);
    }
    // A stored encrypted item is its data plus the 12-byte encryption header: 20000 + 12 = 20012.
    EXPECT_EQ(records[2].compressedSize, noise.size() + 12);

    // A wrong password does not open the data.
    ArchiveHandle* r = OpenArchiveMemory(zip.data(), length, "wrong");
    ASSERT_NE(r, nullptr);
    Bytes out(200000);
    // Item 1 is conf/a.ini. The buffer exceeds its 100000 bytes, so only the password can make
    // this call fail.
    EXPECT_EQ(ExtractItemToMemory(r, 1, out.data(), static_cast<unsigned>(out.size())), ARC_E_PASSWORD);
    CloseArchiveReader(r);

    std::string path = OutFolder() + "encrypted.zip";
    ASSERT_TRUE(WriteBytes(path, zip));
    Announce("encrypted.zip", "s3cret!", expected);
}

// An archive written through a caller's handle starts at the handle's position; its offsets
// count from the file's start, so the file reads as an archive with leading data.
TEST(ArchiveWriter, HandleArchiveAfterLeadingData)
{
    std::string path = OutFolder() + "prefixed.zip";
    // Opened for reading and writing. After the 1000 leading bytes are written, the handle's
    // position is at their end when the writer receives it.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    Bytes lead(1000, 'L');
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(f, lead.data(), 1000, &put, nullptr));
    Bytes text = Structured(50000, 5);
    ArchiveHandle* h = CreateArchiveHandle(f, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(AddMemoryToArchive(h, "one.txt", text.data(), static_cast<unsigned>(text.size())), ARC_OK);
    // Stored because of its ".gz" extension, even though the text would compress.
    EXPECT_EQ(AddMemoryToArchive(h, "two.gz", text.data(), 1000), ARC_OK);
    EXPECT_EQ(CloseArchiveWriter(h), ARC_OK);
    // The handle stays the caller's and is still usable.
    LARGE_INTEGER zero{};
    // A working seek shows that CloseArchiveWriter left the caller's handle open.
    EXPECT_TRUE(SetFilePointerEx(f, zero, nullptr, FILE_BEGIN));
    ASSERT_TRUE(CloseHandle(f));

    std::vector<Expected> expected = {
        {"one.txt", 8, text, kMemoryAttributes},
        {"two.gz", 0, Bytes(text.begin(), text.begin() + 1000), kMemoryAttributes},
    };
    Bytes zip = ReadBytes(path);
    ASSERT_TRUE(std::equal(lead.begin(), lead.end(), zip.begin()));
    // Offsets count from the file's start, so the first local header sits at 1000, right after the
    // leading bytes.
    EXPECT_EQ(Walk(zip)[0].offset, 1000u);
    ExpectContents(zip, nullptr, expected);   // the reader finds the archive behind the leading data

    // A file handle used as a source is read whole from its start.
    HANDLE src = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(src, INVALID_HANDLE_VALUE);
    LARGE_INTEGER middle{};
    middle.QuadPart = 123;
    // Moves the source position to 123; the item must still hold the file from byte 0.
    SetFilePointerEx(src, middle, nullptr, FILE_BEGIN);
    // Room for the whole file plus headers, in case its data do not shrink.
    Bytes block(zip.size() + 4096);
    ArchiveHandle* m = CreateArchiveMemory(block.data(), static_cast<unsigned>(block.size()), nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(AddHandleToArchive(m, "copy.bin", src), ARC_OK);
    CloseHandle(src);
    void* base = nullptr;
    unsigned length = 0;
    ASSERT_EQ(GetArchiveMemory(m, &base, &length), ARC_OK);
    Bytes copy(block.begin(), block.begin() + length);
    EXPECT_EQ(CloseArchiveWriter(m), ARC_OK);
    auto back = ReadBack(copy, nullptr);
    ASSERT_EQ(back.size(), 1u);
    // The item equals the whole file, leading bytes included, which shows the writer read from the
    // start rather than from position 123.
    EXPECT_TRUE(back[0].second == zip);
    Announce("prefixed.zip", nullptr, expected);
}

// Outputs and sources that cannot seek: pipes. Items get data descriptors; a stored item of
// unknown size cannot be announced in advance and is refused.
TEST(ArchiveWriter, PipeOutputAndSources)
{
    Bytes text = Structured(70000, 6);
    PipeSink sink;
    // A pipe cannot seek, so the writer cannot go back to complete a local header.
    ArchiveHandle* h = CreateArchiveHandle(sink.WriteEnd(), nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(AddMemoryToArchive(h, "a.txt", text.data(), static_cast<unsigned>(text.size())), ARC_OK);
    {
        // Each PipeSource sits in its own scope, so its feeding thread is joined before the next
        // addition.
        PipeSource source(text);
        EXPECT_EQ(AddHandleToArchive(h, "piped.txt", source.ReadEnd()), ARC_OK);
    }
    {
        PipeSource source(Bytes(text.begin(), text.begin() + 5000));
        // With the size given up front, a stored item can go to a pipe.
        EXPECT_EQ(AddHandleToArchiveSized(h, "sized.zip", source.ReadEnd(), 5000), ARC_OK);
    }
    {
        // The stored data are written before the size turns out wrong: the item fails, later
        // items still go in.
        PipeSource source(Bytes(text.begin(), text.begin() + 100));
        // The stored item is refused after its data went out, and the later folder is still
        // accepted. The walk below finds no entry for the refused item.
        EXPECT_EQ(AddHandleToArchive(h, "unsized.zip", source.ReadEnd()), ARC_E_NOCHANGE);
    }
    EXPECT_EQ(AddFolderToArchive(h, "end"), ARC_OK);
    EXPECT_EQ(CloseArchiveWriter(h), ARC_OK);
    // Finish closes the write end and waits for the reading thread, so `zip` holds everything the
    // writer wrote.
    Bytes zip = sink.Finish();

    std::vector<Expected> expected = {
        {"a.txt", 8, text, kMemoryAttributes},
        {"piped.txt", 8, text, kMemoryAttributes},
        {"sized.zip", 0, Bytes(text.begin(), text.begin() + 5000), kMemoryAttributes},
        {"end/", 0, {}, kFolderAttributes},
    };
    ExpectContents(zip, nullptr, expected);
    auto records = Walk(zip);
    ASSERT_EQ(records.size(), 4u);
    // piped.txt came from a pipe of unknown length, and its local header holds 0 for the size.
    EXPECT_EQ(records[1].localUncompressed, 0u);   // the descriptor holds the values
    // All three file items carry bit 3 and a descriptor, a.txt included even though its source was
    // memory. The folder entry is not checked here.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(records[i].descriptor) << records[i].name;
        EXPECT_EQ(records[i].flags & 8, 8);
    }
    ASSERT_TRUE(WriteBytes(OutFolder() + "piped.zip", zip));
    Announce("piped.zip", nullptr, expected);

    // On an output that can seek, a stored item of unknown size is fixed up afterwards.
    Bytes block(20000);
    ArchiveHandle* m = CreateArchiveMemory(block.data(), static_cast<unsigned>(block.size()), nullptr);
    {
        PipeSource source(Bytes(text.begin(), text.begin() + 3000));
        // On a seekable output the same unsized stored source succeeds, because the local header
        // is completed once the size is known.
        EXPECT_EQ(AddHandleToArchive(m, "later.zip", source.ReadEnd()), ARC_OK);
    }
    void* base = nullptr;
    unsigned length = 0;
    ASSERT_EQ(GetArchiveMemory(m, &base, &length), ARC_OK);
    Bytes fixed(block.begin(), block.begin() + length);
    CloseArchiveWriter(m);
    ExpectContents(fixed, nullptr, {{"later.zip", 0, Bytes(text.begin(), text.begin() + 3000), kMemoryAttributes}});
}

// Many items in one archive, and the format's limit of 65,535 items.
TEST(ArchiveWriter, ManyItems)
{
    std::string path = OutFolder() + "many.zip";
    ArchiveHandle* h = CreateArchiveFile(path.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    std::vector<Expected> expected, all;
    // 65535 entries is the most the end record's 16-bit counts can hold; the next addition must
    // fail.
    for (int i = 0; i < 65535; ++i) {
        char name[40];
        // For example, i = 7 gives "d07/i00007.txt" (deflated) and i = 6 gives "d06/i00006.zip"
        // (stored), spread over 50 folders.
        snprintf(name, sizeof name, "d%02d/i%05d.%s", i % 50, i, i % 3 ? "txt" : "zip");
        // The data are the name plus i % 40 'x' characters, so item 45 is its name followed by 5
        // x's.
        Bytes data = Text(std::string(name) + std::string(static_cast<size_t>(i % 40), 'x'));
        ASSERT_EQ(AddMemoryToArchive(h, name, data.data(), static_cast<unsigned>(data.size())), ARC_OK) << i;
        all.push_back({name, static_cast<unsigned>(i % 3 ? 8 : 0), data, kMemoryAttributes});
        // Only a sample is extracted: items 0, 5000, …, 65000 and the last, 65534, which is 15 in
        // all. The manifest still gets every item.
        if (i % 5000 == 0 || i == 65534)
            expected.push_back(all.back());
    }
    // A folder entry counts against the limit just like a file.
    EXPECT_EQ(AddFolderToArchive(h, "one-too-many"), ARC_E_WRITE);
    EXPECT_EQ(CloseArchiveWriter(h), ARC_OK);
    Bytes zip = ReadBytes(path);
    auto records = Walk(zip);
    ASSERT_EQ(records.size(), 65535u);
    ArchiveHandle* r = OpenArchiveMemory(zip.data(), static_cast<unsigned>(zip.size()), nullptr);
    ASSERT_NE(r, nullptr);
    for (const auto& e : expected) {
        int index = -1;
        ArchiveItem item{};
        // The index FindArchiveItem returns also indexes Walk's records, since both follow the
        // directory order.
        ASSERT_EQ(FindArchiveItem(r, e.name.c_str(), false, &index, &item), ARC_OK) << e.name;
        // One spare byte, as in Inflate; the vector is then cut back to the expected size.
        Bytes out(e.data.size() + 1);
        EXPECT_EQ(ExtractItemToMemory(r, index, out.data(), static_cast<unsigned>(out.size())), ARC_OK);
        out.resize(e.data.size());
        EXPECT_TRUE(out == e.data) << e.name;
        EXPECT_EQ(records[static_cast<size_t>(index)].method, e.method);
    }
    CloseArchiveReader(r);
    Announce("many.zip", nullptr, all);
}

// Deflated data inflate with zlib to the original, for sizes around the format's limits.
TEST(ArchiveWriter, DeflatedDataRoundTrip)
{
    // The sizes sit around deflate's 258-byte longest match, its 32 KiB window and the 65535-byte
    // limit of a stored block, plus 0 to 3 for the smallest inputs.
    const size_t sizes[] = {0, 1, 2, 3, 257, 258, 259, 4096, 32767, 32768, 32769, 65536, 65537, 200000};
    struct Kind { const char* name; Bytes (*make)(size_t, unsigned); };
    // Three kinds times 14 sizes gives 42 items, with seeds 10 to 51. The capture-less lambda
    // converts to the function pointer the table holds.
    const Kind kinds[] = {
        {"random", Random},
        {"structured", Structured},
        {"zeros", [](size_t n, unsigned) { return Bytes(n, 0); }},
    };
    // 4 MiB for about 1.3 MB of inputs plus headers, with room for random data that do not shrink.
    Bytes block(4 << 20);
    ArchiveHandle* h = CreateArchiveMemory(block.data(), static_cast<unsigned>(block.size()), nullptr);
    ASSERT_NE(h, nullptr);
    std::vector<Bytes> inputs;
    unsigned seed = 10;
    for (const Kind& kind : kinds) {
        for (size_t size : sizes) {
            inputs.push_back(kind.make(size, seed++));
            std::string name = std::string(kind.name) + "-" + std::to_string(size) + ".bin";
            // A reference into `inputs` is fine here, because it is used before the next push_back
            // can reallocate.
            const Bytes& data = inputs.back();
            // A memory source must not be empty: an empty item comes from an empty file.
            if (size == 0) {
                // A memory source of zero bytes is refused (see RefusedCalls), so each empty input
                // goes in through its own empty temporary file.
                TempFolder temp;
                ASSERT_TRUE(WriteBytes(temp / "empty", data));
                ASSERT_EQ(AddFileToArchive(h, name.c_str(), (temp / "empty").c_str()), ARC_OK);
            } else {
                ASSERT_EQ(AddMemoryToArchive(h, name.c_str(), data.data(), static_cast<unsigned>(size)), ARC_OK);
            }
        }
    }
    void* base = nullptr;
    unsigned length = 0;
    ASSERT_EQ(GetArchiveMemory(h, &base, &length), ARC_OK);
    Bytes zip(block.begin(), block.begin() + length);
    CloseArchiveWriter(h);
    auto records = Walk(zip);
    ASSERT_EQ(records.size(), inputs.size());
    for (size_t i = 0; i < records.size(); ++i) {
        // Every item must be deflated, the empty ones included, since ".bin" does not select
        // storing.
        ASSERT_EQ(records[i].method, 8);
        // Inflate also checks that each stream ends exactly at its recorded compressed size.
        Bytes out = Inflate(zip, records[i]);
        EXPECT_TRUE(out == inputs[i]) << records[i].name;
        EXPECT_EQ(records[i].crc, Crc(inputs[i])) << records[i].name;
        // Only structured and zero data of 32768 bytes or more must halve. Names starting with
        // "random" are left out of this check.
        if (inputs[i].size() >= 32768 && records[i].name.find("random") != 0) {
            EXPECT_LT(records[i].compressedSize, inputs[i].size() / 2) << records[i].name;
        }
    }
}

// The exact length of a memory archive holding `data` (3000 bytes) as its one item "a.zip".
static void MeasureOneItemArchive(const Bytes& data, unsigned& length)
{
    // 64 KiB leaves ample room, so the measured length is that of the full archive.
    Bytes big(65536);
    ArchiveHandle* h = CreateArchiveMemory(big.data(), static_cast<unsigned>(big.size()), nullptr);
    ASSERT_NE(h, nullptr);
    // The same name, data and length as the callers' archives, so theirs have exactly this length.
    ASSERT_EQ(AddMemoryToArchive(h, "a.zip", data.data(), 3000), ARC_OK);
    void* base = nullptr;
    // The finished archive's length lands in the caller's variable. A failed ASSERT returns only
    // from this helper, which the caller catches with ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(GetArchiveMemory(h, &base, &length), ARC_OK);
    CloseArchiveWriter(h);
}

// A memory block of N bytes takes at most N-1: the addition that would fill it fails and the
// writer refuses every later one.
TEST(ArchiveWriter, MemoryBlockRunsOut)
{
    Bytes data = Random(3000, 7);
    unsigned length = 0;
    ASSERT_NO_FATAL_FAILURE(MeasureOneItemArchive(data, length));
    ArchiveHandle* h = nullptr;

    struct Case { unsigned size; unsigned closeResult; };
    // If the measured length is L, a block of L + 1 bytes takes the archive. A block of exactly L
    // accepts the item, but CloseArchiveWriter then fails.
    const Case cases[] = {{length + 1, ARC_OK}, {length, ARC_E_WRITE}};
    for (const Case& c : cases) {
        Bytes block(c.size);
        h = CreateArchiveMemory(block.data(), c.size, nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(AddMemoryToArchive(h, "a.zip", data.data(), 3000), ARC_OK);
        EXPECT_EQ(CloseArchiveWriter(h), c.closeResult) << c.size;
    }

    // 2000 bytes hold the 100-byte item but not 3000 stored random bytes.
    Bytes small(2000);
    h = CreateArchiveMemory(small.data(), static_cast<unsigned>(small.size()), nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(AddMemoryToArchive(h, "fits.txt", data.data(), 100), ARC_OK);
    unsigned failed = AddMemoryToArchive(h, "too-big.zip", data.data(), 3000);
    // Either code may come, depending on where the space runs out.
    EXPECT_TRUE(failed == ARC_E_MEMSIZE || failed == ARC_E_WRITE) << failed;
    // After one failed addition, every later one is refused with ARC_E_PREVIOUS.
    EXPECT_EQ(AddFolderToArchive(h, "later"), ARC_E_PREVIOUS);
    char text[100];
    // Asking for code 1 gives the text of the writer's last result, as the expectations in these
    // tests show. The return value is the text's length.
    EXPECT_EQ(GetWriterResultText(1, text, sizeof text), strlen("Caller: there was a previous error"));
    EXPECT_STREQ(text, "Caller: there was a previous error");
    CloseArchiveWriter(h);
}

// Refused calls: null and foreign handles, bad names and sources, failed creates, additions
// after the archive was finished, and the result texts.
TEST(ArchiveWriter, RefusedCalls)
{
    Bytes data = Text("payload");
    // Null handle: every operation gives faulty arguments; GetArchiveMemory clears its outputs.
    void* base = &data;
    unsigned length = 7;
    EXPECT_EQ(AddFileToArchive(nullptr, "a", "b"), ARC_E_ARGS);
    EXPECT_EQ(AddHandleToArchive(nullptr, "a", GetCurrentProcess()), ARC_E_ARGS);
    EXPECT_EQ(AddHandleToArchiveSized(nullptr, "a", GetCurrentProcess(), 1), ARC_E_ARGS);
    EXPECT_EQ(AddMemoryToArchive(nullptr, "a", data.data(), 1), ARC_E_ARGS);
    EXPECT_EQ(AddFolderToArchive(nullptr, "a"), ARC_E_ARGS);
    EXPECT_EQ(GetArchiveMemory(nullptr, &base, &length), ARC_E_ARGS);
    EXPECT_EQ(base, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(CloseArchiveWriter(nullptr), ARC_E_ARGS);
    EXPECT_FALSE(IsArchiveWriter(nullptr));

    // A reader's handle given to the writer, and a writer's handle given to the reader.
    Bytes block(4096);
    ArchiveHandle* w = CreateArchiveMemory(block.data(), 4096, nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(AddMemoryToArchive(w, "x.txt", data.data(), 7), ARC_OK);
    ASSERT_EQ(GetArchiveMemory(w, &base, &length), ARC_OK);
    // A reader opened on the writer's finished bytes. Each handle is then passed to the other
    // side's calls.
    ArchiveHandle* r = OpenArchiveMemory(base, length, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(AddMemoryToArchive(r, "a", data.data(), 1), ARC_E_MIXED);
    EXPECT_EQ(AddFolderToArchive(r, "a"), ARC_E_MIXED);
    EXPECT_EQ(GetArchiveMemory(r, &base, &length), ARC_E_MIXED);
    EXPECT_EQ(CloseArchiveWriter(r), ARC_E_MIXED);
    EXPECT_FALSE(IsArchiveWriter(r));
    ArchiveItem item{};
    // The reader's call refuses a writer's handle in the same way.
    EXPECT_EQ(GetZipItem(w, 0, &item), ARC_E_MIXED);
    EXPECT_EQ(CloseArchiveReader(r), ARC_OK);   // the reader survived the writer's refusals
    EXPECT_EQ(CloseArchiveWriter(w), ARC_OK);

    // Names and sources.
    TempFolder temp;
    // A 64 KiB block provided by the writer.
    ArchiveHandle* h = CreateArchiveMemory(nullptr, 1 << 16, nullptr);
    ASSERT_NE(h, nullptr);
    // Opened without sharing and kept open through the cases, so the writer cannot open this file.
    HANDLE gone = CreateFileA((temp / "gone").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // Every case has the same signature so the table can hold them all. Most ignore the folder,
    // the handle and the last string.
    struct Case { const char* what; unsigned result; unsigned (*call)(ArchiveHandle*, const std::string&, HANDLE, const std::string&); };
    const Case cases[] = {
        {"null name", ARC_E_ARGS, [](ArchiveHandle* a, const std::string&, HANDLE, const std::string&) { return AddFolderToArchive(a, nullptr); }},
        {"empty name", ARC_E_ARGS, [](ArchiveHandle* a, const std::string&, HANDLE, const std::string&) { return AddMemoryToArchive(a, "", "x", 1); }},
        {"name of 259", ARC_OK, [](ArchiveHandle* a, const std::string&, HANDLE, const std::string&) { return AddMemoryToArchive(a, std::string(259, 'n').c_str(), "x", 1); }},
        {"name of 260", ARC_E_ARGS, [](ArchiveHandle* a, const std::string&, HANDLE, const std::string&) { return AddMemoryToArchive(a, std::string(260, 'n').c_str(), "x", 1); }},
        {"folder of 258", ARC_OK, [](ArchiveHandle* a, const std::string&, HANDLE, const std::string&) { return AddFolderToArchive(a, std::string(258, 'f').c_str()); }},
        {"folder of 259", ARC_E_ARGS, [](ArchiveHandle* a, const std::string&, HANDLE, const std::string&) { return AddFolderToArchive(a, std::string(259, 'f').c_str()); }},
        {"null memory", ARC_E_ARGS, [](ArchiveHandle* a, const std::string&, HANDLE, const std::string&) { return AddMemoryToArchive(a, "m", nullptr, 5); }},
        {"empty memory", ARC_E_ARGS, [](ArchiveHandle* a, const std::string&, HANDLE, const std::string&) { return AddMemoryToArchive(a, "m", "x", 0); }},
        {"null source handle", ARC_E_ARGS, [](ArchiveHandle* a, const std::string&, HANDLE, const std::string&) { return AddHandleToArchive(a, "h", nullptr); }},
        {"invalid source handle", ARC_E_ARGS, [](ArchiveHandle* a, const std::string&, HANDLE, const std::string&) { return AddHandleToArchive(a, "h", INVALID_HANDLE_VALUE); }},
        {"null source path", ARC_E_ARGS, [](ArchiveHandle* a, const std::string&, HANDLE, const std::string&) { return AddFileToArchive(a, "f", nullptr); }},
        {"missing source file", ARC_E_OPENFILE, [](ArchiveHandle* a, const std::string& dir, HANDLE, const std::string&) { return AddFileToArchive(a, "f", (dir + "missing.txt").c_str()); }},
        {"source file locked", ARC_E_OPENFILE, [](ArchiveHandle* a, const std::string& dir, HANDLE, const std::string&) { return AddFileToArchive(a, "f", (dir + "gone").c_str()); }},
        {"duplicate name", ARC_OK, [](ArchiveHandle* a, const std::string&, HANDLE, const std::string&) { return AddMemoryToArchive(a, "dup.txt", "two", 3); }},
    };
    // The first dup.txt, added before the cases so the duplicate case has a name to repeat.
    ASSERT_EQ(AddMemoryToArchive(h, "dup.txt", "one", 3), ARC_OK);
    for (const Case& c : cases) {
        // After each case, successes included, the writer's last-result text must equal the shared
        // table's text for that code.
        EXPECT_EQ(c.call(h, temp.Path(), gone, ""), c.result) << c.what;
        char text[100];
        GetWriterResultText(1, text, sizeof text);
        EXPECT_STREQ(text, ArchiveResultText(c.result)) << c.what;
    }
    CloseHandle(gone);
    ASSERT_EQ(GetArchiveMemory(h, &base, &length), ARC_OK);
    Bytes zip(static_cast<unsigned char*>(base), static_cast<unsigned char*>(base) + length);
    EXPECT_EQ(CloseArchiveWriter(h), ARC_OK);
    // Refused additions left no entries; both items of the same name are kept in order.
    auto back = ReadBack(zip, nullptr);
    // Only the four accepted additions are present: the first dup.txt, the two long names, then
    // the second dup.txt.
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0].first, "dup.txt");
    EXPECT_EQ(back[1].first, std::string(259, 'n'));
    EXPECT_EQ(back[2].first, std::string(258, 'f') + "/");
    EXPECT_EQ(back[3].first, "dup.txt");
    EXPECT_TRUE(back[3].second == Text("two"));
    ASSERT_TRUE(WriteBytes(OutFolder() + "names.zip", zip));
    Announce("names.zip", nullptr, {{"dup.txt", 8, Text("one"), kMemoryAttributes},
                                    {std::string(259, 'n'), 8, Text("x"), kMemoryAttributes},
                                    {std::string(258, 'f') + "/", 0, {}, kFolderAttributes},
                                    {"dup.txt", 8, Text("two"), kMemoryAttributes}});

    // Failed creates return nothing and leave their result.
    EXPECT_EQ(CreateArchiveMemory(nullptr, 0, nullptr), nullptr);
    char text[100];
    GetWriterResultText(1, text, sizeof text);
    EXPECT_STREQ(text, "Caller: not enough space allocated for memory zipfile");
    // The folder in this path does not exist, so the file cannot be created.
    EXPECT_EQ(CreateArchiveFile((temp / "no\\such\\folder.zip").c_str(), nullptr), nullptr);
    GetWriterResultText(1, text, sizeof text);
    EXPECT_STREQ(text, "Couldn't create/open file");
    EXPECT_EQ(CreateArchiveFile(nullptr, nullptr), nullptr);
    EXPECT_EQ(CreateArchiveHandle(nullptr, nullptr), nullptr);
    EXPECT_EQ(CreateArchiveHandle(INVALID_HANDLE_VALUE, nullptr), nullptr);

    // GetArchiveMemory on a file archive finishes it all the same.
    std::string path = temp / "file.zip";
    // An empty password; the read-back without a password shows it counts as none.
    h = CreateArchiveFile(path.c_str(), "");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(AddMemoryToArchive(h, "a.txt", data.data(), 7), ARC_OK);
    // The call fails with ARC_E_NOTMEMORY and clears base, yet it finishes the archive: later
    // additions get ARC_E_ENDED and the file is complete.
    EXPECT_EQ(GetArchiveMemory(h, &base, &length), ARC_E_NOTMEMORY);
    EXPECT_EQ(base, nullptr);
    EXPECT_EQ(AddMemoryToArchive(h, "b.txt", data.data(), 7), ARC_E_ENDED);
    EXPECT_EQ(AddFolderToArchive(h, "c"), ARC_E_ENDED);
    EXPECT_EQ(CloseArchiveWriter(h), ARC_OK);
    auto finished = ReadBack(ReadBytes(path), nullptr);   // an empty password means none
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished[0].second == data);
}

// Result texts: the shared table without the password entry, cut to the buffer, and a last
// result of the writer's own.
// General purpose flags: bit 3 (data descriptor) with bit 0 (encrypted) where the local header
// cannot be rewritten, else the compressor's maximum-compression bit 1 for deflated items. Local
// and central headers carry the same flags; a header with bit 3 carries CRC and sizes 0.
TEST(ArchiveWriter, FlagsFollowTheOutputAndTheEncryption)
{
    Bytes text = Structured(30000, 21);
    struct Case {
        const char* title;
        bool pipe;
        const char* password;
        uint16_t deflatedFlags;
        uint16_t storedFlags;
    };
    // The expected flags of the deflated and the stored item. Only unencrypted memory output gives
    // bit 1 and no descriptor. A pipe gives bit 3 alone, and a password gives bits 3 and 0 on
    // either output.
    const Case cases[] = {
        {"memory, plain", false, nullptr, 2, 0},
        {"pipe, plain", true, nullptr, 8, 8},
        {"memory, encrypted", false, "pw", 9, 9},
        {"pipe, encrypted", true, "pw", 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // A sink and a block exist in every case, but only the one matching the case is used.
        PipeSink sink;
        Bytes block(1 << 20);
        ArchiveHandle* h = c.pipe ? CreateArchiveHandle(sink.WriteEnd(), c.password)
                                  : CreateArchiveMemory(block.data(), static_cast<unsigned>(block.size()), c.password);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(AddMemoryToArchive(h, "text.txt", text.data(), static_cast<unsigned>(text.size())), ARC_OK);
        EXPECT_EQ(AddMemoryToArchive(h, "stored.zip", text.data(), 5000), ARC_OK);
        Bytes zip;
        if (c.pipe) {
            EXPECT_EQ(CloseArchiveWriter(h), ARC_OK);
            zip = sink.Finish();
        } else {
            void* base = nullptr;
            unsigned length = 0;
            ASSERT_EQ(GetArchiveMemory(h, &base, &length), ARC_OK);
            zip.assign(static_cast<unsigned char*>(base), static_cast<unsigned char*>(base) + length);
            EXPECT_EQ(CloseArchiveWriter(h), ARC_OK);
        }
        ExpectContents(zip, c.password,
                       {{"text.txt", 8, text, kMemoryAttributes},
                        {"stored.zip", 0, Bytes(text.begin(), text.begin() + 5000), kMemoryAttributes}});
        auto records = Walk(zip);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].flags, c.deflatedFlags);
        EXPECT_EQ(records[1].flags, c.storedFlags);
        for (const Record& r : records) {
            EXPECT_EQ(r.localFlags, r.flags) << r.name;
            // Walk must find a descriptor exactly when bit 3 is set, and a header with bit 3 holds
            // zeros for the CRC and sizes.
            EXPECT_EQ(r.descriptor, (r.flags & 8) != 0) << r.name;
            const bool described = (r.flags & 8) != 0;
            EXPECT_EQ(r.localCrc, described ? 0u : r.crc) << r.name;
            EXPECT_EQ(r.localCompressed, described ? 0u : r.compressedSize) << r.name;
            EXPECT_EQ(r.localUncompressed, described ? 0u : r.uncompressedSize) << r.name;
        }
    }
}

// A memory archive whose central directory did not fit is not handed out as an archive.
TEST(ArchiveWriter, FailedFinishGivesNoMemoryArchive)
{
    Bytes data = Random(3000, 8);
    unsigned length = 0;
    ASSERT_NO_FATAL_FAILURE(MeasureOneItemArchive(data, length));
    void* base = nullptr;

    // One byte short: the items fit, the end record does not.
    Bytes block(length);
    ArchiveHandle* h = CreateArchiveMemory(block.data(), length, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(AddMemoryToArchive(h, "a.zip", data.data(), 3000), ARC_OK);
    // Called twice, because asking again does not turn a failed finish into success, and each
    // failure clears both outputs.
    for (int call = 0; call < 2; ++call) {
        // Reset before each call, so the clearing is visible every time.
        base = &block;
        length = 12345;
        EXPECT_EQ(GetArchiveMemory(h, &base, &length), ARC_E_WRITE) << call;
        EXPECT_EQ(base, nullptr) << call;
        EXPECT_EQ(length, 0u) << call;
    }
    // Closing still succeeds after the failed finish.
    EXPECT_EQ(CloseArchiveWriter(h), ARC_OK);
}

// A source handle that tells its position but not its information: the NUL device.
TEST(ArchiveWriter, SourceHandleWithoutInformationIsRefused)
{
    // The NUL device opens like a file for reading, with shared access.
    HANDLE source = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(source, INVALID_HANDLE_VALUE);
    Bytes block(4096);
    ArchiveHandle* h = CreateArchiveMemory(block.data(), static_cast<unsigned>(block.size()), nullptr);
    ASSERT_NE(h, nullptr);
    // Refused with ARC_E_OPENFILE, and the last-result text is the shared table's text for that
    // code.
    EXPECT_EQ(AddHandleToArchive(h, "nul.txt", source), ARC_E_OPENFILE);
    char text[100];
    GetWriterResultText(1, text, sizeof text);
    EXPECT_STREQ(text, ArchiveResultText(ARC_E_OPENFILE));
    // The failed item leaves no entry behind; later items still go in.
    Bytes data = Text("after");
    EXPECT_EQ(AddMemoryToArchive(h, "after.txt", data.data(), static_cast<unsigned>(data.size())), ARC_OK);
    void* base = nullptr;
    unsigned length = 0;
    ASSERT_EQ(GetArchiveMemory(h, &base, &length), ARC_OK);
    Bytes zip(static_cast<unsigned char*>(base), static_cast<unsigned char*>(base) + length);
    EXPECT_EQ(CloseArchiveWriter(h), ARC_OK);
    CloseHandle(source);
    ExpectContents(zip, nullptr, {{"after.txt", 8, data, kMemoryAttributes}});
}

// The encryption header's random bytes come from the system generator: they are not the stream of
// a generator seeded from the tick count and the desktop window at the first encrypted item of the
// process. Runs alone (its own test), so that this item is the process's first.
// The tick count as the program reads it, counted: every read of it through the program's imports
// comes here while the hooks are in.
std::atomic<int> g_tickReads{0};
template <typename Function>
Function Kernel32Function(const char* name)
{
    // The real function is looked up by name with GetProcAddress rather than called through its
    // imported name.
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}
DWORD WINAPI CountedTickCount()
{
    // Counts the read, then passes it on to the real function, so the caller still gets the true
    // tick count.
    g_tickReads.fetch_add(1);
    // Looked up once on the first call and kept in a function-local static.
    static const auto real = Kernel32Function<decltype(&GetTickCount)>("GetTickCount");
    return real();
}
ULONGLONG WINAPI CountedTickCount64()
{
    g_tickReads.fetch_add(1);
    static const auto real = Kernel32Function<decltype(&GetTickCount64)>("GetTickCount64");
    return real();
}

// The encryption header does not come from the tick count: writing an encrypted item reads no
// tick count at all, and the header is a real one (its check byte decrypts with the password).
TEST(ArchiveWriterRandom, EncryptionHeaderIsNotSeededFromTheTickCount)
{
    Bytes data = Text("secret payload");
    Bytes block(4096);
    void* base = nullptr;
    unsigned length = 0;
    Bytes zip;
    {
        ImportHook ticks("kernel32.dll", "GetTickCount", reinterpret_cast<void*>(&CountedTickCount));
        ImportHook ticks64("kernel32.dll", "GetTickCount64", reinterpret_cast<void*>(&CountedTickCount64));
        // Reset after both hooks are in, so only reads made by the writer's calls below are
        // counted.
        g_tickReads = 0;
        ArchiveHandle* h = CreateArchiveMemory(block.data(), static_cast<unsigned>(block.size()), "pw");
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(AddMemoryToArchive(h, "a.txt", data.data(), static_cast<unsigned>(data.size())), ARC_OK);
        ASSERT_EQ(GetArchiveMemory(h, &base, &length), ARC_OK);
        zip.assign(static_cast<unsigned char*>(base), static_cast<unsigned char*>(base) + length);
        CloseArchiveWriter(h);
    }
    // Checked after the hooks are gone: no tick count may have been read while the encrypted item
    // was written.
    EXPECT_EQ(0, g_tickReads.load());
    auto records = Walk(zip);
    ASSERT_EQ(records.size(), 1u);

    // Decrypt the 12 header bytes with the password's keys.
    TraditionalKeys keys("pw");
    Bytes header(12);
    // Decrypts only the 12 header bytes, in order from the item's first data byte.
    for (size_t i = 0; i < 12; ++i)
        header[i] = keys.Decrypt(zip[records[0].dataStart + i]);
    // With bit 3 set, the 12th header byte is the high byte of the DOS time. A match shows the
    // header decrypts under the password.
    EXPECT_EQ(header[11], records[0].time >> 8);   // the check byte: the decryption is right
}

// The encryption's key state decrypts an item as well as the password does: it does not stay in the
// writer once the item is written. The state the writer ended the item with is found by decrypting
// the item (header and data) with the password.
TEST(ArchiveWriter, EncryptionKeysDoNotOutliveTheItem)
{
    Bytes text = Structured(20000, 11);
    Bytes noise = Random(3000, 12);
    Bytes block(1 << 16);
    ArchiveHandle* h = CreateArchiveMemory(block.data(), static_cast<unsigned>(block.size()), "k3y state");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(AddMemoryToArchive(h, "deflated.txt", text.data(), static_cast<unsigned>(text.size())), ARC_OK);
    // h->object points at the CArchiveWriter, whose raw bytes are copied after each item.
    const auto* object = static_cast<const unsigned char*>(h->object);
    // A copy, so writing the second item cannot change this snapshot.
    const Bytes afterDeflated(object, object + sizeof(CArchiveWriter));
    ASSERT_EQ(AddMemoryToArchive(h, "stored.zip", noise.data(), static_cast<unsigned>(noise.size())), ARC_OK);
    const Bytes afterStored(object, object + sizeof(CArchiveWriter));
    void* base = nullptr;
    unsigned length = 0;
    ASSERT_EQ(GetArchiveMemory(h, &base, &length), ARC_OK);
    Bytes zip(static_cast<unsigned char*>(base), static_cast<unsigned char*>(base) + length);
    EXPECT_EQ(CloseArchiveWriter(h), ARC_OK);
    // The data must still read back with the password, so the keys searched for are those of a
    // correctly encrypted item.
    ExpectContents(zip, "k3y state", {{"deflated.txt", 8, text, kMemoryAttributes},
                                      {"stored.zip", 0, noise, kMemoryAttributes}});

    auto records = Walk(zip);
    ASSERT_EQ(records.size(), 2u);
    const Bytes* const snapshots[] = {&afterDeflated, &afterStored};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(records[i].name);
        TraditionalKeys keys("k3y state");
        // Decrypts every byte of the item, since compressedSize counts the header and the data.
        // `keys` thus ends in the state the writer reached after the item's last byte.
        for (size_t at = 0; at < records[i].compressedSize; ++at) {
            unsigned char plain = keys.Decrypt(zip[records[i].dataStart + at]);
            if (at == 11) {
                ASSERT_EQ(plain, records[i].time >> 8);   // the check byte: the decryption is right
            }
        }
        const Bytes& snapshot = *snapshots[i];
        const auto* wanted = reinterpret_cast<const unsigned char*>(keys.Keys());
        const size_t size = 3 * sizeof(uint32_t);
        bool found = false;
        // Tries every byte offset, aligned or not, for the 12 key bytes; `found` stays true once
        // any offset matches.
        for (size_t at = 0; at + size <= snapshot.size(); ++at)
            found = found || std::memcmp(snapshot.data() + at, wanted, size) == 0;
        EXPECT_FALSE(found) << "the key state after the item is still in the writer";
    }
}

TEST(ArchiveWriter, ResultTexts)
{
    char text[64];
    struct Case { unsigned code; const char* text; };
    const Case cases[] = {
        {ARC_OK, "Success"},
        {ARC_E_WRITE, "Error writing to file"},
        {ARC_E_ARGS, "Caller: faulty arguments"},
        {ARC_E_NOTMEMORY, "Caller: can only get memory of a memory zipfile"},
        {ARC_E_ENDED, "Caller: additions to the zip have already been ended"},
        {ARC_E_MIXED, "Caller: mixing creation and opening of zip"},
        {ARC_E_NOCHANGE, "Zip-bug: tried to change mind, but not allowed"},
        {ARC_E_PASSWORD, "unknown zip result code"},
        {0x12345678, "unknown zip result code"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetWriterResultText(c.code, text, sizeof text), strlen(c.text));
        EXPECT_STREQ(text, c.text);
    }
    // A 10-byte buffer gets the first 9 characters and a NUL. The return value is still the full
    // length, 35.
    EXPECT_EQ(GetWriterResultText(ARC_E_CORRUPT, text, 10), 35u);
    EXPECT_STREQ(text, "Zipfile i");
    // A null buffer of size 0 only returns the length, 7 for "Success".
    EXPECT_EQ(GetWriterResultText(ARC_OK, nullptr, 0), 7u);
    EXPECT_EQ(GetReaderResultText(ARC_E_PASSWORD, text, sizeof text), strlen("Correct password required"));

    // The writer's last result and the reader's are separate.
    EXPECT_EQ(OpenArchiveFile("Z:\\no\\such\\archive.zip", nullptr), nullptr);
    EXPECT_EQ(AddFolderToArchive(nullptr, "x"), ARC_E_ARGS);
    GetReaderResultText(1, text, sizeof text);
    EXPECT_STREQ(text, "Couldn't create/open file");
    GetWriterResultText(1, text, sizeof text);
    EXPECT_STREQ(text, "Caller: faulty arguments");
}
