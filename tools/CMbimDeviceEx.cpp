/*
 * Runs one AT command over the modem's MBIM device service. Open joins the multithreaded COM
 * apartment, creates the interface and device-services managers, and advises a
 * CDefaultServiceEvent sink on the latter. ExecuteCmd opens a command session, sends the bytes as
 * a VT_UI1 SAFEARRAY through SetCommand, takes the reply from the sink and closes the session.
 * CloseMbimChannel unadvises every sink, releases COM and deletes the object. In the service
 * build, Open takes an OEM lock mutex; it is given back when Open fails, at the end of ExecuteCmd,
 * or in CloseMbimChannel.
 */
#include "tools/CMbimDeviceEx.h"

#include "tools/CLog.h"
#include "tools/CritSecLock.h"
#include "tools/MbimChannelSettings.h"
#include "tools/OemLock.h"
#include "tools/ToolAlloc.h"

#include <utility>

namespace {

// Log texts of a session open. The command session of the service's build has its own texts; the
// data session, and the command session of the maintenance programs' build, share the others.
struct SessionTexts {
    const char* noInterface;
    const char* interfaceIdFailed;  // hr
    const char* noContext;          // hr
    const char* noDeviceService;    // hr
    const char* foundOpen;
    // The log level of foundOpen is 2 in the service command texts and 0 in the others.
    int foundOpenLevel;
    const char* notOpen;
    const char* requestFailed;      // last error, when requestFailedHasError
    // When true, requestFailed is given GetLastError's value as its %d argument; kSendDataTexts
    // has no conversion there and sets it false.
    bool requestFailedHasError;
    const char* waitFailed;
    const char* opened;
};

const SessionTexts kServiceCommandTexts = {
    "[error]OpenCommandSession-GetInterface() error! pMbnInterface == NULL",
    "[error]OpenCommandSession-error! get_InterfaceID() hr=0x%x",
    "[error]OpenCommandSession-error! NULL == pMbnDeviceServicesContext hr=0x%x",
    "[error]OpenCommandSession-error! NULL == deviceService hr=0x%x",
    "[normal]OpenCommandSession- Session has Opended",
    2,
    "OpenCommandSession-get_IsCommandSessionOpen-FALSE == IsCommandSessionOpened",
    "[error] OpenCommandSession-0 == requestID, dwErrorCode =%d",
    true,
    "[error] OpenCommandSession-GetSessionRlt Fail",
    "[Success]OpenCommandSession-Open Session Success",
};

// These texts serve every data session, and the command session outside the service build.
const SessionTexts kSendDataTexts = {
    "[error]GetFirstInterface() error! pMbnInterface == NULL",
    "[error]SendData() error! get_InterfaceID() hr=0x%x",
    "[error]SendData() error! NULL == pMbnDeviceServicesContext hr=0x%x",
    "[error]SendData() error! NULL == deviceService hr=0x%x",
    "[Success] Session is Opend ",
    0,
    "[?]SendData(): FALSE == IsCommandSessionOpened",
    "[error] OpenCommandSession(): 0 == requestID",
    false,
    "[error] GetSessionRlt Fail",
    "[Success] Open Session Success",
};

const SessionTexts& CommandSessionTexts()
{
    // The text set is chosen by g_MbimChannelServiceBuild at each call.
    return g_MbimChannelServiceBuild ? kServiceCommandTexts : kSendDataTexts;
}

// One-dimensional VT_UI1 array, lower bound 0, filled element by element; empty on failure.
UniqueSafeArray BytesToSafeArray(const char* data, int length)
{
    // A negative length, or a null buffer with bytes to read, yields an empty handle; a length of
    // 0 gives a zero-element array.
    if (length < 0 || (data == nullptr && length > 0))
        return UniqueSafeArray();
    UniqueSafeArray array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(length)));
    if (!array)
        return UniqueSafeArray();
    // With lower bound 0, index i is also the byte's position in data. A failing put drops the
    // whole array, so a partly filled one is never returned.
    for (LONG i = 0; i < length; ++i) {
        unsigned char byte = static_cast<unsigned char>(data[i]);
        if (FAILED(SafeArrayPutElement(array.get(), &i, &byte)))
            return UniqueSafeArray();
    }
    return array;
}

} // namespace

