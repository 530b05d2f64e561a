// The archive reader against archives made by Python's zipfile and Info-ZIP's zip (see
// make_fixtures.py), which the build writes into "fixtures" beside this program.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "hostsync/core/archive/CArchiveReader.h"
#include "hostsync/core/archive/CExtractionFile.h"
#include "hostsync/core/tests/TestFiles.h"

// Every allocation of this program goes through here. While a test watches, the largest one is
// noted, and the allocation numbered failAt (counted from the start of the watch) fails.
namespace allocwatch {
bool watching = false;
size_t largest = 0;
unsigned long count = 0;
unsigned long failAt = 0;   // 0: none fails
} // namespace allocwatch

void* operator new(std::size_t size)
{
    if (allocwatch::watching) {
        allocwatch::largest = std::max(allocwatch::largest, size);
        if (++allocwatch::count == allocwatch::failAt)
            throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// The allocation above takes its memory from malloc: the compiler cannot see that the two match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using testfiles::Exists;
using testfiles::ReadText;
using testfiles::TempFolder;
using testfiles::WriteText;
using testfiles::List;

namespace {

std::string Fixture(const std::string& name)
{
    return testfiles::ProgramFolder() + "fixtures\\" + name;
}

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + (i >> 8)) & 0xFF);
    return s;
}

ULONGLONG Ticks(const FILETIME& ft)
{
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

ULONGLONG UnixTicks(long long seconds)
{
    return static_cast<ULONGLONG>(seconds) * 10000000ULL + 116444736000000000ULL;
}

ULONGLONG DosTicks(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s)
{
    SYSTEMTIME st{};
    st.wYear = y; st.wMonth = mo; st.wDay = d; st.wHour = h; st.wMinute = mi; st.wSecond = s;
    FILETIME local{}, utc{};
    SystemTimeToFileTime(&st, &local);
    LocalFileTimeToFileTime(&local, &utc);
    return Ticks(utc);
}

// Reads an item through memory extraction; gives the last result.
unsigned ReadAll(ArchiveHandle* h, int index, std::string* data, unsigned chunk = 16384)
{
    std::vector<char> buf(chunk);
    unsigned rc;
    int item_size = 0;
    ArchiveItem item{};
    if (GetZipItem(h, index, &item) == ARC_OK)
        item_size = item.uncompressedSize;
    size_t before = data->size();
    do {
        rc = ExtractItemToMemory(h, index, buf.data(), chunk);
        if (rc == ARC_MORE)
            data->append(buf.data(), chunk);
    } while (rc == ARC_MORE);
    if (rc == ARC_OK)
        data->append(buf.data(), item_size - (data->size() - before));
    return rc;
}

std::string ReadFileBytes(const std::string& path) { return ReadText(path); }

} // namespace

