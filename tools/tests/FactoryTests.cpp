#include "IGlobalTools.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void* const kUntouched = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5A5A5A5A));

} // namespace

TEST(GetToolObject, AnswersTheSevenInterfacesAndNothingElse)
{
    const GUID zero = {};
    const GUID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // A neighbour of a known ID: the whole 16 bytes are compared.
    GUID nearLog = IID_ILog;
    nearLog.Data4[7] ^= 1;

    // ILog: the shared logger, one reference added per call.
    void* object = kUntouched;
    ASSERT_EQ(1, GetToolObject(IID_ILog, &object));
    auto* log = static_cast<IGlobalTools::ILog*>(object);
    int count = log->AddRef();
    void* again = nullptr;
    ASSERT_EQ(1, GetToolObject(IID_ILog, &again));
    EXPECT_EQ(object, again);
    EXPECT_EQ(count + 2, log->AddRef());
    for (int i = 0; i < 4; ++i)
        log->Release();
    EXPECT_GE(log->AddRef(), 3);  // still alive: it holds references of its own
    log->Release();

    // ILogEx, IAtParser, IThreadQueue, IThreadPools: a new object each time, usable through the
    // interface asked for.
    object = kUntouched;
    ASSERT_EQ(1, GetToolObject(IID_ILogEx, &object));
    auto* logEx = static_cast<IGlobalTools::ILogEx*>(object);
    EXPECT_EQ(2, logEx->WriteLog(2, "nothing written without LOG_LV"));
    logEx->Release();

    object = kUntouched;
    ASSERT_EQ(1, GetToolObject(IID_IAtParser, &object));
    auto* parser = static_cast<IGlobalTools::IAtParser*>(object);
    EXPECT_EQ("26", parser->HexToDecimal("0x1a"));
    void* second = nullptr;
    ASSERT_EQ(1, GetToolObject(IID_IAtParser, &second));
    EXPECT_NE(object, second);
    static_cast<IGlobalTools::IAtParser*>(second)->Release();
    parser->Release();

    object = kUntouched;
    ASSERT_EQ(1, GetToolObject(IID_IThreadQueue, &object));
    auto* queue = static_cast<IGlobalTools::IThreadQueue*>(object);
    EXPECT_TRUE(queue->Start());
    queue->Stop();
    queue->Release();

    object = kUntouched;
    ASSERT_EQ(1, GetToolObject(IID_IThreadPools, &object));
    auto* pool = static_cast<IGlobalTools::IThreadPools*>(object);
    EXPECT_EQ(1, pool->Stop());
    pool->Release();

    // The serial port and the MBIM channel come from their own classes; until the library holds
    // them the factory answers 0 and leaves the out-pointer alone.
    object = kUntouched;
    if (GetToolObject(IID_IDeviceMsg, &object) == 1) {
        ASSERT_NE(nullptr, object);
        static_cast<IGlobalTools::IDeviceMsg*>(object)->Release();
    } else {
        EXPECT_EQ(kUntouched, object);
    }
    object = kUntouched;
    if (GetToolObject(IID_IMbimChannel, &object) == 1) {
        ASSERT_NE(nullptr, object);
        static_cast<IGlobalTools::IMbimChannel*>(object)->CloseMbimChannel();
    } else {
        EXPECT_EQ(kUntouched, object);
    }

    const GUID* const others[] = {&unknown, &nearLog, &zero};
    for (const GUID* id : others) {
        object = kUntouched;
        EXPECT_EQ(0, GetToolObject(*id, &object));
        EXPECT_EQ(kUntouched, object);
    }
}
