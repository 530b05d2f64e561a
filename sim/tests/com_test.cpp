// The simulated Mobile Broadband server through real COM: a client in the multithreaded apartment
// creates both managers by class ID, advises a sink, opens a session and sends a command.
#include "sim/simctl/SimControl.h"
#include "mbnapi/hs_mbnapi.h"

#include <olectl.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using hssim::SimControl;
namespace key = hssim::ServerKey;

namespace {

// The device-service ID passed to GetDeviceService, both on the normal path and in the failure
// test.
const wchar_t kServiceId[] = L"{ffffffff-abca-4b11-a4e2-f2fc87f94488}";

// One delivered completion: kind is "open", "close" or "set", and data holds the set reply's
// bytes.
struct Completion {
    std::string kind;
    HRESULT status = S_OK;
    ULONG requestId = 0;
    std::string data;
    DWORD threadId = 0;
};

// Records every completion with the thread it came on.
class RecordingSink : public IMbnDeviceServicesEvents {
public:
    // Hands out only IUnknown and the events interface, taking a reference for each successful
    // query.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMbnDeviceServicesEvents)) {
            *ppv = static_cast<IMbnDeviceServicesEvents*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Release never deletes the object: the sink lives in the fixture or on the test's stack, and
    // the count is kept only so tests can read it through Refs().
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_ref)); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_ref)); }

    HRESULT STDMETHODCALLTYPE OnQuerySupportedCommandsComplete(IMbnDeviceService*, SAFEARRAY*, HRESULT, ULONG) override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnOpenCommandSessionComplete(IMbnDeviceService*, HRESULT status, ULONG id) override
    {
        Record("open", status, id, nullptr);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnCloseCommandSessionComplete(IMbnDeviceService*, HRESULT status, ULONG id) override
    {
        Record("close", status, id, nullptr);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnSetCommandComplete(IMbnDeviceService*, ULONG, SAFEARRAY* data, HRESULT status,
                                                   ULONG id) override
    {
        Record("set", status, id, data);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnQueryCommandComplete(IMbnDeviceService*, ULONG, SAFEARRAY*, HRESULT, ULONG) override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnEventNotification(IMbnDeviceService*, ULONG, SAFEARRAY*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnOpenDataSessionComplete(IMbnDeviceService*, HRESULT, ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnCloseDataSessionComplete(IMbnDeviceService*, HRESULT, ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnWriteDataComplete(IMbnDeviceService*, HRESULT, ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnReadData(IMbnDeviceService*, SAFEARRAY*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInterfaceStateChange(BSTR, MBN_DEVICE_SERVICES_INTERFACE_STATE) override
    {
        return S_OK;
    }

    // Waits for the n-th completion (1-based); false when it does not come within the time.
    bool WaitFor(size_t n, DWORD ms, Completion* out = nullptr)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Returns as soon as n completions are recorded, or false after ms milliseconds; n is
        // 1-based, so a hit copies element n-1.
        bool ok = m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_done.size() >= n; });
        if (ok && out) *out = m_done[n - 1];
        return ok;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_done.size();
    }
    LONG Refs() const { return m_ref; }

private:
    // The reply bytes are copied before the lock is taken. hi starts at -1, so when the bound
    // calls fail hi < lo holds and data stays empty.
    void Record(const char* kind, HRESULT status, ULONG id, SAFEARRAY* data)
    {
        Completion c;
        c.kind = kind;
        c.status = status;
        c.requestId = id;
        c.threadId = GetCurrentThreadId();
        if (data) {
            LONG lo = 0, hi = -1;
            SafeArrayGetLBound(data, 1, &lo);
            SafeArrayGetUBound(data, 1, &hi);
            void* p = nullptr;
            if (hi >= lo && SUCCEEDED(SafeArrayAccessData(data, &p))) {
                // Element count is hi - lo + 1, which keeps zero bytes in the reply.
                c.data.assign(static_cast<char*>(p), static_cast<size_t>(hi - lo + 1));
                SafeArrayUnaccessData(data);
            }
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_done.push_back(c);
        // Notifies while still holding the lock, waking every WaitFor whose count has now been
        // reached.
        m_cv.notify_all();
    }

    // Starts at 1 for the owner, so a sink nobody else holds reads 1.
    LONG m_ref = 1;
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Completion> m_done;
};

// Notes its own reference count when a set completion comes in, then calls back into the device
// service from the callback, as a product's sink does.
class CallingBackSink : public RecordingSink {
public:
    ~CallingBackSink()
    {
        CloseHandle(entered);
        CloseHandle(returned);
    }
    // Reads its reference count first, then signals entered before calling back into the service
    // and returned after the call comes back. This lets the test see whether get_DeviceServiceID
    // is still blocked.
    HRESULT STDMETHODCALLTYPE OnSetCommandComplete(IMbnDeviceService* service, ULONG, SAFEARRAY*, HRESULT,
                                                   ULONG) override
    {
        refsOnEntry = Refs();
        SetEvent(entered);
        BSTR id = nullptr;
        if (service && SUCCEEDED(service->get_DeviceServiceID(&id))) SysFreeString(id);
        SetEvent(returned);
        return S_OK;
    }

    // Manual-reset events created unsignalled; they stay set until ResetEvent, so a second
    // delivery needs them reset first.
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE returned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    LONG refsOnEntry = 0;
};

// Copies the text into a zero-based VT_UI1 vector that the caller must destroy; zero bytes are
// kept.
SAFEARRAY* Bytes(const std::string& text)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(text.size()));
    void* p = nullptr;
    SafeArrayAccessData(psa, &p);
    memcpy(p, text.data(), text.size());
    SafeArrayUnaccessData(psa);
    return psa;
}

// The client side of one channel use, step by step as a product would do it.
class ComTest : public ::testing::Test {
protected:
    // A folder named after the test, reset first, so each test starts with an empty modem and call
    // log. CoInitializeEx must give S_OK, so a thread already initialised fails here.
    void SetUp() override
    {
        ASSERT_TRUE(SimControl::UsePrivateStateDir(
            std::string("com_") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    }
    // Each pointer is released only if the test still holds it; the connection is unadvised before
    // the point is released, and CoUninitialize comes last.
    void TearDown() override
    {
        if (service) service->Release();
        if (context) context->Release();
        if (point) {
            point->Unadvise(cookie);
            point->Release();
        }
        if (devices) devices->Release();
        if (interfaces) interfaces->Release();
        CoUninitialize();
    }

    void OpenManagersAndAdvise(IMbnDeviceServicesEvents* events = nullptr)
    {
        // Both managers are created by class ID; the sink advised is the given one or, by default,
        // the fixture's.
        ASSERT_EQ(CoCreateInstance(CLSID_MbnInterfaceManager, nullptr, CLSCTX_ALL, IID_IMbnInterfaceManager,
                                   reinterpret_cast<void**>(&interfaces)), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_MbnDeviceServicesManager, nullptr, CLSCTX_ALL, IID_IMbnDeviceServicesManager,
                                   reinterpret_cast<void**>(&devices)), S_OK);
        IConnectionPointContainer* container = nullptr;
        ASSERT_EQ(devices->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(IID_IMbnDeviceServicesEvents, &point), S_OK);
        container->Release();
        // The cookie is kept so TearDown can unadvise.
        ASSERT_EQ(point->Advise(events ? events : &sink, &cookie), S_OK);
    }

    void GetService()
    {
        SAFEARRAY* list = nullptr;
        ASSERT_EQ(interfaces->GetInterfaces(&list), S_OK);
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(list, 1, &lo);
        SafeArrayGetUBound(list, 1, &hi);
        // Exactly one interface is required; its ID selects the context, and the context then
        // gives the service by kServiceId.
        ASSERT_EQ(hi - lo + 1, 1);
        IMbnInterface* first = nullptr;
        // SafeArrayGetElement on an interface array hands back an added reference, which is why
        // first is released.
        ASSERT_EQ(SafeArrayGetElement(list, &lo, &first), S_OK);
        SafeArrayDestroy(list);
        BSTR id = nullptr;
        ASSERT_EQ(first->get_InterfaceID(&id), S_OK);
        first->Release();
        ASSERT_EQ(devices->GetDeviceServicesContext(id, &context), S_OK);
        SysFreeString(id);
        ASSERT_NE(context, nullptr);
        BSTR serviceId = SysAllocString(kServiceId);
        ASSERT_EQ(context->GetDeviceService(serviceId, &service), S_OK);
        SysFreeString(serviceId);
        ASSERT_NE(service, nullptr);
    }

    IMbnInterfaceManager* interfaces = nullptr;
    IMbnDeviceServicesManager* devices = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    IMbnDeviceServicesContext* context = nullptr;
    IMbnDeviceService* service = nullptr;
    RecordingSink sink;
};

TEST_F(ComTest, SetCommandCompletesOnAServerThreadWithTheScriptedReply)
{
    const std::string command = "AT+XTEST=1\r\n";
    // The explicit length keeps the bytes after the zero byte, which a plain C string would cut
    // off.
    const std::string reply("\r\n+XTEST: 1\0\r\n\r\nOK\r\n", 18);
    SimControl::SetReply(command, reply);
    OpenManagersAndAdvise();
    GetService();

    // Starts TRUE so the check sees that the server wrote FALSE.
    BOOL open = TRUE;
    ASSERT_EQ(service->get_IsCommandSessionOpen(&open), S_OK);
    EXPECT_FALSE(open);
    ULONG openId = 0;
    ASSERT_EQ(service->OpenCommandSession(&openId), S_OK);
    Completion c;
    ASSERT_TRUE(sink.WaitFor(1, 5000, &c));
    EXPECT_EQ(c.kind, "open");
    EXPECT_EQ(c.requestId, openId);
    // The completion arrives on a server thread, not on the calling thread.
    EXPECT_NE(c.threadId, GetCurrentThreadId());

    SAFEARRAY* payload = Bytes(command);
    ULONG setId = 0;
    ASSERT_EQ(service->SetCommand(1, payload, &setId), S_OK);
    SafeArrayDestroy(payload);
    // Request IDs increase from one call to the next.
    EXPECT_GT(setId, openId);
    ASSERT_TRUE(sink.WaitFor(2, 5000, &c));
    EXPECT_EQ(c.kind, "set");
    EXPECT_EQ(c.status, S_OK);
    EXPECT_EQ(c.requestId, setId);
    EXPECT_EQ(c.data, reply);
    EXPECT_NE(c.threadId, GetCurrentThreadId());

    ULONG closeId = 0;
    ASSERT_EQ(service->CloseCommandSession(&closeId), S_OK);
    ASSERT_TRUE(sink.WaitFor(3, 5000, &c));
    EXPECT_EQ(c.kind, "close");
    EXPECT_EQ(c.requestId, closeId);

    // Only SetCommand payloads reach the modem journal; opening and closing the session are
    // counted in the call log instead.
    EXPECT_EQ(SimControl::JournalCommands(), std::vector<std::string>{command});
    EXPECT_EQ(SimControl::CountCalls("OpenCommandSession"), 1);
    EXPECT_EQ(SimControl::CountCalls("CloseCommandSession"), 1);
}

TEST_F(ComTest, CompletionModesChangeIdStatusAndTiming)
{
    OpenManagersAndAdvise();
    GetService();

    // Early: the completion is already being delivered when SetCommand returns.
    SimControl::SetCompletion(key::SetCompletion, "early");
    SAFEARRAY* payload = Bytes("AT\r\n");
    ULONG id = 0;
    ASSERT_EQ(service->SetCommand(1, payload, &id), S_OK);
    // With "early", the first completion has already been recorded by the time SetCommand returns.
    EXPECT_EQ(sink.Count(), 1u);
    Completion c;
    ASSERT_TRUE(sink.WaitFor(1, 5000, &c));
    EXPECT_EQ(c.requestId, id);

    SimControl::SetCompletion(key::SetCompletion, "wrong_id");
    ASSERT_EQ(service->SetCommand(1, payload, &id), S_OK);
    ASSERT_TRUE(sink.WaitFor(2, 5000, &c));
    // "wrong_id" reports the request ID plus 1000.
    EXPECT_EQ(c.requestId, id + 1000);

    SimControl::SetCompletion(key::SetCompletion, "status:0x80004005");
    ASSERT_EQ(service->SetCommand(1, payload, &id), S_OK);
    ASSERT_TRUE(sink.WaitFor(3, 5000, &c));
    // The hex text after "status:" becomes the completion status, 0x80004005 being E_FAIL.
    EXPECT_EQ(c.status, E_FAIL);

    // Never, and a modem that does not answer: nothing arrives (the late one below comes first).
    SimControl::SetCompletion(key::SetCompletion, "never");
    // The "never" request and the unanswered AT+SILENT should both stay silent, so the only fourth
    // completion is the "late:300" one.
    ASSERT_EQ(service->SetCommand(1, payload, &id), S_OK);
    SimControl::SetCompletion(key::SetCompletion, "normal");
    SimControl::NeverAnswer("AT+SILENT");
    SAFEARRAY* silent = Bytes("AT+SILENT\r\n");
    ASSERT_EQ(service->SetCommand(1, silent, &id), S_OK);
    SafeArrayDestroy(silent);
    SimControl::SetCompletion(key::SetCompletion, "late:300");
    ASSERT_EQ(service->SetCommand(1, payload, &id), S_OK);
    ASSERT_TRUE(sink.WaitFor(4, 5000, &c));
    EXPECT_EQ(c.requestId, id);
    SafeArrayDestroy(payload);
    // Still four after the late one arrived, which shows that neither silent request produced a
    // completion.
    EXPECT_EQ(sink.Count(), 4u);
    // Six SetCommand calls so far, each journaled, including the two that never completed.
    EXPECT_EQ(SimControl::JournalCommands().size(), 6u);

    SimControl::SetHr(key::SetCommandHr, E_ACCESSDENIED);
    payload = Bytes("AT+NOT\r\n");
    // SetCommandHr makes SetCommand itself fail with the given code.
    EXPECT_EQ(service->SetCommand(1, payload, &id), E_ACCESSDENIED);
    SafeArrayDestroy(payload);
    EXPECT_EQ(SimControl::JournalCommands().size(), 6u);  // a refused command never reaches the modem
}

// "unheld": the server calls the sink without a reference of its own, and the sink's call back into
// the device service returns only once the client has released the device-services manager.
TEST_F(ComTest, UnheldCompletionHoldsNoReferenceAndRunsAcrossTheClientsClose)
{
    CallingBackSink calling;
    OpenManagersAndAdvise(&calling);
    GetService();
    SAFEARRAY* payload = Bytes("AT\r\n");
    ULONG id = 0;

    // An ordinary delivery holds a reference of its own: the sink's, the connection's and its own.
    ASSERT_EQ(service->SetCommand(1, payload, &id), S_OK);
    ASSERT_EQ(WaitForSingleObject(calling.returned, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    // Three references: the sink's own, the one the connection took in Advise, and the one the
    // delivery holds.
    EXPECT_EQ(calling.refsOnEntry, 3);

    ResetEvent(calling.entered);
    ResetEvent(calling.returned);
    SimControl::SetCompletion(key::SetCompletion, "unheld");
    ASSERT_EQ(service->SetCommand(1, payload, &id), S_OK);
    SafeArrayDestroy(payload);
    ASSERT_EQ(WaitForSingleObject(calling.entered, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    // With "unheld" only two remain, because the delivery takes none of its own.
    EXPECT_EQ(calling.refsOnEntry, 2);
    // A zero timeout checks that the callback is still blocked in get_DeviceServiceID.
    EXPECT_EQ(WaitForSingleObject(calling.returned, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(SimControl::CountCalls("CallbackHeld"), 0);

    // The client closes; the manager goes last.
    service->Release();
    service = nullptr;
    context->Release();
    context = nullptr;
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    point->Release();
    point = nullptr;
    // The manager is released last; only after that may the blocked callback return.
    devices->Release();
    devices = nullptr;
    ASSERT_EQ(WaitForSingleObject(calling.returned, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    // Back to the owner's single reference, since Unadvise dropped the connection's reference.
    EXPECT_EQ(calling.Refs(), 1);
    std::vector<std::string> held;
    for (const hssim::CallEntry& call : SimControl::Calls()) {
        if (call.name == "CallbackHeld") held.push_back(call.detail);
    }
    // Exactly one CallbackHeld entry, and its detail shows it was logged once the manager was
    // released.
    EXPECT_EQ(held, std::vector<std::string>{"manager released"});
}

TEST_F(ComTest, InjectedFailuresAtEachStep)
{
    // Class factories, one class ID at a time.
    SimControl::SetHr(key::CreateDeviceServicesManagerHr, REGDB_E_CLASSNOTREG);
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_MbnDeviceServicesManager, nullptr, CLSCTX_ALL, IID_IMbnDeviceServicesManager,
                               reinterpret_cast<void**>(&object)), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(CoCreateInstance(CLSID_MbnInterfaceManager, nullptr, CLSCTX_ALL, IID_IMbnInterfaceManager,
                               reinterpret_cast<void**>(&interfaces)), S_OK);
    SimControl::Set(key::CreateDeviceServicesManagerHr, "");

    ASSERT_EQ(CoCreateInstance(CLSID_MbnDeviceServicesManager, nullptr, CLSCTX_ALL, IID_IMbnDeviceServicesManager,
                               reinterpret_cast<void**>(&devices)), S_OK);
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(devices->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    SimControl::SetHr(key::DsMgrFindCpHr, E_UNEXPECTED);
    IConnectionPoint* cp = nullptr;
    EXPECT_EQ(container->FindConnectionPoint(IID_IMbnDeviceServicesEvents, &cp), E_UNEXPECTED);
    SimControl::Set(key::DsMgrFindCpHr, "");
    ASSERT_EQ(container->FindConnectionPoint(IID_IMbnDeviceServicesEvents, &cp), S_OK);
    container->Release();
    SimControl::SetHr(key::DsMgrAdviseHr, CONNECT_E_ADVISELIMIT);
    // Starts nonzero to check that a refused Advise writes 0 into the cookie.
    DWORD failedCookie = 7;
    EXPECT_EQ(cp->Advise(&sink, &failedCookie), CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(failedCookie, 0u);
    EXPECT_EQ(sink.Refs(), 1);  // a refused sink is not kept
    cp->Release();

    // Interface list: empty, then null context and service.
    SimControl::SetInterfaceCount(0);
    SAFEARRAY* list = nullptr;
    ASSERT_EQ(interfaces->GetInterfaces(&list), S_OK);
    // hi starts at 0, so hi < lo can hold only if the server returned an empty array.
    LONG lo = 0, hi = 0;
    SafeArrayGetLBound(list, 1, &lo);
    SafeArrayGetUBound(list, 1, &hi);
    EXPECT_LT(hi, lo);
    SafeArrayDestroy(list);
    SimControl::SetInterfaceCount(1);

    BSTR id = SysAllocString(L"{5A1E0000-0000-4000-8000-000000000000}");
    // ContextNull makes the call succeed while still returning a null context.
    SimControl::Set(key::ContextNull, "1");
    EXPECT_EQ(devices->GetDeviceServicesContext(id, &context), S_OK);
    EXPECT_EQ(context, nullptr);
    SimControl::Set(key::ContextNull, "");
    ASSERT_EQ(devices->GetDeviceServicesContext(id, &context), S_OK);
    SysFreeString(id);
    BSTR serviceId = SysAllocString(kServiceId);
    SimControl::SetHr(key::ServiceHr, E_INVALIDARG);
    // The failing call must also leave the output pointer null.
    EXPECT_EQ(context->GetDeviceService(serviceId, &service), E_INVALIDARG);
    EXPECT_EQ(service, nullptr);
    SimControl::Set(key::ServiceHr, "");
    ASSERT_EQ(context->GetDeviceService(serviceId, &service), S_OK);
    SysFreeString(serviceId);

    // The session is reported open without OpenCommandSession having been called.
    SimControl::Set(key::SessionAlreadyOpen, "1");
    BOOL open = FALSE;
    ASSERT_EQ(service->get_IsCommandSessionOpen(&open), S_OK);
    EXPECT_TRUE(open);
    SimControl::SetHr(key::OpenSessionHr, E_FAIL);
    // Starts at 99 to check that a refused open writes 0.
    ULONG requestId = 99;
    EXPECT_EQ(service->OpenCommandSession(&requestId), E_FAIL);
    EXPECT_EQ(requestId, 0u);
}

TEST_F(ComTest, ProviderIdThroughTheRegistrationOfEachInterface)
{
    SimControl::SetInterfaceCount(2);
    SimControl::SetProviderId(0, "310260");
    SimControl::SetProviderId(1, "26201");
    // Makes interface 1 refuse the IMbnRegistration query, so only interface 0's provider ID is
    // read.
    SimControl::SetHr(hssim::InterfaceKey(1, key::IfRegistrationHr), E_NOINTERFACE);
    ASSERT_EQ(CoCreateInstance(CLSID_MbnInterfaceManager, nullptr, CLSCTX_ALL, IID_IMbnInterfaceManager,
                               reinterpret_cast<void**>(&interfaces)), S_OK);
    SAFEARRAY* list = nullptr;
    ASSERT_EQ(interfaces->GetInterfaces(&list), S_OK);
    std::vector<HRESULT> qi;
    std::vector<std::wstring> ids;
    // LONG index, because SafeArrayGetElement takes a pointer to the index.
    for (LONG i = 0; i < 2; ++i) {
        IMbnInterface* item = nullptr;
        ASSERT_EQ(SafeArrayGetElement(list, &i, &item), S_OK);
        IMbnRegistration* reg = nullptr;
        qi.push_back(item->QueryInterface(IID_IMbnRegistration, reinterpret_cast<void**>(&reg)));
        if (reg) {
            BSTR provider = nullptr;
            EXPECT_EQ(reg->GetProviderID(&provider), S_OK);
            // A null BSTR is recorded as an empty string.
            ids.push_back(provider ? provider : L"");
            SysFreeString(provider);
            reg->Release();
        }
        item->Release();
    }
    SafeArrayDestroy(list);
    EXPECT_EQ(qi, (std::vector<HRESULT>{S_OK, E_NOINTERFACE}));
    EXPECT_EQ(ids, std::vector<std::wstring>{L"310260"});
}

}  // namespace
