/*
 * Tests GetToolObject. Each of seven interface IDs answers 1 with an object that is then used and
 * ended. Any other ID answers 0 and leaves the out pointer as it was, and only the logger comes
 * back as one shared object. Further tests trace the shared logger's reference count and check
 * each interface ID byte by byte against its written text.
 */
#include "tools/IGlobalTools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The factory is not expected to write this value, so a test can see whether a call left its out
// pointer alone.
void* const kUntouched = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5A5A5A5A));

// Uses an object the factory made through the interface asked for, then ends it.
using UseAndEnd = void (*)(void* object);

void UseSerial(void* object)
{
    auto* serial = static_cast<IGlobalTools::IDeviceMsg*>(object);
    // Never opened: nothing to write to, nothing to close.
    EXPECT_EQ(E_FAIL, serial->WritePort("AT\r", 3));
    EXPECT_EQ(1, serial->ClosePort());
    serial->Release();
}

void UseLog(void* object)
{
    auto* log = static_cast<IGlobalTools::ILog*>(object);
    EXPECT_EQ(2, log->WriteLog(2, "nothing written without LOG_LV"));
    log->Release();
}

void UseChannel(void* object)
{
    // Ended by CloseMbimChannel alone, with no Release, as UniqueMbimChannel's traits do.
    static_cast<IGlobalTools::IMbimChannel*>(object)->CloseMbimChannel();
}

void UseParser(void* object)
{
    auto* parser = static_cast<IGlobalTools::IAtParser*>(object);
    // The prefixed hex text 0x1a is 1*16+10, so the expected decimal text is "26".
    EXPECT_EQ("26", parser->HexToDecimal("0x1a"));
    parser->Release();
}

void UseLogEx(void* object)
{
    auto* log = static_cast<IGlobalTools::ILogEx*>(object);
    EXPECT_EQ(2, log->WriteLog(2, "nothing written without LOG_LV"));
    log->Release();
}

void UseQueue(void* object)
{
    auto* queue = static_cast<IGlobalTools::IThreadQueue*>(object);
    // Start must succeed before Stop and Release end the queue.
    EXPECT_TRUE(queue->Start());
    queue->Stop();
    queue->Release();
}

void UsePool(void* object)
{
    auto* pool = static_cast<IGlobalTools::IThreadPools*>(object);
    // A pool that was never started still answers 1 to Stop.
    EXPECT_EQ(1, pool->Stop());
    pool->Release();
}

} // namespace

TEST(GetToolObject, AnswersTheSevenInterfacesAndNothingElse)
{
    const GUID zero = {};
    const GUID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // A neighbour of a known ID: the whole 16 bytes are compared.
    GUID nearLog = IID_ILog;
    // Flipping the lowest bit of the last byte makes an ID that differs from IID_ILog only there,
    // so a factory that compared fewer than 16 bytes would answer it.
    nearLog.Data4[7] ^= 1;

    struct Case {
        const char* name;
        const GUID* iid;
        UseAndEnd use;   // null: the factory answers 0
        bool shared;     // the same object on every call
    };
    const Case cases[] = {
        {"IDeviceMsg", &IID_IDeviceMsg, UseSerial, false},
        {"ILog", &IID_ILog, UseLog, true},
        {"IMbimChannel", &IID_IMbimChannel, UseChannel, false},
        {"IAtParser", &IID_IAtParser, UseParser, false},
        {"ILogEx", &IID_ILogEx, UseLogEx, false},
        {"IThreadQueue", &IID_IThreadQueue, UseQueue, false},
        {"IThreadPools", &IID_IThreadPools, UsePool, false},
        {"unknown", &unknown, nullptr, false},
        {"near ILog", &nearLog, nullptr, false},
        {"zero", &zero, nullptr, false},
    };
    for (const Case& c : cases) {
        // Both pointers start as the sentinel, so an answer of 0 can be checked to have written
        // neither.
        void* first = kUntouched;
        void* second = kUntouched;
        int answer = GetToolObject(*c.iid, &first);
        // Both objects are asked for before either is used. A shared object therefore comes back
        // twice while the first reference is still held.
        EXPECT_EQ(c.use != nullptr ? 1 : 0, GetToolObject(*c.iid, &second)) << c.name;
        if (c.use == nullptr) {
            EXPECT_EQ(0, answer) << c.name;
            EXPECT_EQ(kUntouched, first) << c.name;
            EXPECT_EQ(kUntouched, second) << c.name;
            continue;
        }
        ASSERT_EQ(1, answer) << c.name;
        ASSERT_NE(kUntouched, first) << c.name;
        ASSERT_NE(nullptr, first) << c.name;
        // Only ILog is expected to give the same pointer twice. Each use call still gives back the
        // one reference its own factory call added.
        EXPECT_EQ(c.shared, first == second) << c.name;
        c.use(first);
        c.use(second);
    }
}