CMbimDeviceEx::CMbimDeviceEx()
{
    // Guards m_sinks in Open, UnadviseEvents and CloseMbimChannel.
    InitializeCriticalSection(&m_lock);
    // m_pLog takes over the reference GetInstance added for this caller; the destructor gives it
    // back.
    m_pLog.reset(CLog::GetInstance());
    if (g_MbimChannelServiceBuild)
        CreateOemLockMutex();
}

CMbimDeviceEx::~CMbimDeviceEx()
{
    DeleteCriticalSection(&m_lock);
    m_pLog.reset();
    if (g_MbimChannelServiceBuild)
        CloseOemLockMutex();
}

void CMbimDeviceEx::ReleaseHeldOemLock()
{
    // The flag is cleared before the release, so the mutex is released once per acquisition even
    // though failing Open, ExecuteCmd and CloseMbimChannel all call here.
    if (m_oemLockHeld) {
        m_oemLockHeld = false;
        ReleaseOemLockMutex();
    }
}

int CMbimDeviceEx::OpenMbimChannel()
{
    return Open();
}

int CMbimDeviceEx::Open()
{
    // A lock held from an earlier Open is not waited for again. A false result from the wait
    // leaves nothing to release.
    if (g_MbimChannelServiceBuild && !m_oemLockHeld)
        m_oemLockHeld = WaitOemLockMutex();

    int result = 0;
    UniqueComPtr<IConnectionPointContainer> container;
    UniqueComPtr<IConnectionPoint> connectionPoint;
    UniqueComPtr<CDefaultServiceEvent> sink;
    DWORD cookie = 0;
    // m_comInitialized is set only after success, so CloseMbimChannel calls CoUninitialize only to
    // balance a successful initialization.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        m_pLog->WriteLog(0, "[error]Open() COM Initialize failed");
        result = hr;
        goto done;
    }
    m_comInitialized = true;

    hr = CoCreateInstance(CLSID_MbnInterfaceManager, nullptr, CLSCTX_ALL, IID_IMbnInterfaceManager,
                          reinterpret_cast<void**>(m_pInterfaceManager.put()));
    // A success code with a null pointer still counts as a failure and is reported as E_FAIL.
    if (FAILED(hr) || !m_pInterfaceManager) {
        m_pLog->WriteLog(0, "[error]Open() failed: IID_IMbnInterfaceManager");
        result = FAILED(hr) ? hr : E_FAIL;
        goto done;
    }

    hr = CoCreateInstance(CLSID_MbnDeviceServicesManager, nullptr, CLSCTX_ALL, IID_IMbnDeviceServicesManager,
                          reinterpret_cast<void**>(m_pDevicesManager.put()));
    if (FAILED(hr) || !m_pDevicesManager) {
        m_pLog->WriteLog(0, "[error]Open() failed: IID_IMbnDeviceServicesManager");
        result = FAILED(hr) ? hr : E_FAIL;
        goto done;
    }

    // m_pSink is a plain copy; sink owns the object until the record moves into m_sinks. A null
    // sink here means the allocation failed.
    sink.reset(NewZeroFilled<CDefaultServiceEvent>());
    m_pSink = sink.get();
    if (m_pSink == nullptr) {
        result = E_OUTOFMEMORY;
        goto done;
    }

    // Each step runs only if the one before succeeded, so hr ends as the first failure or as
    // Advise's result.
    hr = m_pDevicesManager->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.put()));
    if (SUCCEEDED(hr))
        hr = container->FindConnectionPoint(IID_IMbnDeviceServicesEvents, connectionPoint.put());
    if (SUCCEEDED(hr))
        hr = connectionPoint->Advise(m_pSink, &cookie);
    container.reset();
    if (FAILED(hr)) {
        m_pLog->WriteLog(0, "[error]Open() failed: IID_IMbnDeviceServicesEventsp hResult = %x", hr);
        connectionPoint.reset();
        // With the sink gone and m_pSink null, later ExecuteCmd and session calls return E_FAIL.
        sink.reset();
        m_pSink = nullptr;
        result = hr;
        goto done;
    }
    {
        CritSecLock lock(&m_lock);
        // The record keeps the sink together with its connection point and cookie, which
        // UnadviseEvents and CloseMbimChannel need to unadvise it.
        m_sinks.push_back(SinkRecord{std::move(sink), std::move(connectionPoint), cookie});
    }

