// The archive reader's cached file source: reads and seeks across block edges, at the file's end
// and past it, against the file read whole.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "hostsync/core/archive/BufferedSource.h"
#include "hostsync/core/tests/TestFiles.h"

using testfiles::TempFolder;
using testfiles::WriteText;

namespace {

std::string Bytes(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + (i >> 7)) & 0xFF);
    return s;
}

LONGLONG HandlePosition(HANDLE file)
{
    LARGE_INTEGER zero{}, pos{};
    SetFilePointerEx(file, zero, &pos, FILE_CURRENT);
    return pos.QuadPart;
}

struct Step {
    DWORD method;       // FILE_BEGIN, FILE_CURRENT, FILE_END (refused), or 99: no seek
    LONGLONG distance;
    bool seekTaken;     // whether the seek is taken
    DWORD read;         // bytes asked for after the seek
};

constexpr DWORD kNoSeek = 99;

// Runs the steps on `path` through a source with the given block size, starting at `start`, and
// checks each read against the file's bytes `whole`, each position against the model's.
void RunSteps(const std::string& path, const std::string& whole, DWORD blockSize, LONGLONG start,
              const std::vector<Step>& steps)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    BufferedSource source(blockSize);
    source.Attach(file, start);
    LONGLONG position = start;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(position));
        if (step.method != kNoSeek) {
            EXPECT_EQ(source.Seek(step.distance, step.method), step.seekTaken);
            if (step.seekTaken)
                position = step.method == FILE_BEGIN ? step.distance : position + step.distance;
        }
        EXPECT_EQ(source.Position(), position);
        std::vector<char> buffer(step.read + 1, '\x5A');
        DWORD got = 12345;
        EXPECT_TRUE(source.Read(buffer.data(), step.read, &got));
        const bool inside = position < static_cast<LONGLONG>(whole.size());
        const std::string expected = inside ? whole.substr(static_cast<size_t>(position), step.read) : "";
        ASSERT_EQ(got, expected.size());
        EXPECT_EQ(std::string(buffer.data(), got), expected);
        EXPECT_EQ(buffer[got], '\x5A');   // nothing written past what was read
        position += got;
        EXPECT_EQ(source.Position(), position);
    }
    CloseHandle(file);
}

} // namespace

TEST(BufferedSource, ReadsAndSeeksGiveTheFileAsReadWhole)
{
    TempFolder folder;
    // 15 blocks of 64 bytes and a last one of 40.
    const std::string whole = Bytes(1000);
    const std::string path = folder / "source.bin";
    ASSERT_TRUE(WriteText(path, whole));
    const std::vector<Step> steps = {
        {kNoSeek, 0, true, 10},            // from the start position, inside a block
        {kNoSeek, 0, true, 30},            // across the edge at 128
        {FILE_BEGIN, 60, true, 8},         // across the edge at 64, behind the position
        {FILE_CURRENT, -8, true, 4},       // back again, inside the cached blocks
        {FILE_BEGIN, 127, true, 1},        // the last byte of a block, then the first of the next
        {kNoSeek, 0, true, 1},
        {FILE_BEGIN, 0, true, 200},        // a read larger than a block, over cached ones
        {FILE_BEGIN, 500, true, 64},       // exactly one block's length, not on its edge
        {FILE_BEGIN, 63, true, 130},       // over three blocks
        {FILE_BEGIN, 900, true, 3},        // two places in turn, each in its block
        {FILE_BEGIN, 10, true, 3},
        {FILE_BEGIN, 901, true, 3},
        {FILE_BEGIN, 700, true, 3},        // a third one
        {FILE_BEGIN, 11, true, 3},
        {FILE_BEGIN, 960, true, 40},       // the last, shorter block up to the end
        {kNoSeek, 0, true, 10},            // at the end: nothing
        {FILE_BEGIN, 995, true, 10},       // over the end: what is there
        {FILE_BEGIN, 990, true, 100},      // a large read over the end
        {FILE_BEGIN, 1000, true, 1},       // at the end
        {FILE_BEGIN, 1500, true, 4},       // past the end: taken, nothing read
        {FILE_CURRENT, -1600, false, 4},   // before the file's start: refused, the position stays
        {FILE_CURRENT, -1, true, 4},       // still past the end
        {FILE_CURRENT, -600, true, 5},     // back into the file
        {FILE_END, 0, false, 2},           // not a method of this source
        {FILE_BEGIN, 64, true, 0},         // nothing asked
        {FILE_BEGIN, 999, true, 1},
    };
    for (DWORD blockSize : {DWORD{64}, DWORD{1}, DWORD{7}, DWORD{1000}, DWORD{4096}}) {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        RunSteps(path, whole, blockSize, 100, steps);
    }
}

TEST(BufferedSource, ReadInPiecesOfEverySizeGivesTheWholeFile)
{
    TempFolder folder;
    // Three and a half blocks of the default size.
    const std::string whole = Bytes(BufferedSource::kDefaultBlockSize * 7 / 2);
    const std::string path = folder / "source.bin";
    ASSERT_TRUE(WriteText(path, whole));
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const DWORD pieces[] = {1, 3, 46, 4095, 16384, BufferedSource::kDefaultBlockSize, 50000};
    for (DWORD piece : pieces) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        BufferedSource source;
        source.Attach(file, 0);
        std::string read;
        std::vector<char> buffer(piece);
        for (;;) {
            DWORD got = 0;
            ASSERT_TRUE(source.Read(buffer.data(), piece, &got));
            if (got == 0)
                break;
            read.append(buffer.data(), got);
        }
        EXPECT_EQ(read, whole);
    }
    CloseHandle(file);
}

TEST(BufferedSource, SmallReadsInsideABlockReadTheFileOnce)
{
    TempFolder folder;
    const std::string whole = Bytes(1000);
    const std::string path = folder / "source.bin";
    ASSERT_TRUE(WriteText(path, whole));
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    BufferedSource source(256);
    source.Attach(file, 300);
    char byte = 0;
    DWORD got = 0;
    ASSERT_TRUE(source.Read(&byte, 1, &got));
    ASSERT_EQ(got, 1u);
    EXPECT_EQ(byte, whole[300]);
    // The block [256, 512) was read ahead; the handle stands at its end.
    EXPECT_EQ(HandlePosition(file), 512);
    // Moving the handle shows whether the next reads go to it: they do not.
    LARGE_INTEGER away{};
    away.QuadPart = 900;
    ASSERT_TRUE(SetFilePointerEx(file, away, nullptr, FILE_BEGIN));
    for (LONGLONG at : {301, 511, 256, 400}) {
        ASSERT_TRUE(source.Seek(at, FILE_BEGIN));
        ASSERT_TRUE(source.Read(&byte, 1, &got));
        ASSERT_EQ(got, 1u);
        EXPECT_EQ(byte, whole[static_cast<size_t>(at)]);
    }
    EXPECT_EQ(HandlePosition(file), 900);
    CloseHandle(file);
}
