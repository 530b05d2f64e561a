// CServiceStart::ManualUnzipRes against the archive fixtures of make_fixtures.py, with the service
// log beside this program (which has its folder to itself).
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "hostsync/core/service/CServiceStart.h"
#include "hostsync/core/tests/TestFiles.h"

using testfiles::FileTail;
using testfiles::ProgramFolder;
using testfiles::ReadText;
using testfiles::TempFolder;
using testfiles::WriteText;

namespace {

std::string Fixture(const std::string& name)
{
    return ProgramFolder() + "..\\fixtures\\" + name;
}

const char kTag[] = "[CServiceStart::ManualUnzipRes] ";

// Every expected text appears in the log, in this order.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts)
{
    size_t at = 0;
    for (const std::string& text : texts) {
        size_t found = log.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << text << "\n--- log ---\n" << log;
        at = found + text.size();
    }
}

class ManualUnzipRes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(testfiles::EnableServiceLog()); }

    FileTail m_log{ProgramFolder() + "Hostsync.log"};
    TempFolder m_target;
};

} // namespace

TEST_F(ManualUnzipRes, EveryItemIsExtracted)
{
    const std::string& t = m_target.Path();
    EXPECT_EQ(CServiceStart::ManualUnzipRes(Fixture("basic.zip"), t), 1);
    EXPECT_EQ(ReadText(t + "a.txt"), "alpha\r\n");
    EXPECT_EQ(testfiles::SizeOf(t + "big.bin"), 40000);
    EXPECT_TRUE(testfiles::IsFolder(t + "sub"));
    ExpectInOrder(m_log.Text(), {
        std::string("[Information]") + kTag + "Enter strZipFile:" + Fixture("basic.zip"),
        std::string("[Information]") + kTag + "Unzip Count:3",
        std::string("[Information]") + kTag + "Unzip File1:" + t + "a.txt",
        std::string("[Information]") + kTag + "Unzip File2:" + t + "big.bin",
        std::string("[Information]") + kTag + "Unzip File3:" + t + "sub/",
        std::string("[Information]") + kTag + "Return:1",
    });
}

TEST_F(ManualUnzipRes, AFailedExtractionKeepsTheOldFile)
{
    // The item fails its CRC-32: the file it would have replaced stays as it was.
    const std::string& t = m_target.Path();
    ASSERT_TRUE(WriteText(t + "s.txt", "old contents"));
    EXPECT_EQ(CServiceStart::ManualUnzipRes(Fixture("crc_stored.zip"), t), 0);
    EXPECT_EQ(ReadText(t + "s.txt"), "old contents");
    ExpectInOrder(m_log.Text(), {
        std::string("[Information]") + kTag + "Unzip File1:" + t + "s.txt",
        std::string("[ERROR]") + kTag + "unzip File error:" + t + "s.txt code=0x00000700",
        std::string("[Information]") + kTag + "Return:0",
    });
}

TEST_F(ManualUnzipRes, ATargetHeldOpenIsNotReplaced)
{
    const std::string& t = m_target.Path();
    ASSERT_TRUE(WriteText(t + "a.txt", "held"));
    HANDLE held = CreateFileA((t + "a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CServiceStart::ManualUnzipRes(Fixture("basic.zip"), t), 0);
    CloseHandle(held);
    EXPECT_EQ(ReadText(t + "a.txt"), "held");
    EXPECT_EQ(testfiles::SizeOf(t + "big.bin"), 40000);   // the next item goes on
    ExpectInOrder(m_log.Text(), {
        std::string("[Information]") + kTag + "Unzip File1:" + t + "a.txt",
        std::string("[ERROR]") + kTag + "delete File error:" + t + "a.txt",
        std::string("[Information]") + kTag + "Unzip File2:" + t + "big.bin",
        std::string("[Information]") + kTag + "Return:0",
    });
}

TEST_F(ManualUnzipRes, SkippedItemsAreLoggedInTurn)
{
    // names.zip: item 12 is the device name CON (refused by the reader), the last one a
    // 259-character name that makes the target path too long.
    const std::string& t = m_target.Path();
    EXPECT_EQ(CServiceStart::ManualUnzipRes(Fixture("names.zip"), t), 0);
    // Listed, since the name of a device always "exists".
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((t + "*").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do
        EXPECT_NE(_stricmp(found.cFileName, "CON"), 0);
    while (FindNextFileA(find, &found));
    FindClose(find);
    const std::string longTarget = t + std::string(259, 'm');
    ExpectInOrder(m_log.Text(), {
        std::string("[Information]") + kTag + "Unzip File12:" + t + "\n",
        std::string("[Information]") + kTag + "GetZipItem Fail",
        std::string("[Information]") + kTag + "Unzip File34:" + longTarget + "\n",
        std::string("[ERROR]") + kTag + "path too long:" + longTarget + "\n",
        std::string("[Information]") + kTag + "Return:0",
    });
}

TEST_F(ManualUnzipRes, ProgramFilesAreRefused)
{
    // program_files.zip: a.txt, WTSAPI32.dll, Hostsync.exe.manifest, Hostsync.exe.local/table.ini,
    // b.txt. Files that would be loaded as code beside a program are never written.
    const std::string& t = m_target.Path();
    EXPECT_EQ(CServiceStart::ManualUnzipRes(Fixture("program_files.zip"), t), 0);
    EXPECT_EQ(testfiles::List(t), (std::set<std::string>{"a.txt", "b.txt"}));
    ExpectInOrder(m_log.Text(), {
        std::string("[ERROR]") + kTag + "program file refused:" + t + "WTSAPI32.dll\n",
        std::string("[ERROR]") + kTag + "program file refused:" + t + "Hostsync.exe.manifest\n",
        std::string("[ERROR]") + kTag + "program file refused:" + t + "Hostsync.exe.local/table.ini\n",
        std::string("[Information]") + kTag + "Unzip File5:" + t + "b.txt",
        std::string("[Information]") + kTag + "Return:0",
    });
}

TEST_F(ManualUnzipRes, ItemsInOtherMethodsOrEncryptedAreNeverWritten)
{
    // methods.zip: stored and deflated items (one of them a stored item shorter than its size)
    // among items in other methods and encrypted ones; bzip2.zip: zipfile's own BZip2 items, the
    // first as long as its stream. Only what is read whole is written.
    const std::string& t = m_target.Path();
    EXPECT_EQ(CServiceStart::ManualUnzipRes(Fixture("methods.zip"), t), 0);
    EXPECT_EQ(testfiles::List(t), (std::set<std::string>{"m0_same.txt", "m8_same.bin", "m8.txt"}));
    EXPECT_EQ(CServiceStart::ManualUnzipRes(Fixture("bzip2.zip"), t), 0);
    EXPECT_EQ(testfiles::List(t), (std::set<std::string>{"m0_same.txt", "m8_same.bin", "m8.txt"}));
    ExpectInOrder(m_log.Text(), {
        std::string("[Information]") + kTag + "Unzip File7:" + t + "\n",
        std::string("[Information]") + kTag + "GetZipItem Fail",
        std::string("[ERROR]") + kTag + "unzip File error:" + t + "classic.txt code=0x00001000",
        std::string("[Information]") + kTag + "Return:0",
        std::string("[Information]") + kTag + "Unzip File1:" + t + "\n",
        std::string("[Information]") + kTag + "GetZipItem Fail",
        std::string("[Information]") + kTag + "Return:0",
    });
}