done:
    // On success the OEM lock stays held until ExecuteCmd or CloseMbimChannel.
    if (result != 0)
        ReleaseHeldOemLock();
    return result;
}

UniqueComPtr<IMbnInterface> CMbimDeviceEx::GetFirstInterface()
{
    if (!m_pInterfaceManager)
        return UniqueComPtr<IMbnInterface>();
    UniqueSafeArray interfaces;
    HRESULT hr = m_pInterfaceManager->GetInterfaces(interfaces.put());
    if (FAILED(hr) || !interfaces) {
        m_pLog->WriteLog(0, "[error]GetFirstInterface(): GetInterfaces hr=0x%x", hr);
        return UniqueComPtr<IMbnInterface>();
    }

    UniqueComPtr<IMbnInterface> result;
    // These defaults make an empty array fail the upper >= lower test: with lower bound 0 it
    // reports upper -1.
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(interfaces.get(), 1, &lower);
    SafeArrayGetUBound(interfaces.get(), 1, &upper);
    if (upper >= lower) {
        UniqueComPtr<IUnknown> element;
        // Only the element at the lower bound is taken, whatever else the array holds.
        hr = SafeArrayGetElement(interfaces.get(), &lower, element.put());
        if (FAILED(hr)) {
            m_pLog->WriteLog(0, "[error]GetFirstInterface(): SafeArrayGetElement hr=0x%x", hr);
        } else if (element) {
            element->QueryInterface(IID_IMbnInterface, reinterpret_cast<void**>(result.put()));
            element.reset();
        }
        // The ready state is only logged; an interface that is off is still returned.
        if (result) {
            MBN_READY_STATE readyState = MBN_READY_STATE_OFF;
            hr = result->GetReadyState(&readyState);
            if (SUCCEEDED(hr))
                m_pLog->WriteLog(0, "[ok]GetFirstInterface(): readyState=%d", static_cast<int>(readyState));
            else
                m_pLog->WriteLog(0, "[error]GetFirstInterface(): GetReadyState hr=0x%x", hr);
        }
    }
    interfaces.reset();
    return result;
}

void CMbimDeviceEx::ReleaseDeviceService()
{
    // Releases in the reverse order of AcquireDeviceService.
    m_pDeviceService.reset();
    m_pContext.reset();
    m_pInterface.reset();
}

bool CMbimDeviceEx::AcquireDeviceService(const wchar_t* serviceId, bool commandTexts)
{
    const SessionTexts& texts = commandTexts ? CommandSessionTexts() : kSendDataTexts;
    // Releasing first means a failure below never leaves an earlier call's service in
    // m_pDeviceService.
    ReleaseDeviceService();
    if (!m_pDevicesManager || serviceId == nullptr)
        return false;

    m_pInterface = GetFirstInterface();
    if (!m_pInterface) {
        m_pLog->WriteLog(0, texts.noInterface);
        return false;
    }

    UniqueBstr interfaceId;
    HRESULT hr = m_pInterface->get_InterfaceID(interfaceId.put());
    if (FAILED(hr)) {
        m_pLog->WriteLog(0, texts.interfaceIdFailed, hr);
        return false;
    }
    // Success is judged by the out pointer, not by hr, which only fills the log text.
    hr = m_pDevicesManager->GetDeviceServicesContext(interfaceId.get(), m_pContext.put());
    interfaceId.reset();
    if (!m_pContext) {
        m_pLog->WriteLog(0, texts.noContext, hr);
        return false;
    }

    UniqueBstr serviceIdText(SysAllocString(serviceId));
    hr = m_pContext->GetDeviceService(serviceIdText.get(), m_pDeviceService.put());
    serviceIdText.reset();
    if (!m_pDeviceService) {
        m_pLog->WriteLog(0, texts.noDeviceService, hr);
        return false;
    }
    return true;
}

