// The channel's event sink and its COM manners, and the caller's own COM apartment.
#include <gtest/gtest.h>

#include <objbase.h>

#include <functional>
#include <string>

#include "tests/atroad/AtRoadSupport.h"
#include "tools/CDefaultServiceEvent.h"
#include "tools/IGlobalTools.h"
#include "sim/simctl/SimControl.h"
#include "tools/ToolAlloc.h"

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

// Runs one callback of the sink on a thread of its own, as the server's delivery thread does; true
// when it returned (it never waits for the channel's thread, so it returns at once).
bool CallbackReturns(const std::function<void()>& callback)
{
    struct Call {
        const std::function<void()>* callback;
    } call{&callback};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* parameter) -> DWORD {
            (*static_cast<Call*>(parameter)->callback)();
            return 0;
        },
        &call, 0, nullptr);
    if (thread == nullptr)
        return false;
    // Generous: the callback takes microseconds; one that waits for the channel takes seconds.
    const bool returned = WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
    if (!returned)
        WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return returned;
}

// One set-command completion delivered to the sink from another thread.
bool Complete(CDefaultServiceEvent* sink, ULONG requestId, const std::string& bytes, HRESULT status = S_OK)
{
    return CallbackReturns([&] {
        SAFEARRAY* array = ByteArray(bytes);
        sink->OnSetCommandComplete(nullptr, 1, array, status, requestId);
        SafeArrayDestroy(array);
    });
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

} // namespace

// Which completion of a set-command request the sink takes: only the first one of the posted
// request, also when it comes before the request ID is posted. Every other completion (the same
// request again, another request, or one while nothing is awaited) is dropped with its line, and
// no callback waits for the channel.
TEST(SinkTest, TakesOnlyTheFirstCompletionOfThePostedRequest)
{
    atroad::UseShortTimeLimits();
    CDefaultServiceEvent* sink = NewZeroFilled<CDefaultServiceEvent>();
    ASSERT_NE(sink, nullptr);
    std::string reply;

    // Twice while the channel still waits, then once more after it took the reply.
    size_t mark = atroad::LogMark();
    sink->ResetEvents();
    sink->ExpectRequest();
    sink->SetRequestId(7);
    EXPECT_TRUE(Complete(sink, 7, "\r\nOK\r\n"));
    EXPECT_TRUE(Complete(sink, 7, "\r\nERROR\r\n"));
    EXPECT_EQ(sink->TakeResponse(&reply), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(reply, "\r\nOK\r\n");
    EXPECT_TRUE(Complete(sink, 7, "\r\nOK\r\n"));
    std::string log = atroad::LogSince(mark);
    EXPECT_EQ(Count(log, "[Warning] OnSetCommandComplete called! Request id is 7. Already answered, dropped."), 2u)
        << log;

    // Before its ID is posted: kept for it, taken when it is posted; its duplicate is dropped.
    mark = atroad::LogMark();
    sink->ResetEvents();
    sink->ExpectRequest();
    EXPECT_TRUE(Complete(sink, 8, "\r\nEARLY\r\nOK\r\n"));
    EXPECT_TRUE(Complete(sink, 8, "\r\nERROR\r\n"));
    sink->SetRequestId(8);
    reply.clear();
    EXPECT_EQ(sink->TakeResponse(&reply), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(reply, "\r\nEARLY\r\nOK\r\n");
    log = atroad::LogSince(mark);
    EXPECT_EQ(Count(log, "Request id is 8. Already answered, dropped."), 1u) << log;

    // Another request than the posted one: not taken; the channel times out with nothing.
    mark = atroad::LogMark();
    sink->ResetEvents();
    sink->ExpectRequest();
    sink->SetRequestId(10);
    EXPECT_TRUE(Complete(sink, 11, "\r\nOK\r\n"));
    reply = "untouched";
    EXPECT_EQ(sink->TakeResponse(&reply), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(reply, "untouched");
    log = atroad::LogSince(mark);
    EXPECT_NE(log.find("[Warning] OnSetCommandComplete called! Request id is 11---10. Not Match."), std::string::npos)
        << log;

    // Nothing awaited and nothing being sent: dropped at once, and not taken by the next request.
    mark = atroad::LogMark();
    sink->ResetEvents();
    EXPECT_TRUE(Complete(sink, 12, "\r\nOK\r\n"));
    sink->ExpectRequest();
    sink->SetRequestId(12);
    EXPECT_EQ(sink->TakeResponse(&reply), static_cast<DWORD>(WAIT_TIMEOUT));
    log = atroad::LogSince(mark);
    EXPECT_NE(log.find("[Fail] OnSetCommandComplete get RequestId Fail. Current Id Is 0."), std::string::npos) << log;

    // A failed status is the request's answer: an empty reply, and a later completion changes it
    // no more.
    sink->ResetEvents();
    sink->ExpectRequest();
    sink->SetRequestId(13);
    EXPECT_TRUE(Complete(sink, 13, "\r\nOK\r\n", E_FAIL));
    EXPECT_TRUE(Complete(sink, 13, "\r\nOK\r\n"));
    reply = "untouched";
    EXPECT_EQ(sink->TakeResponse(&reply), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(reply, "");

    sink->Release();
    atroad::UseDefaultTimeLimits();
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
