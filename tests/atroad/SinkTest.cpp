// The channel's event sink and its COM manners, and the caller's own COM apartment.
#include <gtest/gtest.h>

#include <objbase.h>

#include <string>

#include "AtRoadSupport.h"
#include "CDefaultServiceEvent.h"
#include "IGlobalTools.h"
#include "SimControl.h"
#include "ToolAlloc.h"

namespace {

SAFEARRAY* ByteArray(const std::string& bytes)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    if (!bytes.empty())
        memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
    return array;
}

} // namespace

TEST(SinkTest, AnswersItsEventInterfaceAndIUnknownOnly)
{
    CDefaultServiceEvent* sink = NewZeroFilled<CDefaultServiceEvent>();
    ASSERT_NE(sink, nullptr);
    void* object = nullptr;
    EXPECT_EQ(sink->QueryInterface(IID_IUnknown, &object), S_OK);
    EXPECT_EQ(object, static_cast<IUnknown*>(sink));
    static_cast<IUnknown*>(object)->Release();
    EXPECT_EQ(sink->QueryInterface(IID_IMbnDeviceServicesEvents, &object), S_OK);
    EXPECT_EQ(object, static_cast<IMbnDeviceServicesEvents*>(sink));
    static_cast<IUnknown*>(object)->Release();
    EXPECT_EQ(sink->QueryInterface(IID_IDispatch, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(sink->AddRef(), 2u);
    EXPECT_EQ(sink->Release(), 1u);
    EXPECT_EQ(sink->Release(), 0u);
}

// The length-prefixed array to text: L bytes after a 32-bit little-endian L, never more than the
// array holds.
TEST(SinkTest, LengthPrefixedArrayGivesOnlyTheBytesPresent)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"exact", std::string("\x03\x00\x00\x00OK!", 7), "OK!"},
        {"shorter_than_array", std::string("\x02\x00\x00\x00OK!", 7), "OK"},
        {"longer_than_array", std::string("\x10\x00\x00\x00OK", 6), "OK"},
        {"huge_length", std::string("\xff\xff\xff\x7f" "A", 5), "A"},
        {"zero_bytes_kept", std::string("\x03\x00\x00\x00\x00K\x00", 7), std::string("\x00K\x00", 3)},
        {"no_room_for_the_length", std::string("\x01\x00", 2), ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SAFEARRAY* array = ByteArray(c.bytes);
        std::string text = "stale";
        CDefaultServiceEvent::SafeArrayToString(&text, array);
        EXPECT_EQ(text, c.text);
        SafeArrayDestroy(array);
    }
}

namespace {

struct ApartmentCheck {
    HRESULT before = E_FAIL;
    int openResult = 0;
    HRESULT after = E_FAIL;
};

DWORD WINAPI SingleThreadedCaller(void* parameter)
{
    ApartmentCheck* check = static_cast<ApartmentCheck*>(parameter);
    check->before = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    void* object = nullptr;
    if (GetToolObject(IID_IMbimChannel, &object) == 1) {
        auto* channel = static_cast<IGlobalTools::IMbimChannel*>(object);
        check->openResult = channel->OpenMbimChannel();
        channel->CloseMbimChannel();
    }
    // Still initialised when the channel left the caller's apartment alone: S_FALSE.
    check->after = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(check->after))
        CoUninitialize();
    if (SUCCEEDED(check->before))
        CoUninitialize();
    return 0;
}

} // namespace

// A thread already in a single-threaded apartment cannot open the channel; closing the channel
// does not uninitialise the apartment it did not initialise.
TEST(ChannelComTest, FailedInitialiseLeavesTheCallersApartmentAlone)
{
    ASSERT_TRUE(hssim::SimControl::Reset());
    size_t mark = atroad::LogMark();
    ApartmentCheck check;
    HANDLE thread = CreateThread(nullptr, 0, SingleThreadedCaller, &check, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    CloseHandle(thread);
    ASSERT_EQ(check.before, S_OK);
    EXPECT_EQ(check.openResult, static_cast<int>(RPC_E_CHANGED_MODE));
    EXPECT_EQ(check.after, S_FALSE);
    std::string log = atroad::LogSince(mark);
    EXPECT_NE(log.find("[error]Open() COM Initialize failed"), std::string::npos) << log;
    EXPECT_TRUE(atroad::OemLockIsFree());
}
