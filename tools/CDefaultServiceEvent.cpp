/*
 * Receives the events of a mobile-broadband device service as a COM sink and passes the results to
 * the channel's thread. That thread waits on three auto-reset events with the limits in
 * g_MbimChannelSettings, each event set by the matching completion. Command answers are matched to
 * the request that is current. ExpectRequest lets completions arriving before SetRequestId be
 * kept, SetRequestId names the request and settles those kept completions, and TakeResponse waits,
 * takes the gathered reply and clears the request state. A completion whose request ID was already
 * answered is dropped. m_lock guards the reply, the request state and both lists, because
 * completions run on the system's delivery thread.
 */
#include "tools/CDefaultServiceEvent.h"

#include "tools/CLog.h"
#include "tools/CritSecLock.h"
#include "tools/MbimChannelSettings.h"

namespace {

// One more reference to the sink, held while a callback runs, so that a completion arriving while
// the channel closes never works on freed memory.
UniqueComPtr<IUnknown> HoldForCall(IUnknown* sink)
{
    // The reference taken here is given to the returned pointer, which releases it when the
    // callback returns.
    sink->AddRef();
    return UniqueComPtr<IUnknown>(sink);
}

// How many answered request IDs a sink remembers: a duplicated completion comes soon after the
// first, and a channel serves a handful of requests.
const size_t kAnsweredIdsKept = 32;
// How many completions a sink keeps while the ID of the request being sent is not yet posted.
const size_t kEarlyKept = 8;

// Number of bytes of a VT_UI1 array, or -1 when it is not one.
LONG ByteCount(SAFEARRAY* array)
{
    // Only one-dimensional arrays are counted; the element type is not checked here.
    if (array == nullptr || SafeArrayGetDim(array) != 1)
        return -1;
    LONG lower = 0;
    LONG upper = -1;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return -1;
    // For example, bounds 0 to 9 give 10, and an empty array with bounds 0 to -1 gives 0.
    return upper - lower + 1;
}

} // namespace

CDefaultServiceEvent::CDefaultServiceEvent()
{
    // The events are auto-reset and start unsignalled. Each SetEvent releases one wait, which
    // clears the event again.
    InitializeCriticalSection(&m_lock);
    m_commandSessionEvent.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    m_responseEvent.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    m_dataSessionEvent.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    m_pLog.reset(CLog::GetInstance());
}

CDefaultServiceEvent::~CDefaultServiceEvent()
{
    // Closed in this order, before the lock goes.
    m_commandSessionEvent.reset();
    m_responseEvent.reset();
    m_dataSessionEvent.reset();
    m_pLog.reset();
    DeleteCriticalSection(&m_lock);
}

HRESULT STDMETHODCALLTYPE CDefaultServiceEvent::QueryInterface(REFIID riid, void** object)
{
    // Only this sink's event interface and IUnknown are served; for any other interface *object is
    // set to null.
    if (object == nullptr)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IMbnDeviceServicesEvents) || IsEqualIID(riid, IID_IUnknown)) {
        *object = static_cast<IMbnDeviceServicesEvents*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CDefaultServiceEvent::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_refCount));
}