int CMbimDeviceEx::OpenCommandSession(const wchar_t* serviceId)
{
    const SessionTexts& texts = CommandSessionTexts();
    if (m_pSink == nullptr || !AcquireDeviceService(serviceId, true))
        return E_FAIL;

    BOOL open = FALSE;
    // A failing query counts as a session that is not open, so an open is attempted.
    if (FAILED(m_pDeviceService->get_IsCommandSessionOpen(&open)))
        open = FALSE;
    // A session that is already open is used but marked 2, and CloseCommandSession leaves such a
    // session open.
    if (open) {
        m_pLog->WriteLog(texts.foundOpenLevel, texts.foundOpen);
        m_sessionState = 2;
        return 0;
    }

    m_pLog->WriteLog(0, texts.notOpen);
    ULONG requestId = 0;
    // Any hr other than S_OK, S_FALSE included, counts as a failed request.
    HRESULT hr = m_pDeviceService->OpenCommandSession(&requestId);
    if (hr != 0) {
        // The last error is read right after the call, before any log write.
        DWORD error = GetLastError();
        if (texts.requestFailedHasError)
            m_pLog->WriteLog(0, texts.requestFailed, static_cast<int>(error));
        else
            m_pLog->WriteLog(0, texts.requestFailed);
        return E_FAIL;
    }
    // The sink sets this auto-reset event on the open completion whatever its status, so only the
    // completion's arrival is checked here.
    if (m_pSink->WaitCommandSession() != WAIT_OBJECT_0) {
        m_pLog->WriteLog(0, texts.waitFailed);
        return E_FAIL;
    }
    m_pLog->WriteLog(0, texts.opened);
    m_sessionState = 1;
    return 0;
}

void CMbimDeviceEx::CloseCommandSession()
{
    // Only a session opened here (state 1) is closed. In state 2 the session stays open and the
    // state is kept, but the device service is still released below.
    if (m_sessionState == 1 && m_pDeviceService) {
        ULONG requestId = 0;
        HRESULT hr = m_pDeviceService->CloseCommandSession(&requestId);
        DWORD error = GetLastError();
        if (hr != 0) {
            if (g_MbimChannelServiceBuild)
                m_pLog->WriteLog(0, "CloseCommandSession-hr = 0x%x, dwErrorCode =%d, sessReqId=%d", hr,
                                 static_cast<int>(error), static_cast<int>(requestId));
            else
                m_pLog->WriteLog(0, "[?]SendData(): CloseCommandSession hr = 0x%x", hr);
        } else {
            if (g_MbimChannelServiceBuild)
                m_pLog->WriteLog(2, "CloseCommandSession-hr = 0x%x--OK", hr);
            // The close completion sets the same command-session event as the open; the wait's
            // result is not checked.
            if (m_pSink != nullptr)
                m_pSink->WaitCommandSession();
            if (g_MbimChannelServiceBuild)
                m_pLog->WriteLog(2, "CloseCommandSession-hr = 0x%x--OK--SessonWaite--SessionID=%d", hr,
                                 static_cast<int>(requestId));
        }
        m_sessionState = 0;
    }
    ReleaseDeviceService();
    if (g_MbimChannelServiceBuild)
        m_pLog->WriteLog(2, "CloseCommandSession-done");
}

