// The shared logger's first use in a process: nothing else in this program asks for it before.
#include "tools/CLog.h"
#include "tools/IGlobalTools.h"

#include <gtest/gtest.h>

// The first CLog::GetInstance makes the logger with its own two references and adds the
// caller's: count 3. A factory call adds one more; giving every reference back leaves two.
TEST(FirstLogUse, FirstGetInstanceGivesCountThree)
{
    CLog* log = CLog::GetInstance();
    ASSERT_NE(nullptr, log);
    EXPECT_EQ(4, log->AddRef());   // 3 + 1
    log->Release();
    void* object = nullptr;
    ASSERT_EQ(1, GetToolObject(IID_ILog, &object));
    EXPECT_EQ(static_cast<void*>(static_cast<IGlobalTools::ILog*>(log)), object);
    EXPECT_EQ(5, log->AddRef());   // 4 + 1
    log->Release();
    static_cast<IGlobalTools::ILog*>(object)->Release();
    log->Release();
    EXPECT_EQ(3, log->AddRef());   // its own two and this one
    log->Release();
}
