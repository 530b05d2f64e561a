#include "CDefaultServiceEvent.h"

#include "CLog.h"
#include "CritSecLock.h"
#include "MbimChannelSettings.h"

namespace {

// Holds one reference to the sink while a callback runs, so that a completion arriving while the
// channel closes never works on freed memory.
class SinkCallGuard {
public:
    explicit SinkCallGuard(IUnknown* sink) : m_sink(sink) { m_sink->AddRef(); }
    ~SinkCallGuard() { m_sink->Release(); }
    SinkCallGuard(const SinkCallGuard&) = delete;
    SinkCallGuard& operator=(const SinkCallGuard&) = delete;

private:
    IUnknown* m_sink;
};

// Number of bytes of a VT_UI1 array, or -1 when it is not one.
LONG ByteCount(SAFEARRAY* array)
{
    if (array == nullptr || SafeArrayGetDim(array) != 1)
        return -1;
    LONG lower = 0;
    LONG upper = -1;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return -1;
    return upper - lower + 1;
}

} // namespace

CDefaultServiceEvent::CDefaultServiceEvent()
{
    InitializeCriticalSection(&m_lock);
    m_commandSessionEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_responseEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_dataSessionEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_requestPostedEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_pLog = CLog::GetInstance();
}

CDefaultServiceEvent::~CDefaultServiceEvent()
{
    for (HANDLE event : {m_commandSessionEvent, m_responseEvent, m_dataSessionEvent, m_requestPostedEvent}) {
        if (event != nullptr)
            CloseHandle(event);
    }
    if (m_pLog != nullptr)
        m_pLog->Release();
    DeleteCriticalSection(&m_lock);
}