int CMbimDeviceEx::ExecuteCmd(const char* data, int length, std::string* reply, IGlobalTools::IAtParser* parser,
                              const wchar_t* serviceId, ULONG commandId)
{
    int result = E_FAIL;
    UniqueSafeArray array;
    // ReleaseHeldOemLock does nothing when a failing Open has already given the lock back.
    if (m_pSink == nullptr) {
        // The channel did not open: nothing to send through.
        ReleaseHeldOemLock();
        return E_FAIL;
    }
    m_pSink->ResetEvents();

    int hr = OpenCommandSession(serviceId);
    if (hr != 0) {
        m_pLog->WriteLog(0, "[Fail]OpenSession Fail hr = 0x%x", hr);
        result = hr;
    } else {
        m_pLog->WriteLog(2, "[Success] OpenSession success hr = 0x%x", hr);
        array = BytesToSafeArray(data, length);
        if (!array)
            m_pLog->WriteLog(0, "[?]CharBufferToSafeArray(): NULL == psa ");

        ULONG requestId = 0;
        // The completion may come on a COM thread before SetCommand returns its ID, so the sink
        // must expect it first.
        m_pSink->ExpectRequest();
        HRESULT setResult = m_pDeviceService->SetCommand(commandId, array.get(), &requestId);
        DWORD error = GetLastError();
        // This is the same test as FAILED: S_FALSE also goes on to wait for the reply.
        if (setResult < 0) {
            // Withdraws the expectation, so a stray completion is not kept for a request that was
            // never sent.
            m_pSink->ResetRequestId();
            if (g_MbimChannelServiceBuild)
                m_pLog->WriteLog(0, "[Fail]SendData(): SetCommand hr = 0x%x, dwErrorCode=%d", setResult,
                                 static_cast<int>(error));
            else
                m_pLog->WriteLog(0, "[Fail]SendData(): SetCommand hr = 0x%x", setResult);
            result = setResult;
        } else {
            m_pSink->SetRequestId(requestId);
            m_pLog->WriteLog(2, "[success]SetCommand success. Request Id is %d", static_cast<int>(requestId));
            result = setResult;

            std::string response;
            if (m_pSink->TakeResponse(&response) != WAIT_OBJECT_0) {
                m_pLog->WriteLog(0, "[Fail] Wait SetCommand Fail \r\n");
            } else {
                // Only a reply that was taken makes the result 0.
                result = 0;
                if (reply != nullptr) {
                    if (parser != nullptr) {
                        std::string unwrapped;
                        // CNembParser's UnwrapPayload, for example, strips a 4-byte length prefix
                        // when it fits the reply.
                        parser->UnwrapPayload(reinterpret_cast<const unsigned char*>(response.data()),
                                              static_cast<int>(response.size()), &unwrapped);
                        *reply = unwrapped;
                    } else {
                        *reply = response;
                    }
                }
                m_pLog->WriteLog(2, "[success]Get Command Response success \r\n");
            }
        }
    }

    // Every path after the sink check closes the session and gives back the OEM lock, so the lock
    // covers one command only.
    array.reset();
    CloseCommandSession();
    ReleaseHeldOemLock();
    return result;
}

int CMbimDeviceEx::SendData(const char* data, int length, ULONG commandId)
{
    // SendData opens no session itself; OpenCommandSession must have left state 1 or 2 and a
    // device service.
    if (m_sessionState == 0 || !m_pDeviceService || m_pSink == nullptr) {
        m_pLog->WriteLog(0, "[Fail]Session is not open!");
        return E_FAIL;
    }
    UniqueSafeArray array = BytesToSafeArray(data, length);
    ULONG requestId = 0;
    // This follows the same order as ExecuteCmd, and the reply is collected later through Recvmsg.
    m_pSink->ExpectRequest();
    HRESULT hr = m_pDeviceService->SetCommand(commandId, array.get(), &requestId);
    array.reset();
    if (FAILED(hr)) {
        m_pSink->ResetRequestId();
        m_pLog->WriteLog(0, "[?]SendData(): SetCommand hr = 0x%x", hr);
        return hr;
    }
    m_pSink->SetRequestId(requestId);
    return hr;
}