TEST(ArchiveReader, CountIndexRangeAndHandleChecks)
{
    ArchiveHandle* h = OpenArchiveFile(Fixture("basic.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(IsArchiveReader(h));
    ArchiveItem item{};
    EXPECT_EQ(GetZipItem(h, -1, &item), ARC_OK);
    EXPECT_EQ(item.index, 3);
    EXPECT_STREQ(item.name, "");
    EXPECT_EQ(item.uncompressedSize, 0);
    EXPECT_EQ(item.compressedSize, 0);
    EXPECT_EQ(GetZipItem(h, 3, &item), ARC_E_ARGS);
    EXPECT_EQ(GetZipItem(h, -2, &item), ARC_E_ARGS);
    EXPECT_EQ(GetZipItem(h, 0, nullptr), ARC_E_ARGS);   // a null record is refused, not written
    ASSERT_EQ(GetZipItem(h, 1, &item), ARC_OK);
    EXPECT_STREQ(item.name, "big.bin");
    EXPECT_EQ(item.uncompressedSize, 40000);
    ASSERT_EQ(GetZipItem(h, 2, &item), ARC_OK);
    EXPECT_STREQ(item.name, "sub/");
    EXPECT_TRUE(item.attributes & FILE_ATTRIBUTE_DIRECTORY);

    int index = 7;
    EXPECT_EQ(FindArchiveItem(h, "BIG.BIN", true, &index, &item), ARC_OK);
    EXPECT_EQ(index, 1);
    EXPECT_STREQ(item.name, "big.bin");
    EXPECT_EQ(FindArchiveItem(h, "BIG.BIN", false, &index, &item), ARC_E_NOTFOUND);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(item.index, -1);
    EXPECT_EQ(FindArchiveItem(h, "a.txt", false, nullptr, nullptr), ARC_OK);

    // A writer's handle and a null handle are refused by every operation.
    ArchiveHandle writer{ARCHIVE_KIND_WRITER, nullptr};
    item.index = 5;
    strcpy(item.name, "stale");
    EXPECT_EQ(GetZipItem(&writer, 0, &item), ARC_E_MIXED);
    EXPECT_EQ(item.index, 0);
    EXPECT_STREQ(item.name, "");
    EXPECT_FALSE(IsArchiveReader(&writer));
    EXPECT_FALSE(IsArchiveReader(nullptr));
    EXPECT_EQ(ExtractItemToFile(&writer, 0, "x"), ARC_E_MIXED);
    EXPECT_EQ(CloseArchiveReader(&writer), ARC_E_MIXED);
    EXPECT_EQ(ExtractItemToFile(nullptr, 0, "x"), ARC_E_ARGS);
    EXPECT_EQ(SetExtractBaseFolder(nullptr, "x"), ARC_E_ARGS);
    char text[64];
    GetReaderResultText(1, text, sizeof text);
    EXPECT_STREQ(text, "Caller: faulty arguments");
    EXPECT_EQ(CloseArchiveReader(h), ARC_OK);
}

TEST(ArchiveReader, ResultTexts)
{
    char buf[64];
    EXPECT_EQ(GetReaderResultText(0x00000700, buf, 10), 35u);
    EXPECT_STREQ(buf, "Zipfile i");
    EXPECT_EQ(GetReaderResultText(0x00000100, buf, sizeof buf), strlen("Culdn't duplicate handle"));
    EXPECT_STREQ(buf, "Culdn't duplicate handle");
    EXPECT_EQ(GetReaderResultText(0x12345, nullptr, 0), strlen("unknown zip result code"));
    GetReaderResultText(0x05000000, buf, sizeof buf);
    EXPECT_STREQ(buf, "Zip-bug: an internal error during flation");
}

TEST(ArchiveReader, StoredNamesAreCleanedOrRefused)
{
    // In the order of names.zip; an empty expectation means the name is refused.
    struct Case { const char* stored; std::string cleaned; };
    const std::vector<Case> cases = {
        {"C:\\dir\\a.txt", "dir\\a.txt"}, {"/etc/a", "etc/a"}, {"a/../b/c", "b/c"}, {"a/../../b", "b"},
        {"../b", "b"}, {"x/y/..", ""}, {"..a/b", "..a/b"}, {"..\\..\\evil.txt", "evil.txt"},
        {"\\\\server\\share\\f.txt", "server\\share\\f.txt"}, {"a/b:stream", ""}, {"c:d:e.txt", "e.txt"},
        {"CON", ""}, {"sub/nul.txt", ""}, {"com1.ini", ""}, {"LPT9", ""}, {"aux .txt", ""},
        {"dir./f", ""}, {"f ", ""}, {"..", ""}, {"ok/normal.txt", "ok/normal.txt"},
        {"CONIN$", ""}, {"conout$.ini", ""}, {"sub/Clock$", ""},
        // COM and LPT with 0 and with the superscript digits of code page 1252.
        {"com0", ""}, {"LPT0.txt", ""}, {"Com\xB9", ""}, {"lpt\xB2.ini", ""}, {"sub/COM\xB3", ""},
        {"LPT\xB9.log", ""}, {"lpt\xB3", ""}, {"com\xB2.txt", ""}, {"com10.ini", "com10.ini"},
        {"n...", ""}, {"m...", std::string(259, 'm')},
    };
    ArchiveHandle* h = OpenArchiveFile(Fixture("names.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    ArchiveItem item{};
    ASSERT_EQ(GetZipItem(h, -1, &item), ARC_OK);
    ASSERT_EQ(item.index, static_cast<int>(cases.size()));
    TempFolder folder;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].stored);
        unsigned rc = GetZipItem(h, static_cast<int>(i), &item);
        if (cases[i].cleaned.empty()) {
            EXPECT_EQ(rc, ARC_E_CORRUPT);
            EXPECT_STREQ(item.name, "");
            EXPECT_EQ(ExtractItemToFile(h, static_cast<int>(i), (folder / "refused.bin").c_str()), ARC_E_CORRUPT);
            EXPECT_FALSE(Exists(folder / "refused.bin"));
        } else {
            EXPECT_EQ(rc, ARC_OK);
            EXPECT_EQ(std::string(item.name), cases[i].cleaned);
        }
    }
    // A refused item's stored name, for messages: as stored, bytes beyond printable ASCII escaped,
    // a long one cut.
    char stored[ARCHIVE_STORED_NAME_SIZE];
    const std::pair<int, std::string> storedNames[] = {
        {0, "C:\\dir\\a.txt"}, {5, "x/y/.."}, {25, "Com\\xB9"}, {28, "LPT\\xB9.log"},
        {32, std::string(259, 'n') + "..."},
    };
    for (const auto& expected : storedNames) {
        EXPECT_EQ(GetArchiveItemStoredName(h, expected.first, stored, sizeof stored), ARC_OK);
        EXPECT_EQ(std::string(stored), expected.second);
    }
    EXPECT_EQ(GetArchiveItemStoredName(h, 25, stored, 5), ARC_OK);
    EXPECT_STREQ(stored, "Com\\");
    EXPECT_EQ(GetArchiveItemStoredName(h, static_cast<int>(cases.size()), stored, sizeof stored), ARC_E_ARGS);
    EXPECT_STREQ(stored, "");

    // The 259-character name is a good name, but the path it forms is too long: refused, not cut.
    std::string longPath = folder.Path() + std::string(259, 'm');
    EXPECT_EQ(ExtractItemToFile(h, static_cast<int>(cases.size() - 1), longPath.c_str()), ARC_E_OPENFILE);
    EXPECT_TRUE(List(folder.Path()).empty());
    CloseArchiveReader(h);

    EXPECT_EQ(CArchiveReader::CleanStoredName("x/y/.."), "x/y/..");
    EXPECT_FALSE(CArchiveReader::IsSafeTargetPath("C:\\ok\\..\\up.txt"));
    EXPECT_FALSE(CArchiveReader::IsSafeTargetPath("C:\\ok\\file.txt:ads"));
    EXPECT_FALSE(CArchiveReader::IsSafeTargetPath("C:\\dev\\Com3.log"));
    EXPECT_FALSE(CArchiveReader::IsSafeTargetPath("C:\\dev\\lpt0"));
    EXPECT_FALSE(CArchiveReader::IsSafeTargetPath("C:\\dev\\cOm\xB3.log"));
    EXPECT_TRUE(CArchiveReader::IsSafeTargetPath("C:\\dev\\COM\xB4.log"));
    EXPECT_TRUE(CArchiveReader::IsSafeTargetPath("C:\\ok\\..a\\b.txt"));
}

TEST(ArchiveReader, TraversalArchiveStaysInsideItsFolder)
{
    TempFolder parent;
    std::string target = parent / "target\\";
    CreateDirectoryA(target.c_str(), nullptr);
    const std::set<std::string> before = List(parent.Path());
    ASSERT_EQ(before, std::set<std::string>{"target"});

    ArchiveHandle* h = OpenArchiveFile(Fixture("traversal.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    ArchiveItem item{};
    ASSERT_EQ(GetZipItem(h, -1, &item), ARC_OK);
    int count = item.index;
    // The service's way (folder + cleaned name), then relative to the base folder.
    for (int i = 0; i < count; ++i) {
        GetZipItem(h, i, &item);
        ExtractItemToFile(h, i, (target + item.name).c_str());
    }
    ASSERT_EQ(SetExtractBaseFolder(h, target.c_str()), ARC_OK);
    for (int i = 0; i < count; ++i) {
        GetZipItem(h, i, &item);
        ExtractItemToFile(h, i, item.name);
    }
    CloseArchiveReader(h);

    EXPECT_EQ(List(parent.Path()), before);
    std::set<std::string> inside = List(target);
    EXPECT_TRUE(inside.count("inside.txt"));
    EXPECT_TRUE(inside.count("escape1.txt"));
    EXPECT_TRUE(inside.count("escape2.txt"));
    EXPECT_TRUE(inside.count("abs.txt"));
    EXPECT_TRUE(inside.count("drive.txt"));
    EXPECT_FALSE(inside.count("stream.txt"));
    EXPECT_FALSE(inside.count("dots..."));
    for (const std::string& name : inside)
        EXPECT_NE(name.substr(0, 3), "~hs") << "temporary file left: " << name;
}

TEST(ArchiveReader, CrcFailuresAreFailuresAndKeepTheOldFile)
{
    for (const char* name : {"crc_stored.zip", "crc_deflated.zip"}) {
        SCOPED_TRACE(name);
        TempFolder folder;
        std::string target = folder / "out.bin";
        ASSERT_TRUE(WriteText(target, "old contents"));
        ArchiveHandle* h = OpenArchiveFile(Fixture(name).c_str(), nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(ExtractItemToFile(h, 0, target.c_str()), ARC_E_CORRUPT);
        EXPECT_EQ(ReadText(target), "old contents");
        EXPECT_EQ(List(folder.Path()), std::set<std::string>{"out.bin"});

        std::string data;
        EXPECT_EQ(ReadAll(h, 0, &data, 1000), ARC_E_CORRUPT);

        HANDLE file = CreateFileA((folder / "by_handle.bin").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(ExtractItemToHandle(h, 0, file), ARC_E_CORRUPT);
        CloseHandle(file);
        CloseArchiveReader(h);
    }
}

TEST(ArchiveReader, BrokenSources)
{
    struct Case { std::string path; unsigned result; };
    for (const Case& c : {Case{Fixture("truncated.zip"), ARC_E_OPENFILE}, Case{Fixture("notzip.zip"), ARC_E_OPENFILE},
                          Case{Fixture("missing.zip"), ARC_E_OPENFILE}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(OpenArchiveFile(c.path.c_str(), nullptr), nullptr);
        char text[64];
        GetReaderResultText(1, text, sizeof text);
        EXPECT_STREQ(text, ArchiveResultText(c.result));
    }
    std::string junk(200, 'j');
    EXPECT_EQ(OpenArchiveMemory(junk.data(), static_cast<unsigned>(junk.size()), nullptr), nullptr);

    // A local header that disagrees with its central entry.
    ArchiveHandle* h = OpenArchiveFile(Fixture("mismatch.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    ArchiveItem item{};
    EXPECT_EQ(GetZipItem(h, 0, &item), ARC_E_CORRUPT);
    TempFolder folder;
    EXPECT_EQ(ExtractItemToFile(h, 0, (folder / "m.txt").c_str()), ARC_E_CORRUPT);
    EXPECT_FALSE(Exists(folder / "m.txt"));
    CloseArchiveReader(h);

    // A handle that cannot seek.
    HANDLE readEnd, writeEnd;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    EXPECT_EQ(OpenArchiveHandle(readEnd, nullptr), nullptr);
    char text[64];
    GetReaderResultText(1, text, sizeof text);
    EXPECT_STREQ(text, "Zip-bug: trying to seek the unseekable");
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
}

std::string Repeat(const std::string& text, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += text;
    return s;
}

TEST(ArchiveReader, Passwords)
{
    // Items encrypted by zip (the check byte repeats the file time) and by zipcloak (it repeats
    // the CRC-32), deflated and stored. A wrong password fails every item's check byte.
    struct Case { const char* archive; int index; std::string content; };
    const std::vector<Case> cases = {
        {"enc_deflated.zip", 0, Repeat("The secret text of an encrypted item.\r\n", 200)},
        {"enc_stored.zip", 0, "tiny secret\r\n"},
        {"enc_cloaked.zip", 0, Repeat("Encrypted after the fact.\r\n", 50)},
        {"enc_cloaked.zip", 1, "stored, then encrypted\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " item " + std::to_string(c.index));
        TempFolder folder;
        ArchiveHandle* h = OpenArchiveFile(Fixture(c.archive).c_str(), "secret");
        ASSERT_NE(h, nullptr);
        std::string data;
        EXPECT_EQ(ReadAll(h, c.index, &data, 100), ARC_OK);
        EXPECT_EQ(data, c.content);
        EXPECT_EQ(ExtractItemToFile(h, c.index, (folder / "plain.txt").c_str()), ARC_OK);
        EXPECT_EQ(ReadText(folder / "plain.txt"), c.content);
        CloseArchiveReader(h);

        for (const char* password : {"wrong", "", static_cast<const char*>(nullptr)}) {
            SCOPED_TRACE(password ? password : "(none)");
            h = OpenArchiveFile(Fixture(c.archive).c_str(), password);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(ExtractItemToFile(h, c.index, (folder / "bad.txt").c_str()), ARC_E_PASSWORD);
            EXPECT_FALSE(Exists(folder / "bad.txt"));
            std::string ignored;
            EXPECT_EQ(ReadAll(h, c.index, &ignored, 64), ARC_E_PASSWORD);
            CloseArchiveReader(h);
        }

        // The check byte refuses a wrong password before any data are read: nothing reaches a
        // caller's handle.
        h = OpenArchiveFile(Fixture(c.archive).c_str(), "wrong");
        ASSERT_NE(h, nullptr);
        std::string byHandle = folder / "by_handle.txt";
        HANDLE file = CreateFileA(byHandle.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(ExtractItemToHandle(h, c.index, file), ARC_E_PASSWORD);
        CloseHandle(file);
        EXPECT_EQ(testfiles::SizeOf(byHandle), 0);
        DeleteFileA(byHandle.c_str());
        CloseArchiveReader(h);
        EXPECT_EQ(List(folder.Path()), std::set<std::string>{"plain.txt"});
    }
}

TEST(ArchiveReader, HandleSourceAtAnOffset)
{
    TempFolder folder;
    std::string archive = ReadFileBytes(Fixture("basic.zip"));
    ASSERT_FALSE(archive.empty());
    std::string path = folder / "embedded.bin";
    ASSERT_TRUE(WriteText(path, std::string(1000, 'x') + archive + std::string(50, 'y')));
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetFilePointer(file, 1000, nullptr, FILE_BEGIN);
    // Bytes before and after the archive: its offsets count from the handle's position.
    ArchiveHandle* h = OpenArchiveHandle(file, nullptr);
    ASSERT_NE(h, nullptr);
    ArchiveItem item{};
    ASSERT_EQ(GetZipItem(h, -1, &item), ARC_OK);
    EXPECT_EQ(item.index, 3);
    std::string data;
    EXPECT_EQ(ReadAll(h, 0, &data), ARC_OK);
    EXPECT_EQ(data, "alpha\r\n");
    EXPECT_EQ(ExtractItemToFile(h, 1, (folder / "big.bin").c_str()), ARC_OK);
    EXPECT_EQ(ReadText(folder / "big.bin"), Pattern(40000));
    EXPECT_EQ(CloseArchiveReader(h), ARC_OK);
    // The caller's handle stays open.
    LARGE_INTEGER size{};
    EXPECT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_TRUE(CloseHandle(file));
}

TEST(ArchiveReader, MemoryExtractionInChunks)
{
    std::string archive = ReadFileBytes(Fixture("basic.zip"));
    ArchiveHandle* h = OpenArchiveMemory(archive.data(), static_cast<unsigned>(archive.size()), nullptr);
    ASSERT_NE(h, nullptr);
    std::vector<char> buf(16384);
    std::string data;
    EXPECT_EQ(ExtractItemToMemory(h, 1, buf.data(), 16384), ARC_MORE);
    data.append(buf.data(), 16384);
    EXPECT_EQ(ExtractItemToMemory(h, 1, buf.data(), 16384), ARC_MORE);
    data.append(buf.data(), 16384);
    EXPECT_EQ(ExtractItemToMemory(h, 1, buf.data(), 16384), ARC_OK);
    data.append(buf.data(), 40000 - 2 * 16384);
    EXPECT_EQ(data, Pattern(40000));
    EXPECT_EQ(ExtractItemToMemory(h, 1, buf.data(), 16384), ARC_OK);   // the end, nothing read
    // The next call starts the item again; another operation in between ends a chunked read.
    EXPECT_EQ(ExtractItemToMemory(h, 1, buf.data(), 16384), ARC_MORE);
    EXPECT_EQ(memcmp(buf.data(), Pattern(16384).data(), 16384), 0);
    ArchiveItem item{};
    EXPECT_EQ(GetZipItem(h, 0, &item), ARC_OK);
    EXPECT_EQ(ExtractItemToMemory(h, 1, buf.data(), 16384), ARC_MORE);
    EXPECT_EQ(memcmp(buf.data(), Pattern(16384).data(), 16384), 0);
    // Into a handle, at the handle's position.
    TempFolder folder;
    HANDLE file = CreateFileA((folder / "h.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, "head:", 5, &written, nullptr);
    EXPECT_EQ(ExtractItemToHandle(h, 0, file), ARC_OK);
    CloseHandle(file);
    EXPECT_EQ(ReadText(folder / "h.bin"), "head:alpha\r\n");
    CloseArchiveReader(h);
}

TEST(ArchiveReader, FoldersAndBaseFolder)
{
    TempFolder folder;
    ArchiveHandle* h = OpenArchiveFile(Fixture("basic.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(SetExtractBaseFolder(h, (folder / "work").c_str()), ARC_OK);
    EXPECT_EQ(ExtractItemToFile(h, 0, "out\\sub\\a.ini"), ARC_OK);
    EXPECT_EQ(ReadText(folder / "work\\out\\sub\\a.ini"), "alpha\r\n");
    EXPECT_EQ(ExtractItemToFile(h, 2, "sub/"), ARC_OK);
    EXPECT_TRUE(testfiles::IsFolder(folder / "work\\sub"));
    EXPECT_EQ(ExtractItemToFile(h, 0, (folder / "x\\y\\").c_str()), ARC_E_OPENFILE);   // no file name
    EXPECT_EQ(ExtractItemToFile(h, 5, "z"), ARC_E_ARGS);
    // A folder item over a file of its name: the folder cannot be made, the file stays.
    ASSERT_TRUE(WriteText(folder / "work\\blocked", "a file"));
    EXPECT_EQ(ExtractItemToFile(h, 2, "blocked"), ARC_E_OPENFILE);
    EXPECT_EQ(ExtractItemToFile(h, 2, "blocked/"), ARC_E_OPENFILE);
    EXPECT_EQ(ExtractItemToFile(h, 2, (folder / "work\\blocked").c_str()), ARC_E_OPENFILE);
    EXPECT_EQ(ReadText(folder / "work\\blocked"), "a file");
    CloseArchiveReader(h);
}

TEST(ArchiveReader, AttributesAndTimes)
{
    TempFolder folder;
    ArchiveHandle* h = OpenArchiveFile(Fixture("attrs.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    const DWORD expected[] = {0x21, 0x22, 0x31, 0x30, 0x21};
    ArchiveItem item{};
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(GetZipItem(h, i, &item), ARC_OK);
        EXPECT_EQ(item.attributes, expected[i]) << item.name;
    }
    // A read-only item becomes a read-only file, which a later extraction does not replace.
    std::string ro = folder / "ro.txt";
    EXPECT_EQ(ExtractItemToFile(h, 0, ro.c_str()), ARC_OK);
    EXPECT_TRUE(GetFileAttributesA(ro.c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(ExtractItemToFile(h, 1, ro.c_str()), ARC_E_OPENFILE);
    EXPECT_EQ(ReadText(ro), "read-only\r\n");
    CloseArchiveReader(h);

    // Info-ZIP's extended timestamp carries the modify and access times.
    h = OpenArchiveFile(Fixture("times.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(GetZipItem(h, 0, &item), ARC_OK);
    EXPECT_EQ(Ticks(item.modifyTime), UnixTicks(1600000000));
    EXPECT_EQ(Ticks(item.accessTime), UnixTicks(1500000000));
    std::string stamp = folder / "stamp.txt";
    ASSERT_EQ(ExtractItemToFile(h, 0, stamp.c_str()), ARC_OK);
    CloseArchiveReader(h);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExA(stamp.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(Ticks(data.ftLastWriteTime), UnixTicks(1600000000));
    EXPECT_EQ(Ticks(data.ftLastAccessTime), UnixTicks(1500000000));

    // Extra fields that end early or overrun: only what lies inside the field is used.
    h = OpenArchiveFile(Fixture("extra.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    const ULONGLONG dos = DosTicks(2020, 5, 17, 10, 20, 30);
    ASSERT_EQ(GetZipItem(h, 0, &item), ARC_OK);   // UT with three flags, one time present
    EXPECT_EQ(Ticks(item.modifyTime), UnixTicks(1600000000));
    EXPECT_EQ(Ticks(item.accessTime), dos);
    EXPECT_EQ(Ticks(item.createTime), dos);
    ASSERT_EQ(GetZipItem(h, 1, &item), ARC_OK);   // a block whose size runs past the field
    EXPECT_EQ(Ticks(item.modifyTime), dos);
    EXPECT_EQ(Ticks(item.accessTime), dos);
    ASSERT_EQ(GetZipItem(h, 2, &item), ARC_OK);   // UT after another block, flags 0x03
    EXPECT_EQ(Ticks(item.modifyTime), UnixTicks(1600000000));
    EXPECT_EQ(Ticks(item.accessTime), UnixTicks(1500000000));
    EXPECT_EQ(Ticks(item.createTime), dos);
    CloseArchiveReader(h);
}

TEST(ArchiveReader, ArchivesWhoseItemsOverlapAreRefused)
{
    // Two central entries on one local record; an item whose local record lies inside another
    // item's data. Either would let one stored block be extracted any number of times.
    for (const char* name : {"overlap_same.zip", "overlap_inner.zip"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OpenArchiveFile(Fixture(name).c_str(), nullptr), nullptr);
        char text[64];
        GetReaderResultText(1, text, sizeof text);
        EXPECT_STREQ(text, ArchiveResultText(ARC_E_CORRUPT));
        std::string archive = ReadFileBytes(Fixture(name));
        ASSERT_FALSE(archive.empty());
        EXPECT_EQ(OpenArchiveMemory(archive.data(), static_cast<unsigned>(archive.size()), nullptr), nullptr);
    }
}

TEST(ArchiveReader, DeclaredSizesBoundWhatIsWritten)
{
    TempFolder folder;
    ArchiveHandle* h = OpenArchiveFile(Fixture("sizes.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    struct Case { int index; int32_t declared; unsigned result; };
    const Case cases[] = {
        {0, 1000, ARC_E_CORRUPT},           // declares 1000 bytes, inflates to 1 MiB
        {1, 300 << 20, ARC_E_FLATE},        // declares 300 MiB, holds 4 bytes
        {2, INT32_MAX, ARC_E_FLATE},        // declares 4 GiB + 100 bytes (zip64): not read as 100
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ArchiveItem item{};
        ASSERT_EQ(GetZipItem(h, c.index, &item), ARC_OK);
        EXPECT_EQ(item.uncompressedSize, c.declared);
        EXPECT_EQ(ExtractItemToFile(h, c.index, (folder / "out.bin").c_str()), c.result);
        EXPECT_FALSE(Exists(folder / "out.bin"));
        HANDLE file = CreateFileA((folder / "by_handle.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(ExtractItemToHandle(h, c.index, file), c.result);
        CloseHandle(file);
        EXPECT_LE(testfiles::SizeOf(folder / "by_handle.bin"), c.declared);
        DeleteFileA((folder / "by_handle.bin").c_str());
    }
    CloseArchiveReader(h);
    EXPECT_TRUE(List(folder.Path()).empty());
}

TEST(ArchiveReader, EncryptedItemThatDoesNotInflateIsAFlationError)
{
    // The password passes its check; the deciphered data are no deflate stream.
    TempFolder folder;
    ArchiveHandle* h = OpenArchiveFile(Fixture("enc_badflate.zip").c_str(), "secret");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ExtractItemToFile(h, 0, (folder / "bad.txt").c_str()), ARC_E_FLATE);
    std::string ignored;
    EXPECT_EQ(ReadAll(h, 0, &ignored, 64), ARC_E_FLATE);
    CloseArchiveReader(h);
    EXPECT_TRUE(List(folder.Path()).empty());
}

TEST(ArchiveReader, OnlyTheFolderPartMakesAPathAbsolute)
{
    // "X:name" has no folder part: it is a name under the base folder, refused for its colon,
    // never a file in the drive's current folder.
    TempFolder folder, elsewhere;
    char previous[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof previous, previous);
    ASSERT_TRUE(SetCurrentDirectoryA(elsewhere.Path().c_str()));
    ArchiveHandle* h = OpenArchiveFile(Fixture("basic.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(SetExtractBaseFolder(h, folder.Path().c_str()), ARC_OK);
    std::string driveRelative = folder.Path().substr(0, 2) + "a.txt";
    EXPECT_EQ(ExtractItemToFile(h, 0, driveRelative.c_str()), ARC_E_OPENFILE);
    // A folder part with a drive is taken as it is.
    std::string absolute = folder / "abs\\a.txt";
    EXPECT_EQ(ExtractItemToFile(h, 0, absolute.c_str()), ARC_OK);
    CloseArchiveReader(h);
    SetCurrentDirectoryA(previous);
    EXPECT_TRUE(List(elsewhere.Path()).empty());
    EXPECT_EQ(List(folder.Path()), std::set<std::string>{"abs"});
    EXPECT_EQ(ReadText(absolute), "alpha\r\n");
}

TEST(ArchiveReader, AnEmptyBaseFolderIsRefused)
{
    TempFolder folder;
    ArchiveHandle* h = OpenArchiveFile(Fixture("basic.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(SetExtractBaseFolder(h, folder.Path().c_str()), ARC_OK);
    EXPECT_EQ(SetExtractBaseFolder(h, ""), ARC_E_ARGS);
    // The base folder set before stays.
    EXPECT_EQ(ExtractItemToFile(h, 0, "kept.txt"), ARC_OK);
    EXPECT_EQ(ReadText(folder / "kept.txt"), "alpha\r\n");
    CloseArchiveReader(h);
}

TEST(ArchiveReader, ACurrentFolderTooLongForTheBaseFolderLeavesNone)
{
    // Folders nested past 260 characters, made and removed with the long-path form.
    TempFolder folder;
    std::wstring path(folder.Path().begin(), folder.Path().end());
    path.pop_back();
    std::vector<std::wstring> made;
    while (path.size() < 300) {
        path += L"\\" + std::wstring(40, L'd');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr));
        made.push_back(path);
    }
    char previous[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof previous, previous);
    if (!SetCurrentDirectoryW(path.c_str()))
        GTEST_SKIP() << "the system keeps no current folder this long";
    ArchiveHandle* h = OpenArchiveFile(Fixture("basic.zip").c_str(), nullptr);
    SetCurrentDirectoryA(previous);
    ASSERT_NE(h, nullptr);
    // No base folder: a relative path is refused, never placed at the drive's root.
    const std::string name = "base_probe_" + std::to_string(GetCurrentProcessId()) + ".txt";
    const std::string atRoot = folder.Path().substr(0, 3) + name;
    EXPECT_EQ(ExtractItemToFile(h, 0, name.c_str()), ARC_E_ARGS);
    const std::string folderAtRoot = atRoot + ".dir";
    EXPECT_EQ(ExtractItemToFile(h, 2, (name + ".dir").c_str()), ARC_E_ARGS);
    EXPECT_FALSE(Exists(atRoot));
    EXPECT_FALSE(Exists(folderAtRoot));
    DeleteFileA(atRoot.c_str());
    RemoveDirectoryA(folderAtRoot.c_str());
    // An absolute path is not affected; a base folder set later is used.
    EXPECT_EQ(ExtractItemToFile(h, 0, (folder / "abs.txt").c_str()), ARC_OK);
    ASSERT_EQ(SetExtractBaseFolder(h, folder.Path().c_str()), ARC_OK);
    EXPECT_EQ(ExtractItemToFile(h, 0, "rel.txt"), ARC_OK);
    CloseArchiveReader(h);
    EXPECT_EQ(ReadText(folder / "rel.txt"), "alpha\r\n");
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        RemoveDirectoryW((L"\\\\?\\" + *it).c_str());
}

TEST(ArchiveReader, CommentsUpToTheLargestTheFormatAllowsAreRead)
{
    // Each archive holds c.txt and a comment of the length in its name; in the last one the
    // comment holds an end record's signature. Opened by name, through a handle and from memory.
    for (const char* name : {"comment_65513.zip", "comment_65514.zip", "comment_65535.zip", "comment_signature.zip"}) {
        SCOPED_TRACE(name);
        const std::string path = Fixture(name);
        const std::string bytes = ReadFileBytes(path);
        ASSERT_GT(bytes.size(), 65513u);
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ArchiveHandle* opened[] = {
            OpenArchiveFile(path.c_str(), nullptr),
            OpenArchiveHandle(file, nullptr),
            OpenArchiveMemory(bytes.data(), static_cast<unsigned>(bytes.size()), nullptr),
        };
        for (ArchiveHandle* h : opened) {
            ASSERT_NE(h, nullptr);
            ArchiveItem item{};
            ASSERT_EQ(GetZipItem(h, -1, &item), ARC_OK);
            EXPECT_EQ(item.index, 1);
            ASSERT_EQ(GetZipItem(h, 0, &item), ARC_OK);
            EXPECT_STREQ(item.name, "c.txt");
            std::string data;
            EXPECT_EQ(ReadAll(h, 0, &data), ARC_OK);
            EXPECT_EQ(data, "commented\r\n");
            EXPECT_EQ(CloseArchiveReader(h), ARC_OK);
        }
        CloseHandle(file);
    }
}

TEST(ArchiveReader, NamesWithCharactersNoFileNameHoldsAreRefused)
{
    // names_chars.zip: < > | ? * " and control characters in the file name or a folder part are
    // refused like any unsafe name; the last name is a good one.
    ArchiveHandle* h = OpenArchiveFile(Fixture("names_chars.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    ArchiveItem item{};
    ASSERT_EQ(GetZipItem(h, -1, &item), ARC_OK);
    const int count = item.index;
    ASSERT_EQ(count, 11);
    TempFolder folder;
    for (int i = 0; i < count - 1; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(GetZipItem(h, i, &item), ARC_E_CORRUPT);
        EXPECT_STREQ(item.name, "");
        EXPECT_EQ(ExtractItemToFile(h, i, (folder / "refused.bin").c_str()), ARC_E_CORRUPT);
    }
    EXPECT_TRUE(List(folder.Path()).empty());
    ASSERT_EQ(GetZipItem(h, count - 1, &item), ARC_OK);
    EXPECT_STREQ(item.name, "del\x7f/..a.txt");
    CloseArchiveReader(h);

    EXPECT_FALSE(CArchiveReader::IsSafeTargetPath("C:\\ok\\a|b.txt"));
    EXPECT_FALSE(CArchiveReader::IsSafeTargetPath("C:\\o?k\\b.txt"));
}

TEST(ArchiveReader, NamesFlaggedAsUtf8AreConvertedExactlyOrRefused)
{
    // The cases are written for the ANSI code page 1252, the prefix's.
    ASSERT_EQ(GetACP(), 1252u);
    struct Case { const char* archive; int index; std::string name; const wchar_t* file; };
    const Case cases[] = {
        {"names_utf8.zip", 0, "tabl\xE9.ini", L"tabl\u00e9.ini"},
        {"names_utf8.zip", 1, "", nullptr},                         // a character 1252 lacks
        {"names_utf8.zip", 2, "", nullptr},                         // 1252 has only a best fit
        {"names_utf8.zip", 3, "\x80/price.ini", L"\u20ac\\price.ini"},
        {"names_utf8.zip", 4, "caf\xE9.txt", L"caf\u00e9.txt"},     // not flagged: as stored
        {"names_utf8_bad.zip", 0, "", nullptr},                     // flagged, but no UTF-8
        {"names_utf8_bad.zip", 1, "good.ini", L"good.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " item " + std::to_string(c.index));
        TempFolder folder;
        ArchiveHandle* h = OpenArchiveFile(Fixture(c.archive).c_str(), nullptr);
        ASSERT_NE(h, nullptr);
        ArchiveItem item{};
        unsigned rc = GetZipItem(h, c.index, &item);
        if (c.name.empty()) {
            EXPECT_EQ(rc, ARC_E_CORRUPT);
            EXPECT_STREQ(item.name, "");
            EXPECT_EQ(ExtractItemToFile(h, c.index, (folder / "refused.bin").c_str()), ARC_E_CORRUPT);
        } else {
            ASSERT_EQ(rc, ARC_OK);
            EXPECT_EQ(std::string(item.name), c.name);
            EXPECT_EQ(ExtractItemToFile(h, c.index, (folder.Path() + item.name).c_str()), ARC_OK);
            std::wstring wideFolder(folder.Path().begin(), folder.Path().end());   // ASCII
            EXPECT_NE(GetFileAttributesW((wideFolder + c.file).c_str()), INVALID_FILE_ATTRIBUTES);
        }
        CloseArchiveReader(h);
        if (c.name.empty()) {
            EXPECT_TRUE(List(folder.Path()).empty());
        }
    }

    // Found by their names in the ANSI code page, not by the bytes stored.
    ArchiveHandle* h = OpenArchiveFile(Fixture("names_utf8.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    const std::pair<const char*, int> lookups[] = {
        {"tabl\xE9.ini", 0}, {"\x80/price.ini", 3}, {"caf\xE9.txt", 4}, {"tabl\xC3\xA9.ini", -1}, {"\xC4\x80.ini", -1},
    };
    for (const auto& lookup : lookups) {
        SCOPED_TRACE(lookup.first);
        int index = 99;
        ArchiveItem item{};
        EXPECT_EQ(FindArchiveItem(h, lookup.first, false, &index, &item), lookup.second < 0 ? ARC_E_NOTFOUND : ARC_OK);
        EXPECT_EQ(index, lookup.second);
        EXPECT_EQ(FindArchiveItem(h, lookup.first, true, &index, nullptr), lookup.second < 0 ? ARC_E_NOTFOUND : ARC_OK);
        EXPECT_EQ(index, lookup.second);
    }
    EXPECT_EQ(FindArchiveItem(h, "TABL\xE9.INI", true, nullptr, nullptr), ARC_OK);
    CloseArchiveReader(h);
}

namespace {

// The bytes of make_fixtures.py's deflate_same_size: 300 bytes of noise, then zeros up to `size`.
std::string SameSizeDeflateData(size_t size)
{
    std::string data;
    unsigned long x = 25;
    for (int i = 0; i < 300; ++i) {
        x = (x * 1103515245UL + 12345UL) & 0x7FFFFFFFUL;
        data += static_cast<char>((x >> 16) & 0xFF);
    }
    data.resize(size, '\0');
    return data;
}

} // namespace

// Only stored and deflated items are read (and, with the password, those under the classic
// encryption). Every other item is refused by every operation before any of its data are read,
// whatever its compressed size says: never is its stored stream given out as its data.
TEST(ArchiveReader, ItemsInOtherMethodsOrEncryptionsAreRefusedWithTheirCause)
{
    const std::string text = Repeat("An item of the method table.\r\n", 20);
    const std::string classic = Repeat("classic encryption\r\n", 10);
    const std::string deflateSame = "(same-size deflate data)";
    struct Case {
        const char* archive;
        const char* password;
        int index;
        const char* name;
        unsigned result;       // of the record, of every extraction and of the refusal query
        const char* cause;     // the refusal's cause; empty for an item read
        std::string content;   // what an item read holds
        unsigned record;       // of the record, when it differs from result
    };
    const std::vector<Case> cases = {
        {"methods.zip", nullptr, 0, "m0_same.txt", ARC_OK, "", text, ARC_OK},
        // A stored item shorter than its size: damaged, not a refusal for its storage.
        {"methods.zip", nullptr, 1, "m0_short.txt", ARC_E_FLATE, "", "", ARC_OK},
        {"methods.zip", nullptr, 2, "m8_same.bin", ARC_OK, "", deflateSame, ARC_OK},
        {"methods.zip", nullptr, 3, "m8.txt", ARC_OK, "", text, ARC_OK},
        {"methods.zip", nullptr, 4, "m9_same.bin", ARC_E_METHOD, "compression method 9 (Deflate64)", "", ARC_E_METHOD},
        {"methods.zip", nullptr, 5, "m9.txt", ARC_E_METHOD, "compression method 9 (Deflate64)", "", ARC_E_METHOD},
        {"methods.zip", nullptr, 6, "m12_same.ini", ARC_E_METHOD, "compression method 12 (BZip2)", "", ARC_E_METHOD},
        {"methods.zip", nullptr, 7, "m12.txt", ARC_E_METHOD, "compression method 12 (BZip2)", "", ARC_E_METHOD},
        {"methods.zip", nullptr, 8, "m14_same.bin", ARC_E_METHOD, "compression method 14 (LZMA)", "", ARC_E_METHOD},
        {"methods.zip", nullptr, 9, "m14.txt", ARC_E_METHOD, "compression method 14 (LZMA)", "", ARC_E_METHOD},
        {"methods.zip", "secret", 10, "m99_same.bin", ARC_E_ENCRYPTION,
         "encrypted (AES-256), compression method 8 (Deflate)", "", ARC_E_ENCRYPTION},
        {"methods.zip", nullptr, 11, "m99.txt", ARC_E_ENCRYPTION, "encrypted (AES-128), compression method 0 (Stored)",
         "", ARC_E_ENCRYPTION},
        // The classic encryption: listed; read with the password, refused unread without one.
        {"methods.zip", nullptr, 12, "classic.txt", ARC_E_PASSWORD, "encrypted (classic)", "", ARC_OK},
        {"methods.zip", "secret", 12, "classic.txt", ARC_OK, "", classic, ARC_OK},
        {"methods.zip", "secret", 13, "classic_m12.txt", ARC_E_METHOD,
         "encrypted (classic), compression method 12 (BZip2)", "", ARC_E_METHOD},
        {"methods.zip", "secret", 14, "strong.bin", ARC_E_ENCRYPTION, "encrypted (strong)", "", ARC_E_ENCRYPTION},
        {"methods.zip", nullptr, 15, "m93.txt", ARC_E_METHOD, "compression method 93 (Zstandard)", "", ARC_E_METHOD},
        {"methods.zip", nullptr, 16, "m95.txt", ARC_E_METHOD, "compression method 95 (XZ)", "", ARC_E_METHOD},
        {"methods.zip", nullptr, 17, "m98.txt", ARC_E_METHOD, "compression method 98 (PPMd)", "", ARC_E_METHOD},
        {"methods.zip", nullptr, 18, "m77.txt", ARC_E_METHOD, "compression method 77", "", ARC_E_METHOD},
        {"methods.zip", nullptr, 19, "m99_bare.bin", ARC_E_ENCRYPTION, "encrypted (AES)", "", ARC_E_ENCRYPTION},
        // As zipfile's own BZip2 and LZMA writers make them.
        {"bzip2.zip", nullptr, 0, "SrvConfig.ini", ARC_E_METHOD, "compression method 12 (BZip2)", "", ARC_E_METHOD},
        {"bzip2.zip", nullptr, 1, "notes.txt", ARC_E_METHOD, "compression method 12 (BZip2)", "", ARC_E_METHOD},
        {"lzma.zip", nullptr, 0, "SrvConfig.ini", ARC_E_METHOD, "compression method 14 (LZMA)", "", ARC_E_METHOD},
        {"lzma.zip", nullptr, 1, "notes.txt", ARC_E_METHOD, "compression method 14 (LZMA)", "", ARC_E_METHOD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + c.name + (c.password ? " with the password" : ""));
        TempFolder folder;
        ArchiveHandle* h = OpenArchiveFile(Fixture(c.archive).c_str(), c.password);
        ASSERT_NE(h, nullptr);

        ArchiveItem item{};
        EXPECT_EQ(GetZipItem(h, c.index, &item), c.record);
        if (c.record == ARC_OK) {
            EXPECT_STREQ(item.name, c.name);
        }
        int found = -1;
        EXPECT_EQ(FindArchiveItem(h, c.name, false, &found, &item), c.record);
        EXPECT_EQ(found, c.index);

        char cause[128] = "stale";
        EXPECT_EQ(GetArchiveItemRefusal(h, c.index, cause, sizeof cause), c.result == ARC_E_FLATE ? ARC_OK : c.result);
        EXPECT_STREQ(cause, c.cause);

        std::string expected = c.content;
        if (expected == deflateSame) {
            ASSERT_EQ(item.compressedSize, item.uncompressedSize);
            expected = SameSizeDeflateData(static_cast<size_t>(item.uncompressedSize));
        }

        // Into a file, a caller's handle and memory: the item whole, or nothing at all.
        EXPECT_EQ(ExtractItemToFile(h, c.index, (folder / "sub\\out.bin").c_str()), c.result);
        HANDLE file = CreateFileA((folder / "by_handle.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(ExtractItemToHandle(h, c.index, file), c.result);
        CloseHandle(file);
        std::string data;
        EXPECT_EQ(ReadAll(h, c.index, &data, 100), c.result);
        if (c.result == ARC_OK) {
            EXPECT_EQ(ReadFileBytes(folder / "sub\\out.bin"), expected);
            EXPECT_EQ(ReadFileBytes(folder / "by_handle.bin"), expected);
            EXPECT_EQ(data, expected);
        } else {
            EXPECT_FALSE(Exists(folder / "sub\\out.bin"));
            if (c.result != ARC_E_FLATE) {   // refused before reading: not a byte given out
                EXPECT_EQ(testfiles::SizeOf(folder / "by_handle.bin"), 0);
                EXPECT_TRUE(data.empty());
            }
        }
        CloseArchiveReader(h);
        // An item refused unread leaves not even the target's folder.
        std::set<std::string> left = List(folder.Path());
        if (c.result == ARC_OK || c.result == ARC_E_FLATE) {
            EXPECT_EQ(left.erase("sub"), 1u);
        }
        EXPECT_EQ(left, std::set<std::string>{"by_handle.bin"});
        if (c.result != ARC_OK && c.result != ARC_E_FLATE)
            continue;
        std::set<std::string> inSub = List(folder / "sub\\");
        inSub.erase("out.bin");
        EXPECT_TRUE(inSub.empty());   // no temporary file left
    }

    // Out of range, and a writer's handle.
    ArchiveHandle* h = OpenArchiveFile(Fixture("methods.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    char cause[16] = "stale";
    EXPECT_EQ(GetArchiveItemRefusal(h, 20, cause, sizeof cause), ARC_E_ARGS);
    EXPECT_STREQ(cause, "");
    EXPECT_EQ(GetArchiveItemRefusal(h, -1, cause, sizeof cause), ARC_E_ARGS);
    // A cause cut to the buffer.
    EXPECT_EQ(GetArchiveItemRefusal(h, 6, cause, 12), ARC_E_METHOD);
    EXPECT_STREQ(cause, "compression");
    CloseArchiveReader(h);
    ArchiveHandle writer{ARCHIVE_KIND_WRITER, nullptr};
    EXPECT_EQ(GetArchiveItemRefusal(&writer, 0, cause, sizeof cause), ARC_E_MIXED);

    char resultText[64];
    GetReaderResultText(ARC_E_METHOD, resultText, sizeof resultText);
    EXPECT_STREQ(resultText, "Unsupported compression method");
    GetReaderResultText(ARC_E_ENCRYPTION, resultText, sizeof resultText);
    EXPECT_STREQ(resultText, "Unsupported encryption");
}

namespace {

// Runs `operation` under the allocation watch, with allocation `failAt` failing (0: none).
template <class Operation>
auto Watched(unsigned long failAt, Operation operation) -> decltype(operation())
{
    allocwatch::largest = 0;
    allocwatch::count = 0;
    allocwatch::failAt = failAt;
    allocwatch::watching = true;
    auto result = operation();
    allocwatch::watching = false;
    allocwatch::failAt = 0;
    return result;
}

std::string LastText()
{
    char text[128];
    GetReaderResultText(1, text, sizeof text);
    return text;
}

std::string LastCause()
{
    char text[192];
    GetReaderResultCause(1, text, sizeof text);
    return text;
}

} // namespace

// The end records' counts and sizes are checked against the file before anything is made of
// them: a count beyond the directory's room, a count other than the entries it holds, a
// directory or an item's data outside the file are damaged and refused at once, with no large
// allocation and no question asked beyond the real entries; no end record is no archive; an
// archive of no item opens with a count of 0 whatever lies before its end record.
TEST(ArchiveReader, EndRecordsAreCheckedAgainstTheFileBeforeTheyAreUsed)
{
    const std::string disagree = "damaged end record (its item count disagrees with the central directory)";
    const std::string outside = "damaged end record (central directory outside the file)";
    struct Case { const char* archive; unsigned result; std::string cause; int count; };
    const std::vector<Case> cases = {
        {"count_zip64_huge.zip", ARC_E_CORRUPT, "damaged end record (2147483647 items claimed, room for 2)", 0},
        {"count_zip64_16m.zip", ARC_E_CORRUPT, "damaged end record (16000000 items claimed, room for 2)", 0},
        {"count_plain_ffff.zip", ARC_E_CORRUPT, "damaged end record (65535 items claimed, room for 2)", 0},
        {"count_fewer.zip", ARC_E_CORRUPT, disagree, 0},
        {"count_more.zip", ARC_E_CORRUPT, disagree, 0},
        {"count_zero_entries.zip", ARC_E_CORRUPT, disagree, 0},
        {"count_zero_zip64.zip", ARC_E_CORRUPT, disagree, 0},
        {"count_disks.zip", ARC_E_CORRUPT, "damaged end record (item counts or disk numbers disagree)", 0},
        {"cd_offset_beyond.zip", ARC_E_CORRUPT, outside, 0},
        {"cd_size_beyond.zip", ARC_E_CORRUPT, outside, 0},
        {"cd_zip64_size_beyond.zip", ARC_E_CORRUPT, outside, 0},
        {"item_beyond.zip", ARC_E_CORRUPT, "damaged item 1 (its data reach past the archive's end)", 0},
        {"notzip.zip", ARC_E_OPENFILE, "not a zip archive (no end record)", 0},
        {"truncated.zip", ARC_E_OPENFILE, "not a zip archive (no end record)", 0},
        {"empty.zip", ARC_OK, "", 0},
        {"empty_byte_before.zip", ARC_OK, "", 0},
        {"empty_bytes_before.zip", ARC_OK, "", 0},
        {"empty_zip64.zip", ARC_OK, "", 0},
        {"empty_behind_item.zip", ARC_OK, "", 0},
        {"basic.zip", ARC_OK, "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string path = Fixture(c.archive);
        const std::string bytes = ReadFileBytes(path);
        ASSERT_FALSE(bytes.empty());
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        struct Way { const char* name; std::function<ArchiveHandle*()> open; };
        unsigned questions = 0;
        const CArchiveReader::StopCheck count = [](void* asked) {
            ++*static_cast<unsigned*>(asked);
            return false;
        };
        const Way ways[] = {
            {"by name", [&] { return OpenArchiveFileStoppable(path.c_str(), nullptr, count, &questions); }},
            {"by handle", [&] { return OpenArchiveHandle(file, nullptr); }},
            {"from memory", [&] { return OpenArchiveMemory(bytes.data(), static_cast<unsigned>(bytes.size()), nullptr); }},
        };
        for (const Way& way : ways) {
            SCOPED_TRACE(way.name);
            SetFilePointer(file, 0, nullptr, FILE_BEGIN);
            ArchiveHandle* h = Watched(0, way.open);
            // Nothing near the count's size was asked for.
            EXPECT_LT(allocwatch::largest, 256u * 1024u);
            EXPECT_EQ(LastText(), ArchiveResultText(c.result));
            EXPECT_EQ(LastCause(), c.cause);
            if (c.result != ARC_OK) {
                EXPECT_EQ(h, nullptr);
                continue;
            }
            ASSERT_NE(h, nullptr);
            ArchiveItem item{};
            EXPECT_EQ(GetZipItem(h, -1, &item), ARC_OK);
            EXPECT_EQ(item.index, c.count);
            EXPECT_EQ(GetZipItem(h, c.count, &item), ARC_E_ARGS);
            int index = 5;
            EXPECT_EQ(FindArchiveItem(h, "a.txt", false, &index, nullptr), c.count ? ARC_OK : ARC_E_NOTFOUND);
            char buffer[16];
            EXPECT_EQ(ExtractItemToMemory(h, c.count, buffer, sizeof buffer), ARC_E_ARGS);
            EXPECT_EQ(CloseArchiveReader(h), ARC_OK);
        }
        // Asked once before each real entry at most.
        EXPECT_LE(questions, 3u);
        CloseHandle(file);
    }
}

// An entry whose size or offset is marked as held in its ZIP64 block, which does not hold it, is
// refused with that cause by every operation, before any of its data are read; the entries
// around it are read.
TEST(ArchiveReader, Zip64EntriesWithoutTheirFieldsAreRefusedWithTheirCause)
{
    struct Case { int index; const char* name; unsigned result; const char* cause; };
    const Case cases[] = {
        {0, "good.txt", ARC_OK, ""},
        {1, "usize_missing.bin", ARC_E_CORRUPT, "size field missing"},
        {2, "csize_missing.bin", ARC_E_CORRUPT, "size field missing"},
        {3, "short_block.bin", ARC_E_CORRUPT, "size field missing"},
        {4, "offset_missing.bin", ARC_E_CORRUPT, "offset field missing"},
        {5, "usize_held.bin", ARC_OK, ""},   // held: 4 GiB - 1, its data end early
        {6, "last.txt", ARC_OK, ""},
    };
    ArchiveHandle* h = OpenArchiveFile(Fixture("zip64_fields.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        ArchiveItem item{};
        EXPECT_EQ(GetZipItem(h, c.index, &item), c.result);
        EXPECT_EQ(LastCause(), c.cause);
        char cause[64] = "stale";
        EXPECT_EQ(GetArchiveItemRefusal(h, c.index, cause, sizeof cause), c.result);
        EXPECT_STREQ(cause, c.cause);
        if (c.result == ARC_OK) {
            EXPECT_STREQ(item.name, c.name);
            continue;
        }
        EXPECT_EQ(ExtractItemToFile(h, c.index, (folder / "out.bin").c_str()), c.result);
        EXPECT_EQ(LastCause(), c.cause);
        HANDLE file = CreateFileA((folder / "by_handle.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(ExtractItemToHandle(h, c.index, file), c.result);
        CloseHandle(file);
        EXPECT_EQ(testfiles::SizeOf(folder / "by_handle.bin"), 0);
        char buffer[64];
        EXPECT_EQ(ExtractItemToMemory(h, c.index, buffer, sizeof buffer), c.result);
        EXPECT_EQ(LastCause(), c.cause);
        EXPECT_EQ(List(folder.Path()), std::set<std::string>{"by_handle.bin"});
    }
    ArchiveItem item{};
    ASSERT_EQ(GetZipItem(h, 5, &item), ARC_OK);
    EXPECT_EQ(item.uncompressedSize, INT32_MAX);
    std::string data;
    EXPECT_EQ(ReadAll(h, 6, &data), ARC_OK);
    EXPECT_EQ(data, "last\r\n");
    CloseArchiveReader(h);
}

// An extraction that fails for its data names why: data that do not inflate, data that end
// before the item's size; a result whose code tells it names nothing more.
TEST(ArchiveReader, ExtractionFailuresNameTheirCause)
{
    struct Case { const char* archive; const char* password; int index; unsigned result; const char* cause; };
    const Case cases[] = {
        {"deflate_damaged.zip", nullptr, 0, ARC_E_FLATE, "damaged compressed data"},
        {"enc_badflate.zip", "secret", 0, ARC_E_FLATE, "damaged compressed data"},
        {"sizes.zip", nullptr, 1, ARC_E_FLATE, "the item's data end early"},
        {"methods.zip", nullptr, 1, ARC_E_FLATE, "the item's data end early"},
        {"crc_deflated.zip", nullptr, 0, ARC_E_CORRUPT, ""},
        {"methods.zip", nullptr, 6, ARC_E_METHOD, ""},   // its cause is GetArchiveItemRefusal's
        {"deflate_damaged.zip", nullptr, 1, ARC_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " item " + std::to_string(c.index));
        TempFolder folder;
        ArchiveHandle* h = OpenArchiveFile(Fixture(c.archive).c_str(), c.password);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(ExtractItemToFile(h, c.index, (folder / "out.bin").c_str()), c.result);
        EXPECT_EQ(LastCause(), c.cause);
        char cause[64] = "stale";
        EXPECT_EQ(GetReaderResultCause(c.result, cause, sizeof cause), strlen(c.cause));
        EXPECT_STREQ(cause, c.cause);
        // Only the last result's cause is given.
        EXPECT_EQ(GetReaderResultCause(c.result ^ 1, cause, sizeof cause), 0u);
        HANDLE file = CreateFileA((folder / "by_handle.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(ExtractItemToHandle(h, c.index, file), c.result);
        EXPECT_EQ(LastCause(), c.cause);
        CloseHandle(file);
        std::string data;
        EXPECT_EQ(ReadAll(h, c.index, &data, 64), c.result);
        EXPECT_EQ(LastCause(), c.cause);
        CloseArchiveReader(h);
    }
}

// A "." part of a stored name is dropped with its separator, as archivers that write every name
// behind "./" mean it; the item "./" is the archive's root folder, of no name. ".." parts keep
// their rule: cut with what lies before them, refused when they end the name.
TEST(ArchiveReader, DotPartsOfNamesAreDropped)
{
    struct Case { const char* stored; std::string cleaned; const char* cause; };
    const std::vector<Case> cases = {   // in the order of names_dots.zip
        {"./", "", nullptr},
        {"./a.ini", "a.ini", nullptr},
        {"a/./b.ini", "a/b.ini", nullptr},
        {".\\c.ini", "c.ini", nullptr},
        {"././d.ini", "d.ini", nullptr},
        {"./sub/", "sub/", nullptr},
        {"/./e.ini", "e.ini", nullptr},
        {"./../f.ini", "f.ini", nullptr},
        {"./..", "", "name refused: .. (climbs out of its folder)"},
        {"a/./..", "", "name refused: a/.. (part \"..\" climbs out of its folder)"},
        {".../g.ini", "", "name refused: .../g.ini (part \"...\" ends in a dot or a blank)"},
        {".hidden/.h.ini", ".hidden/.h.ini", nullptr},
    };
    ArchiveHandle* h = OpenArchiveFile(Fixture("names_dots.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    ArchiveItem item{};
    ASSERT_EQ(GetZipItem(h, -1, &item), ARC_OK);
    ASSERT_EQ(item.index, static_cast<int>(cases.size()));
    TempFolder folder;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.stored);
        const int index = static_cast<int>(i);
        if (c.cause != nullptr) {
            EXPECT_EQ(GetZipItem(h, index, &item), ARC_E_CORRUPT);
            EXPECT_EQ(LastCause(), c.cause);
            EXPECT_EQ(ExtractItemToFile(h, index, (folder / "refused.bin").c_str()), ARC_E_CORRUPT);
            continue;
        }
        ASSERT_EQ(GetZipItem(h, index, &item), ARC_OK);
        EXPECT_EQ(std::string(item.name), c.cleaned);
        // The service's way: folder + cleaned name. The root folder is the folder itself.
        EXPECT_EQ(ExtractItemToFile(h, index, (folder.Path() + item.name).c_str()), ARC_OK);
    }
    EXPECT_EQ(GetZipItem(h, 0, &item), ARC_OK);
    EXPECT_TRUE(item.attributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseArchiveReader(h);
    const std::set<std::string> written = {"a.ini", "a", "c.ini", "d.ini", "sub", "e.ini", "f.ini", ".hidden"};
    EXPECT_EQ(List(folder.Path()), written);
    EXPECT_EQ(List(folder / "a\\"), std::set<std::string>{"b.ini"});
    EXPECT_EQ(ReadText(folder / "a\\b.ini"), "d");
    EXPECT_TRUE(List(folder / "sub\\").empty());
    EXPECT_EQ(List(folder / ".hidden\\"), std::set<std::string>{".h.ini"});

    // Separators stay as stored; a last "." leaves the separator before it.
    const std::pair<const char*, const char*> cleaned[] = {
        {".", ""}, {"./", ""}, {".\\", ""}, {"a/.", "a/"}, {"a\\.\\b", "a\\b"}, {"./.", ""}, {"./C:/x", "x"},
        {"./..", ".."}, {"x/y/..", "x/y/.."}, {"..a/./b", "..a/b"}, {". /a", ". /a"}, {"a/.b", "a/.b"},
    };
    for (const auto& name : cleaned)
        EXPECT_EQ(CArchiveReader::CleanStoredName(name.first), name.second) << name.first;
}

// An archive made from a folder by libarchive's bsdtar, as the tar of Windows and macOS makes it
// ("./" first, every name behind "./"), is read and written whole.
TEST(ArchiveReader, ArchivesOfBsdtarAreWrittenWhole)
{
    ArchiveHandle* h = OpenArchiveFile(Fixture("bsdtar_inner.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    ArchiveItem item{};
    ASSERT_EQ(GetZipItem(h, -1, &item), ARC_OK);
    const int count = item.index;
    std::vector<std::string> names;
    TempFolder folder;
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(GetZipItem(h, i, &item), ARC_OK) << i << ": " << LastCause();
        names.push_back(item.name);
        EXPECT_EQ(ExtractItemToFile(h, i, (folder.Path() + item.name).c_str()), ARC_OK) << item.name;
    }
    CloseArchiveReader(h);
    EXPECT_EQ(names, (std::vector<std::string>{"", "tables/", "SrvConfig.ini", "SAR_DPR_PV.ini", "tables/a.ini"}));
    EXPECT_EQ(List(folder.Path()), (std::set<std::string>{"tables", "SrvConfig.ini", "SAR_DPR_PV.ini"}));
    EXPECT_EQ(ReadText(folder / "SrvConfig.ini"), "[GENERAL]\r\nNetBoardProduct=NEW\r\n");
    EXPECT_EQ(ReadText(folder / "SAR_DPR_PV.ini"), "[DPR]\r\nT0=new\r\n");
    EXPECT_EQ(ReadText(folder / "tables\\a.ini"), "[A]\r\nk=new\r\n");
}

// A name refused by the name rules keeps the code of a refused entry (0x0700), and its cause
// says that the name was refused, which name (cut and escaped) and by which rule; a damaged
// entry names no such cause.
TEST(ArchiveReader, NamesRefusedByTheRulesSayWhy)
{
    const std::string chars = "holds one of \\ / : < > \" | ? *";
    struct Case { const char* archive; int index; std::string cause; };
    const Case cases[] = {
        {"names.zip", 5, "name refused: x/y/.. (part \"..\" climbs out of its folder)"},
        {"names.zip", 9, "name refused: a/b:stream (part \"b:stream\" " + chars + ")"},
        {"names.zip", 11, "name refused: CON (names a device)"},
        {"names.zip", 12, "name refused: sub/nul.txt (part \"nul.txt\" names a device)"},
        {"names.zip", 15, "name refused: aux .txt (names a device)"},
        {"names.zip", 16, "name refused: dir./f (part \"dir.\" ends in a dot or a blank)"},
        {"names.zip", 17, "name refused: f  (ends in a dot or a blank)"},
        {"names.zip", 18, "name refused: .. (climbs out of its folder)"},
        {"names.zip", 25, "name refused: Com\\xB9 (names a device)"},
        {"names.zip", 32, "name refused: " + std::string(72, 'n') + "... (longer than 259 characters)"},
        {"names_chars.zip", 5, "name refused: a\\x22b.txt (" + chars + ")"},
        {"names_chars.zip", 6, "name refused: tab\\x09name.txt (holds a control character)"},
        {"names_chars.zip", 8, "name refused: dir<x/ok.txt (part \"dir<x\" " + chars + ")"},
        {"names_utf8.zip", 1,
         "name refused: tabl\\xC3\\xA9_\\xE4\\xB8\\xAD.ini (has no exact form in the ANSI code page)"},
        {"names_utf8_bad.zip", 0, "name refused: bad\\xFF\\xFE.ini (flagged as UTF-8 but no UTF-8)"},
        {"mismatch.zip", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " item " + std::to_string(c.index));
        TempFolder folder;
        ArchiveHandle* h = OpenArchiveFile(Fixture(c.archive).c_str(), nullptr);
        ASSERT_NE(h, nullptr);
        ArchiveItem item{};
        EXPECT_EQ(GetZipItem(h, c.index, &item), ARC_E_CORRUPT);
        EXPECT_EQ(LastCause(), c.cause);
        EXPECT_EQ(LastText(), ArchiveResultText(ARC_E_CORRUPT));
        char cause[192] = "stale";
        EXPECT_EQ(GetReaderResultCause(ARC_E_CORRUPT, cause, sizeof cause), c.cause.size());
        EXPECT_EQ(std::string(cause), c.cause);
        EXPECT_EQ(ExtractItemToFile(h, c.index, (folder / "refused.bin").c_str()), ARC_E_CORRUPT);
        EXPECT_EQ(LastCause(), c.cause);
        EXPECT_TRUE(List(folder.Path()).empty());
        CloseArchiveReader(h);
    }
}

// No front operation lets an allocation failure out: each allocation made inside one fails in
// turn, and the operation ends with ARC_E_NOMEMORY, leaving no file of its own behind (no
// temporary file of an extraction); the reader can be used afterwards.
TEST(ArchiveReader, NoFrontOperationLetsAnAllocationFailureOut)
{
    const std::string path = Fixture("basic.zip");
    const std::string bytes = ReadFileBytes(path);
    const std::string longName(259, 'm');   // item 33 of names.zip: a name no short string holds
    TempFolder folder;
    // An item with an extra field, which is read while the item's data are written.
    const std::string target = folder / "out\\stamp.txt";
    std::vector<char> buffer(16384);
    HANDLE file = CreateFileA((folder / "by_handle.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // An open gives its handle back through `opened` (closed by the caller); its result is ARC_OK
    // or the last result's code, known from its text.
    ArchiveHandle* opened = nullptr;
    auto openResult = [&](ArchiveHandle* h) {
        opened = h;
        return h ? ARC_OK : (LastText() == ArchiveResultText(ARC_E_NOMEMORY) ? ARC_E_NOMEMORY : ARC_E_OPENFILE);
    };
    // Each operation on a reader of `archive`, and its result when it runs whole.
    struct Case {
        const char* name;
        const char* archive;
        std::function<unsigned(ArchiveHandle*)> run;
        unsigned whole;
    };
    const std::vector<Case> cases = {
        {"OpenArchiveFile", "basic.zip", [&](ArchiveHandle*) { return openResult(OpenArchiveFile(path.c_str(), "pw")); },
         ARC_OK},
        {"OpenArchiveHandle", "basic.zip", [&](ArchiveHandle*) {
             HANDLE source = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                         nullptr);
             unsigned result = openResult(OpenArchiveHandle(source, nullptr));
             if (opened)
                 CloseArchiveReader(opened);
             opened = nullptr;
             CloseHandle(source);
             return result;
         }, ARC_OK},
        {"OpenArchiveMemory", "basic.zip", [&](ArchiveHandle*) {
             return openResult(OpenArchiveMemory(bytes.data(), static_cast<unsigned>(bytes.size()), nullptr));
         }, ARC_OK},
        {"GetZipItem", "names.zip", [&](ArchiveHandle* h) {
             ArchiveItem item{};
             return GetZipItem(h, 33, &item);
         }, ARC_OK},
        {"FindArchiveItem", "names.zip", [&](ArchiveHandle* h) {
             int index = 0;
             return FindArchiveItem(h, longName.c_str(), false, &index, nullptr);
         }, ARC_OK},
        {"GetArchiveItemRefusal", "methods.zip", [&](ArchiveHandle* h) {
             char cause[64];
             return GetArchiveItemRefusal(h, 10, cause, sizeof cause);
         }, ARC_E_ENCRYPTION},
        {"GetArchiveItemStoredName", "names.zip", [&](ArchiveHandle* h) {
             char name[ARCHIVE_STORED_NAME_SIZE];
             return GetArchiveItemStoredName(h, 33, name, sizeof name);
         }, ARC_OK},
        {"ExtractItemToFile", "times.zip", [&](ArchiveHandle* h) { return ExtractItemToFile(h, 0, target.c_str()); },
         ARC_OK},
        {"ExtractItemToHandle", "basic.zip", [&](ArchiveHandle* h) { return ExtractItemToHandle(h, 1, file); }, ARC_OK},
        {"ExtractItemToMemory", "basic.zip", [&](ArchiveHandle* h) {
             return ExtractItemToMemory(h, 1, buffer.data(), static_cast<unsigned>(buffer.size()));
         }, ARC_MORE},
        {"SetExtractBaseFolder", "basic.zip",
         [&](ArchiveHandle* h) { return SetExtractBaseFolder(h, folder.Path().c_str()); }, ARC_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (unsigned long failAt = 1;; ++failAt) {
            SCOPED_TRACE(failAt);
            ASSERT_LT(failAt, 2000u);
            ArchiveHandle* h = OpenArchiveFile(Fixture(c.archive).c_str(), nullptr);
            ASSERT_NE(h, nullptr);
            const unsigned result = Watched(failAt, [&] { return c.run(h); });
            const bool failed = allocwatch::count >= failAt;
            if (opened) {
                CloseArchiveReader(opened);
                opened = nullptr;
            }
            if (!failed) {
                // Past the last allocation: the operation ran whole, having made some.
                EXPECT_EQ(result, c.whole);
                EXPECT_GT(failAt, 1u);
                CloseArchiveReader(h);
                break;
            }
            EXPECT_EQ(result, ARC_E_NOMEMORY);
            EXPECT_EQ(LastText(), "Failed to allocate memory");
            EXPECT_EQ(LastCause(), "");
            // The reader goes on.
            ArchiveItem item{};
            EXPECT_EQ(GetZipItem(h, 0, &item), ARC_OK);
            EXPECT_EQ(CloseArchiveReader(h), ARC_OK);
            std::set<std::string> left = List(folder / "out\\");
            left.erase("stamp.txt");
            EXPECT_TRUE(left.empty()) << *left.begin();
        }
    }
    CloseHandle(file);
}

namespace {

unsigned g_makeAsked = 0;
unsigned g_makeInUse = 0;   // this many first names tried are in use
DWORD g_makeError = 0;      // then every name fails with this (0: made)

DWORD MakeFault(CExtractionFile::Step step, const char*)
{
    if (step != CExtractionFile::Step::Make)
        return 0;
    return ++g_makeAsked <= g_makeInUse ? ERROR_FILE_EXISTS : g_makeError;
}

} // namespace

// An item staged for its caller waits complete in its temporary file beside the target, held
// for the caller alone, until the caller places it; a held target is moved aside and deleted
// through its handle, and nobody else can open either file meanwhile.
TEST(ArchiveReader, AStagedItemWaitsInItsTemporaryFileUntilItIsPlaced)
{
    TempFolder folder;
    const std::string target = folder / "c.txt";
    ASSERT_TRUE(WriteText(target, "old"));
    ArchiveHandle* h = OpenArchiveFile(Fixture("comment_65513.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    CExtractionFile old;
    ASSERT_TRUE(old.Hold(target));
    CExtractionFile staged;
    ArchiveFileExtraction how;
    how.staged = &staged;
    ASSERT_EQ(ExtractItemToFileEx(h, 0, target.c_str(), &how), ARC_OK);
    CloseArchiveReader(h);
    ASSERT_TRUE(staged.IsOpen());
    EXPECT_TRUE(CArchiveReader::IsExtractionTempName(staged.Path()));
    for (const std::string& path : {target, std::string(staged.Path())}) {
        HANDLE other = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(other, INVALID_HANDLE_VALUE) << path;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << path;
        if (other != INVALID_HANDLE_VALUE)
            CloseHandle(other);
    }
    ASSERT_TRUE(old.MoveAside());
    EXPECT_TRUE(CArchiveReader::IsExtractionTempName(old.Path()));
    ASSERT_TRUE(staged.RenameTo(target, false));
    EXPECT_TRUE(old.Delete());
    staged.Release();
    EXPECT_EQ(ReadText(target), "commented\r\n");
    EXPECT_EQ(List(folder.Path()), std::set<std::string>{"c.txt"});

    // Staged and let go without being placed: nothing is left.
    h = OpenArchiveFile(Fixture("comment_65513.zip").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    {
        CExtractionFile dropped;
        how.staged = &dropped;
        ASSERT_EQ(ExtractItemToFileEx(h, 0, (folder / "d.txt").c_str(), &how), ARC_OK);
    }
    CloseArchiveReader(h);
    EXPECT_EQ(List(folder.Path()), std::set<std::string>{"c.txt"});
}

// Only a temporary name that exists is passed over; any other error of its making ends the
// extraction at once with its step and error (a folder that refuses new files costs one try).
TEST(ArchiveReader, ATemporaryNameIsTriedAgainOnlyWhenItExists)
{
    struct Case { unsigned inUse; DWORD error; unsigned rc; unsigned asked; };
    const Case cases[] = {
        {0, ERROR_ACCESS_DENIED, ARC_E_OPENFILE, 1},
        {0, ERROR_SHARING_VIOLATION, ARC_E_OPENFILE, 1},
        {3, ERROR_ACCESS_DENIED, ARC_E_OPENFILE, 4},
        {3, 0, ARC_OK, 4},
    };
    CExtractionFile::SetFaultSeam(&MakeFault);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inUse) + " " + std::to_string(c.error));
        g_makeAsked = 0;
        g_makeInUse = c.inUse;
        g_makeError = c.error;
        TempFolder folder;
        ArchiveHandle* h = OpenArchiveFile(Fixture("comment_65513.zip").c_str(), nullptr);
        ASSERT_NE(h, nullptr);
        ArchiveFileExtraction how;
        EXPECT_EQ(ExtractItemToFileEx(h, 0, (folder / "c.txt").c_str(), &how), c.rc);
        CloseArchiveReader(h);
        EXPECT_EQ(g_makeAsked, c.asked);
        if (c.rc == ARC_OK) {
            EXPECT_EQ(ReadText(folder / "c.txt"), "commented\r\n");
            continue;
        }
        EXPECT_EQ(how.step, ARCHIVE_FILE_STEP_TEMPORARY_MAKE);
        EXPECT_EQ(how.error, c.error);
        EXPECT_EQ(std::string(how.file), folder.Path());
        EXPECT_TRUE(List(folder.Path()).empty());
    }
    CExtractionFile::SetFaultSeam(nullptr);
}