HRESULT STDMETHODCALLTYPE CDefaultServiceEvent::QueryInterface(REFIID riid, void** object)
{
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
    SinkCallGuard guard(this);
    if (g_MbimChannelServiceBuild)
        m_pLog->WriteLog(0, "[info]%s status=0x%x, requestID=%d", callback, status, requestID);
    SetEvent(m_commandSessionEvent);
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

void CDefaultServiceEvent::AppendReplyLocked(SAFEARRAY* array)
{
    LONG count = ByteCount(array);
    void* data = nullptr;
    bool accessed = count >= 0 && SUCCEEDED(SafeArrayAccessData(array, &data));
    if (accessed && data != nullptr) {
        m_reply.append(static_cast<const char*>(data), static_cast<size_t>(count));
        m_pLog->WriteLog(2, "[success] Get At Response Success. Length %d", static_cast<int>(m_reply.size()));
    } else {
        m_pLog->WriteLog(0, "[Fail] Get At Response Success. Length %d", static_cast<int>(m_reply.size()));
    }
    if (accessed)
        SafeArrayUnaccessData(array);
}

HRESULT STDMETHODCALLTYPE CDefaultServiceEvent::OnSetCommandComplete(IMbnDeviceService* deviceService, ULONG,
                                                                     SAFEARRAY* deviceServiceData, HRESULT status,
                                                                     ULONG requestID)
{
    SinkCallGuard guard(this);
    if (deviceService != nullptr) {
        BSTR serviceId = nullptr;
        deviceService->get_DeviceServiceID(&serviceId);
        SysFreeString(serviceId);
    }
    m_pLog->WriteLog(2, "[Success] OnSetCommandComplete called! Request id is %d.", requestID);

    if (!WaitRequestId()) {
        ULONG current;
        {
            CritSecLock lock(&m_lock);
            current = m_requestId;
        }
        m_pLog->WriteLog(0, "[Fail] OnSetCommandComplete get RequestId Fail. Current Id Is %d.", current);
        return S_OK;
    }

    CritSecLock lock(&m_lock);
    if (requestID != m_requestId) {
        m_pLog->WriteLog(2, "[Warning] OnSetCommandComplete called! Request id is %d---%d. Not Match.", requestID,
                         m_requestId);
        return S_OK;
    }
    if (status != 0)
        m_pLog->WriteLog(0, "[Fail]OnSetCommandComplete but Fail! Return state 0x%x", status);
    else
        AppendReplyLocked(deviceServiceData);
    SetEvent(m_responseEvent);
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
    SinkCallGuard guard(this);
    SetEvent(m_dataSessionEvent);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDefaultServiceEvent::OnCloseDataSessionComplete(IMbnDeviceService*, HRESULT, ULONG)
{
    SinkCallGuard guard(this);
    SetEvent(m_dataSessionEvent);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDefaultServiceEvent::OnWriteDataComplete(IMbnDeviceService*, HRESULT, ULONG)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDefaultServiceEvent::OnReadData(IMbnDeviceService*, SAFEARRAY* deviceServiceData)
{
    SinkCallGuard guard(this);
    m_pLog->WriteLog(2, "[Success] OnSetCommandComplete called!");
    CritSecLock lock(&m_lock);
    AppendReplyLocked(deviceServiceData);
    SetEvent(m_responseEvent);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDefaultServiceEvent::OnInterfaceStateChange(BSTR, MBN_DEVICE_SERVICES_INTERFACE_STATE)
{
    return S_OK;
}

void CDefaultServiceEvent::SetRequestId(ULONG id)
{
    CritSecLock lock(&m_lock);
    m_requestId = id;
    SetEvent(m_requestPostedEvent);
}

void CDefaultServiceEvent::ResetRequestId()
{
    CritSecLock lock(&m_lock);
    m_requestId = 0;
    ResetEvent(m_requestPostedEvent);
}

void CDefaultServiceEvent::ResetEvents()
{
    ResetEvent(m_commandSessionEvent);
    ResetEvent(m_responseEvent);
    ResetRequestId();
    CritSecLock lock(&m_lock);
    m_reply.clear();
}

DWORD CDefaultServiceEvent::WaitCommandSession()
{
    return WaitForSingleObject(m_commandSessionEvent, g_MbimChannelSettings.commandSessionWaitMs);
}

DWORD CDefaultServiceEvent::WaitDataSession()
{
    return WaitForSingleObject(m_dataSessionEvent, g_MbimChannelSettings.dataSessionWaitMs);
}

DWORD CDefaultServiceEvent::TakeResponse(std::string* out)
{
    DWORD wait = WaitForSingleObject(m_responseEvent, g_MbimChannelSettings.responseWaitMs);
    CritSecLock lock(&m_lock);
    if (wait == WAIT_OBJECT_0) {
        if (out != nullptr)
            *out = m_reply;
        m_reply.clear();
    }
    m_requestId = 0;
    ResetEvent(m_requestPostedEvent);
    return wait;
}

bool CDefaultServiceEvent::WaitRequestId()
{
    return WaitForSingleObject(m_requestPostedEvent, g_MbimChannelSettings.requestIdWaitMs) == WAIT_OBJECT_0;
}

void CDefaultServiceEvent::SafeArrayToString(std::string* out, SAFEARRAY* array)
{
    if (out == nullptr || array == nullptr)
        return;
    VARTYPE type = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(array, &type)) || type != VT_UI1)
        return;
    LONG count = ByteCount(array);
    void* data = nullptr;
    if (count < 0 || FAILED(SafeArrayAccessData(array, &data)))
        return;
    out->clear();
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (bytes != nullptr && count >= 4) {
        size_t length = static_cast<size_t>(bytes[0]) | (static_cast<size_t>(bytes[1]) << 8) |
                        (static_cast<size_t>(bytes[2]) << 16) | (static_cast<size_t>(bytes[3]) << 24);
        size_t present = static_cast<size_t>(count) - 4;
        out->assign(reinterpret_cast<const char*>(bytes + 4), length < present ? length : present);
    }
    SafeArrayUnaccessData(array);
}