int CMbimDeviceEx::Recvmsg(std::string* out)
{
    if (m_sessionState == 0 || m_pSink == nullptr) {
        m_pLog->WriteLog(0, "[Fail]Recvmsg Session is not open!");
        return E_FAIL;
    }
    // The sink fills out; any wait result other than WAIT_OBJECT_0 becomes E_FAIL.
    return m_pSink->TakeResponse(out) == WAIT_OBJECT_0 ? 0 : E_FAIL;
}

int CMbimDeviceEx::OpenDataSession(const wchar_t* serviceId)
{
    // The data session uses these texts in both builds.
    const SessionTexts& texts = kSendDataTexts;
    if (m_pSink == nullptr || !AcquireDeviceService(serviceId, false))
        return E_FAIL;

    BOOL open = FALSE;
    if (FAILED(m_pDeviceService->get_IsDataSessionOpen(&open)))
        open = FALSE;
    // Unlike the command session, a session found open is also marked 1, so CloseDataSession will
    // close it.
    if (open) {
        m_pLog->WriteLog(0, texts.foundOpen);
        m_dataSession = 1;
        return 0;
    }

    m_pLog->WriteLog(0, texts.notOpen);
    ULONG requestId = 0;
    if (m_pDeviceService->OpenDataSession(&requestId) != 0) {
        m_pLog->WriteLog(0, texts.requestFailed);
        return E_FAIL;
    }
    if (m_pSink->WaitDataSession() != WAIT_OBJECT_0) {
        m_pLog->WriteLog(0, texts.waitFailed);
        return E_FAIL;
    }
    m_pLog->WriteLog(0, texts.opened);
    m_dataSession = 1;
    return 0;
}

int CMbimDeviceEx::RecvData(std::string* out)
{
    if (m_dataSession == 0 || m_pSink == nullptr) {
        m_pLog->WriteLog(0, "[Fail]Recvmsg Session is not open!");
        return E_FAIL;
    }
    // Uses the same TakeResponse path as Recvmsg.
    return m_pSink->TakeResponse(out) == WAIT_OBJECT_0 ? 0 : E_FAIL;
}

void CMbimDeviceEx::CloseDataSession()
{
    // The state is cleared and the device service released even when the close request fails.
    if (m_dataSession != 0 && m_pDeviceService) {
        ULONG requestId = 0;
        HRESULT hr = m_pDeviceService->CloseDataSession(&requestId);
        if (hr != 0)
            m_pLog->WriteLog(0, "[?]SendData(): CloseCommandSession hr = 0x%x", hr);
        else if (m_pSink != nullptr)
            m_pSink->WaitDataSession();
    }
    m_dataSession = 0;
    ReleaseDeviceService();
}

void CMbimDeviceEx::UnadviseEvents(CDefaultServiceEvent* sink)
{
    CritSecLock lock(&m_lock);
    for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
        // Only the first matching record is handled; returning right after erase also keeps the
        // loop off an invalidated iterator.
        if (it->sink.get() != sink)
            continue;
        it->connectionPoint->Unadvise(it->cookie);
        // Clearing the current sink makes later commands fail with E_FAIL.
        if (sink == m_pSink)
            m_pSink = nullptr;
        it->sink.reset();
        it->connectionPoint.reset();
        m_sinks.erase(it);
        return;
    }
}

void CMbimDeviceEx::CloseMbimChannel()
{
    {
        // All sinks are unadvised and released before the managers they were advised on.
        CritSecLock lock(&m_lock);
        for (SinkRecord& record : m_sinks) {
            record.connectionPoint->Unadvise(record.cookie);
            record.sink.reset();
            record.connectionPoint.reset();
        }
        m_sinks.clear();
        m_pSink = nullptr;
    }
    m_pDevicesManager.reset();
    m_pInterfaceManager.reset();
    // All COM pointers are released before CoUninitialize ends this thread's COM use.
    ReleaseDeviceService();
    // An opened channel closed without a command still gives its lock back.
    ReleaseHeldOemLock();
    if (m_comInitialized) {
        m_comInitialized = false;
        CoUninitialize();
    }
    // The object deletes itself, so the caller must not use the pointer afterwards; the destructor
    // then closes the OEM mutex and releases the logger.
    delete this;
}