TEST(GetToolObject, SharedLogAddsOneReferencePerCallAndOutlivesThemAll)
{
    void* object = nullptr;
    ASSERT_EQ(1, GetToolObject(IID_ILog, &object));
    auto* log = static_cast<IGlobalTools::ILog*>(object);
    // With a starting count b, the first factory call makes it b+1 and this AddRef returns b+2.
    int count = log->AddRef();
    void* again = nullptr;
    ASSERT_EQ(1, GetToolObject(IID_ILog, &again));
    EXPECT_EQ(object, again);
    // The second factory call makes the count b+3, so this AddRef returns b+4, which is count+2.
    EXPECT_EQ(count + 2, log->AddRef());
    // These four Releases give back both factory calls and both AddRefs, leaving the count at b.
    for (int i = 0; i < 4; ++i)
        log->Release();
    // Still alive: it holds two references of its own.
    EXPECT_GE(log->AddRef(), 3);
    log->Release();
}

namespace {

// A GUID written as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", read byte by byte; false when the
// text is not of that form.
bool ParseGuidText(const std::string& text, GUID& out)
{
    // 38 characters: two braces, 32 hex digits and four dashes.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    auto hex = [&](size_t at, size_t digits, unsigned long long& value) {
        value = 0;
        for (size_t i = 0; i < digits; ++i) {
            const char c = text[at + i];
            // The digit's value, with either letter case accepted; -1 for any character that is
            // not a hex digit.
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0)
                return false;
            value = value * 16 + static_cast<unsigned>(d);
        }
        return true;
    };
    unsigned long long v = 0;
    // The dashes follow the digit groups of 8, 4, 4 and 4 that start at 1, 10, 15 and 20.
    if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-')
        return false;
    if (!hex(1, 8, v)) return false;
    out.Data1 = static_cast<unsigned long>(v);
    if (!hex(10, 4, v)) return false;
    out.Data2 = static_cast<unsigned short>(v);
    if (!hex(15, 4, v)) return false;
    out.Data3 = static_cast<unsigned short>(v);
    // Data4's eight bytes are read in text order: two pairs from the fourth group and six from the
    // last. For "BEBB", Data4[0] is 0xBE and Data4[1] is 0xBB.
    const size_t at[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!hex(at[i], 2, v)) return false;
        out.Data4[i] = static_cast<unsigned char>(v);
    }
    return true;
}

} // namespace

// The interface IDs as the interface table writes them: every byte of each constant is compared
// with the written text, and the factory answers the ID read from the text.
TEST(GetToolObject, InterfaceIdsAreTheWrittenOnes)
{
    struct Case {
        const char* name;
        const GUID* constant;
        const char* text;
        UseAndEnd use;
    };
    const Case cases[] = {
        {"IDeviceMsg", &IID_IDeviceMsg, "{82F20A40-CC00-44F5-BEBB-E2494514871A}", UseSerial},
        {"ILog", &IID_ILog, "{FD0294BF-ED5A-43CE-BC53-B85DA8BB0521}", UseLog},
        {"IMbimChannel", &IID_IMbimChannel, "{0D7106B7-0854-45D7-B33A-6F5947D6DDC3}", UseChannel},
        {"IAtParser", &IID_IAtParser, "{F893A925-01D7-4DC2-BC7B-E2358E45C4D2}", UseParser},
        {"ILogEx", &IID_ILogEx, "{BCA8E793-5409-4F2B-B94B-5BCCB983C4FB}", UseLogEx},
        {"IThreadQueue", &IID_IThreadQueue, "{163BD942-BF34-46DA-A16D-A0FECE850CC7}", UseQueue},
        {"IThreadPools", &IID_IThreadPools, "{30411C59-EE89-4045-9DA6-BB08ED195210}", UsePool},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GUID written = {};
        ASSERT_TRUE(ParseGuidText(c.text, written));
        // Compares all 16 bytes, so a constant that differs from its text in any field fails here.
        EXPECT_EQ(0, std::memcmp(&written, c.constant, sizeof(GUID)));
        void* object = nullptr;
        // Asks with the ID read from the text rather than the constant, so the answer rests on the
        // written form.
        ASSERT_EQ(1, GetToolObject(written, &object));
        c.use(object);
    }
}

// The device service that carries AT commands.
TEST(GetToolObject, AtDeviceServiceIdIsTheWrittenOne)
{
    // The AT device service ID must equal this exact text, lower-case digits included.
    EXPECT_EQ(std::wstring(L"{ffffffff-abca-4b11-a4e2-f2fc87f94488}"), std::wstring(AT_DEVICE_SERVICE_ID));
}
