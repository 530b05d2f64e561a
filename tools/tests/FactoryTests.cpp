#include "IGlobalTools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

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
    static_cast<IGlobalTools::IMbimChannel*>(object)->CloseMbimChannel();
}

void UseParser(void* object)
{
    auto* parser = static_cast<IGlobalTools::IAtParser*>(object);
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
    EXPECT_TRUE(queue->Start());
    queue->Stop();
    queue->Release();
}

void UsePool(void* object)
{
    auto* pool = static_cast<IGlobalTools::IThreadPools*>(object);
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
        void* first = kUntouched;
        void* second = kUntouched;
        int answer = GetToolObject(*c.iid, &first);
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
    int count = log->AddRef();
    void* again = nullptr;
    ASSERT_EQ(1, GetToolObject(IID_ILog, &again));
    EXPECT_EQ(object, again);
    EXPECT_EQ(count + 2, log->AddRef());
    for (int i = 0; i < 4; ++i)
        log->Release();
    // Still alive: it holds two references of its own.
    EXPECT_GE(log->AddRef(), 3);
    log->Release();
}