ULONG STDMETHODCALLTYPE CDefaultServiceEvent::Release()
{
    LONG count = InterlockedDecrement(&m_refCount);
    // The object deletes itself when the last reference goes; callers must not touch it after
    // their final Release.
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE CDefaultServiceEvent::OnQuerySupportedCommandsComplete(IMbnDeviceService*, SAFEARRAY*,
                                                                                 HRESULT, ULONG)
{
    return S_OK;
}

void CDefaultServiceEvent::CommandSessionComplete(const char* callback, HRESULT status, ULONG requestID)
{
    const UniqueComPtr<IUnknown> guard = HoldForCall(this);
    if (g_MbimChannelServiceBuild)
        m_pLog->WriteLog(0, "[info]%s status=0x%x, requestID=%d", callback, status, requestID);
    SetEvent(m_commandSessionEvent.get());
}

HRESULT STDMETHODCALLTYPE CDefaultServiceEvent::OnOpenCommandSessionComplete(IMbnDeviceService*, HRESULT status,
                                                                             ULONG requestID)
{
    CommandSessionComplete("OnOpenCommandSessionComplete", status, requestID);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDefaultServiceEvent::OnCloseCommandSessionComplete(IMbnDeviceService*, HRESULT status,
                                                                              ULONG requestID)
{
    CommandSessionComplete("OnCloseCommandSessionComplete", status, requestID);
    return S_OK;
}

CDefaultServiceEvent::Completion CDefaultServiceEvent::ReadCompletion(ULONG requestId, HRESULT status,
                                                                   SAFEARRAY* array)
{
    // A failed status carries no data, and dataRead stays false.
    Completion completion{requestId, status, false, std::string()};
    if (status != 0)
        return completion;
    LONG count = ByteCount(array);
    void* data = nullptr;
    // dataRead is true only when the bytes could be reached. An empty array still counts as read,
    // with no bytes.
    if (count >= 0 && SUCCEEDED(SafeArrayAccessData(array, &data))) {
        if (data != nullptr) {
            completion.dataRead = true;
            completion.data.assign(static_cast<const char*>(data), static_cast<size_t>(count));
        }
        SafeArrayUnaccessData(array);
    }
    return completion;
}

void CDefaultServiceEvent::AppendReplyLocked(const Completion& completion)
{
    // Pieces are appended, so several OnReadData calls before TakeResponse build one reply.
    if (completion.dataRead) {
        m_reply.append(completion.data);
        m_pLog->WriteLog(2, "[success] Get At Response Success. Length %d", static_cast<int>(m_reply.size()));
    } else {
        m_pLog->WriteLog(0, "[Fail] Get At Response Success. Length %d", static_cast<int>(m_reply.size()));
    }
}

bool CDefaultServiceEvent::AnsweredLocked(ULONG requestId) const
{
    for (ULONG id : m_answeredIds) {
        if (id == requestId)
            return true;
    }
    return false;
}

void CDefaultServiceEvent::AnswerLocked(const Completion& completion)
{
    // The list holds at most 32 IDs. Answering a 33rd request drops the oldest, after which a
    // duplicate completion of that oldest request would no longer be recognised.
    if (m_answeredIds.size() >= kAnsweredIdsKept)
        m_answeredIds.erase(m_answeredIds.begin());
    m_answeredIds.push_back(completion.requestId);
    if (completion.status != 0)
        m_pLog->WriteLog(0, "[Fail]OnSetCommandComplete but Fail! Return state 0x%x", completion.status);
    else
        AppendReplyLocked(completion);
    // The event is set for a failed status too, so TakeResponse returns WAIT_OBJECT_0 with no new
    // bytes.
    SetEvent(m_responseEvent.get());
}

void CDefaultServiceEvent::DropEarlyLocked()
{
    // One failure line is logged for each completion dropped.
    for (size_t i = 0; i < m_early.size(); ++i)
        m_pLog->WriteLog(0, "[Fail] OnSetCommandComplete get RequestId Fail. Current Id Is %d.", m_requestId);
    m_early.clear();
}

HRESULT STDMETHODCALLTYPE CDefaultServiceEvent::OnSetCommandComplete(IMbnDeviceService* deviceService, ULONG,
                                                                     SAFEARRAY* deviceServiceData, HRESULT status,
                                                                     ULONG requestID)
{
    const UniqueComPtr<IUnknown> guard = HoldForCall(this);
    if (deviceService != nullptr) {
        UniqueBstr serviceId;
        deviceService->get_DeviceServiceID(serviceId.put());
    }
    m_pLog->WriteLog(2, "[Success] OnSetCommandComplete called! Request id is %d.", requestID);
    // The bytes are copied out before the lock is taken, so the data array is read outside it.
    const Completion completion = ReadCompletion(requestID, status, deviceServiceData);

    // Decided at once: the delivery thread that calls here serves every completion of the
    // process, so it never waits for the channel's thread.
    CritSecLock lock(&m_lock);
    // The duplicate check comes first, so a repeated completion is dropped whether or not its
    // request is still current.
    if (AnsweredLocked(requestID)) {
        // The modem completed this request once more: the first completion stands.
        m_pLog->WriteLog(2, "[Warning] OnSetCommandComplete called! Request id is %d. Already answered, dropped.",
                         requestID);
        return S_OK;
    }
    // Once the ID is posted, only that ID is answered; any other is logged and ignored.
    if (m_requestPosted) {
        if (requestID != m_requestId) {
            m_pLog->WriteLog(2, "[Warning] OnSetCommandComplete called! Request id is %d---%d. Not Match.", requestID,
                             m_requestId);
            return S_OK;
        }
        AnswerLocked(completion);
        return S_OK;
    }
    // Completions are buffered only between ExpectRequest and SetRequestId, and at most 8 of them;
    // a ninth falls through to the failure log below.
    if (m_requestExpected && m_early.size() < kEarlyKept) {
        // SetCommand has not yet handed its request ID to the channel: keep it for SetRequestId.
        m_early.push_back(completion);
        return S_OK;
    }
    m_pLog->WriteLog(0, "[Fail] OnSetCommandComplete get RequestId Fail. Current Id Is %d.", m_requestId);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDefaultServiceEvent::OnQueryCommandComplete(IMbnDeviceService*, ULONG, SAFEARRAY*,
                                                                       HRESULT, ULONG)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDefaultServiceEvent::OnEventNotification(IMbnDeviceService*, ULONG, SAFEARRAY*)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDefaultServiceEvent::OnOpenDataSessionComplete(IMbnDeviceService*, HRESULT, ULONG)
{
    const UniqueComPtr<IUnknown> guard = HoldForCall(this);
    SetEvent(m_dataSessionEvent.get());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDefaultServiceEvent::OnCloseDataSessionComplete(IMbnDeviceService*, HRESULT, ULONG)
{
    const UniqueComPtr<IUnknown> guard = HoldForCall(this);
    SetEvent(m_dataSessionEvent.get());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDefaultServiceEvent::OnWriteDataComplete(IMbnDeviceService*, HRESULT, ULONG)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDefaultServiceEvent::OnReadData(IMbnDeviceService*, SAFEARRAY* deviceServiceData)
{
    const UniqueComPtr<IUnknown> guard = HoldForCall(this);
    m_pLog->WriteLog(2, "[Success] OnSetCommandComplete called!");
    // Data read from the service carries no request ID, so it is appended without any ID matching
    // and ends the response wait.
    const Completion completion = ReadCompletion(0, S_OK, deviceServiceData);
    CritSecLock lock(&m_lock);
    AppendReplyLocked(completion);
    SetEvent(m_responseEvent.get());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDefaultServiceEvent::OnInterfaceStateChange(BSTR, MBN_DEVICE_SERVICES_INTERFACE_STATE)
{
    return S_OK;
}

void CDefaultServiceEvent::ExpectRequest()
{
    CritSecLock lock(&m_lock);
    // Must be called before the request is sent, or a completion that beats SetRequestId is
    // dropped as unmatched.
    m_requestExpected = true;
}

void CDefaultServiceEvent::SetRequestId(ULONG id)
{
    CritSecLock lock(&m_lock);
    // The ID is posted before the kept completions are settled, so completions arriving later are
    // matched directly.
    m_requestId = id;
    m_requestPosted = true;
    m_requestExpected = false;
    // Completions that came in before the ID was known: the first of this request is its answer.
    std::vector<Completion> early;
    // The list is swapped out, and the loop works on the copy.
    early.swap(m_early);
    for (const Completion& completion : early) {
        // Only the first kept completion of this ID answers it. A later one of the same ID finds
        // the ID answered and is logged as a duplicate.
        if (completion.requestId == id && !AnsweredLocked(id)) {
            AnswerLocked(completion);
        } else if (AnsweredLocked(completion.requestId)) {
            m_pLog->WriteLog(2,
                             "[Warning] OnSetCommandComplete called! Request id is %d. Already answered, dropped.",
                             completion.requestId);
        } else {
            m_pLog->WriteLog(2, "[Warning] OnSetCommandComplete called! Request id is %d---%d. Not Match.",
                             completion.requestId, id);
        }
    }
}

void CDefaultServiceEvent::ResetRequestId()
{
    CritSecLock lock(&m_lock);
    m_requestId = 0;
    m_requestPosted = false;
    m_requestExpected = false;
    DropEarlyLocked();
}

void CDefaultServiceEvent::ResetEvents()
{
    // The events are cleared before the request state and reply, so no signal from an earlier
    // command is left to end the next wait.
    ResetEvent(m_commandSessionEvent.get());
    ResetEvent(m_responseEvent.get());
    ResetRequestId();
    CritSecLock lock(&m_lock);
    // The reply is cleared under the lock because completions may still append to it.
    m_reply.clear();
}

DWORD CDefaultServiceEvent::WaitCommandSession()
{
    return WaitForSingleObject(m_commandSessionEvent.get(), g_MbimChannelSettings.commandSessionWaitMs);
}

DWORD CDefaultServiceEvent::WaitDataSession()
{
    return WaitForSingleObject(m_dataSessionEvent.get(), g_MbimChannelSettings.dataSessionWaitMs);
}

DWORD CDefaultServiceEvent::TakeResponse(std::string* out)
{
    // The wait is made without the lock, so completions can still arrive and set the event.
    DWORD wait = WaitForSingleObject(m_responseEvent.get(), g_MbimChannelSettings.responseWaitMs);
    CritSecLock lock(&m_lock);
    // On a time-out the gathered reply is kept until ResetEvents clears it, and out is left
    // unchanged.
    if (wait == WAIT_OBJECT_0) {
        if (out != nullptr)
            *out = m_reply;
        m_reply.clear();
    }
    // The request state is cleared whatever the wait returned, so later completions of this
    // request are dropped as not matching.
    m_requestId = 0;
    m_requestPosted = false;
    m_requestExpected = false;
    DropEarlyLocked();
    return wait;
}

void CDefaultServiceEvent::SafeArrayToString(std::string* out, SAFEARRAY* array)
{
    if (out == nullptr || array == nullptr)
        return;
    VARTYPE type = VT_EMPTY;
    // Arrays that are not byte arrays leave out unchanged.
    if (FAILED(SafeArrayGetVartype(array, &type)) || type != VT_UI1)
        return;
    LONG count = ByteCount(array);
    void* data = nullptr;
    if (count < 0 || FAILED(SafeArrayAccessData(array, &data)))
        return;
    out->clear();
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // The first four bytes hold a little-endian length, and the text follows them. Fewer than four
    // bytes leave out empty.
    if (bytes != nullptr && count >= 4) {
        size_t length = static_cast<size_t>(bytes[0]) | (static_cast<size_t>(bytes[1]) << 8) |
                        (static_cast<size_t>(bytes[2]) << 16) | (static_cast<size_t>(bytes[3]) << 24);
        // The length is cut to the bytes present. For example, a 9-byte array whose prefix says
        // 100 yields 5 characters, and a prefix of 3 in the same array yields 3.
        size_t present = static_cast<size_t>(count) - 4;
        out->assign(reinterpret_cast<const char*>(bytes + 4), length < present ? length : present);
    }
    SafeArrayUnaccessData(array);
}
