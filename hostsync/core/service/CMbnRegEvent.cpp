/*
 * Implements the registration-event sink as a self-counted COM object, plus a one-shot listing of
 * provider IDs. Of the four events, only a registration-state change acts: it reads the provider
 * ID and converts it to ANSI text. When that text is not empty, it calls the restart hook
 * g_restartRequest, which by default sets the work thread's restart event through CStateWork.
 * SetRestartRequest swaps that hook. GetMccInfo hands a logging sink to WalkMbnProviderIds and
 * only writes lines.
 */
#include "hostsync/core/service/CMbnRegEvent.h"

#include <string>

#include "hostsync/core/service/CStateWork.h"
#include "tools/IGlobalTools.h"
#include "hostsync/core/service/MbnProviderWalk.h"
#include "tools/UniqueHandle.h"

namespace {

void RequestWorkRestart()
{
    CStateWork::GetInstance()->SetRestartEvent();
}

// Starts as the service's own request; it is read at each state change, so a swap takes effect at
// the next event.
volatile MbnRegEventHooks::RestartFn g_restartRequest = RequestWorkRestart;

// A provider ID as 8-bit text in the system's ANSI code page.
std::string ToAnsi(BSTR text)
{
    if (text == nullptr)
        return std::string();
    int length = static_cast<int>(SysStringLen(text));
    if (length == 0)
        return std::string();
    // This first call only measures. With the length given explicitly, no terminator is counted:
    // for the five characters of "12345", size is 5, and the string below holds exactly those
    // bytes.
    int size = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, length, &out[0], size, nullptr, nullptr);
    return out;
}

// The listing's lines for the provider-ID walk; every failure ends the listing.
class RegEventMccSink final : public MbnProviderSink {
public:
    explicit RegEventMccSink(IGlobalTools::ILogEx* log) : m_log(log) {}

    void OnFailure(Step step, HRESULT hr) override
    {
        switch (step) {
        case CoInitialize:
            m_log->WriteLog(0, "[Error][CMbnRegEvent::GetMccInfo] CoInitializeEx Fail. Error Code %d",
                            static_cast<int>(GetLastError()));
            break;
        case CreateManager:
            m_log->WriteLog(0, "[Error][CMbnRegEvent::GetMccInfo] CoCreateInstance Fail. Error Code %d",
                            static_cast<int>(GetLastError()));
            break;
        case GetInterfaces:
        case NoInterfaceList:
            m_log->WriteLog(0, "[error][CMbnRegEvent::GetMccInfo] Get All Interface Fail.Return value hr=0x%x",
                            static_cast<unsigned>(hr));
            break;
        case GetElement:
            m_log->WriteLog(0, "[Error][CMbnRegEvent::GetMccInfo] SafeArrayGetElement Fail. Error Result hr=0x%x",
                            static_cast<unsigned>(hr));
            break;
        case QueryRegistration:
            m_log->WriteLog(0, "[Error][CMbnRegEvent::GetMccInfo]QueryInterface 5-1-2");
            break;
        case NullRegistration:
            m_log->WriteLog(0, "[Error][CMbnRegEvent::GetMccInfo]NULL == mRegInterface");
            break;
        }
    }

    bool OnProviderId(HRESULT hr, UniqueBstr providerId) override
    {
        if (FAILED(hr)) {
            m_log->WriteLog(0, "[Error][CMbnRegEvent::GetMccInfo] GetProviderID Fail.Error Result hr=0x%x",
                            static_cast<unsigned>(hr));
            return false;
        }
        std::string strMccInfo = ToAnsi(providerId.get());
        // The ID is owned here by value; it is freed before logging, once the text copy exists.
        providerId.reset();
        m_log->WriteLog(2, "[info][CMbnRegEvent::GetMccInfo]GetMccInfo strmccInfo=%s", strMccInfo.c_str());
        return true;
    }

private:
    IGlobalTools::ILogEx* m_log;
};

} // namespace

namespace MbnRegEventHooks {

RestartFn SetRestartRequest(RestartFn request)
{
    RestartFn previous = g_restartRequest;
    // Null puts RequestWorkRestart back, so the hook is never null; a test keeps the returned
    // pointer to restore it later.
    g_restartRequest = request != nullptr ? request : RequestWorkRestart;
    return previous;
}

} // namespace MbnRegEventHooks

CMbnRegEvent::CMbnRegEvent() : m_refCount(1)
{
}

HRESULT STDMETHODCALLTYPE CMbnRegEvent::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    // The same interface pointer answers both IIDs, with an AddRef as COM requires of a successful
    // QueryInterface.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMbnRegistrationEvents)) {
        AddRef();
        *ppv = static_cast<IMbnRegistrationEvents*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CMbnRegEvent::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_refCount));
}

ULONG STDMETHODCALLTYPE CMbnRegEvent::Release()
{
    LONG count = InterlockedDecrement(&m_refCount);
    // The destructor is private, so this is the only place a sink ends: when the last of the
    // creator's and the connection point's references is released.
    if (count == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

// Ignored events return S_OK, as the handled one does whatever happens in it.
HRESULT STDMETHODCALLTYPE CMbnRegEvent::OnRegisterModeAvailable(IMbnRegistration*)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMbnRegEvent::OnRegisterStateChange(IMbnRegistration* newInterface)
{
    if (newInterface == nullptr) {
        GetLogInstance()->WriteLog(0, "[Error][CMbnRegEvent::OnRegisterStateChange] newInterface == NULL \r\n");
        return S_OK;
    }
    UniqueBstr providerId;
    HRESULT hr = newInterface->GetProviderID(providerId.put());
    if (FAILED(hr)) {
        GetLogInstance()->WriteLog(0, "[Error][CMbnRegEvent::OnRegisterStateChange] GetProviderID Fail.Error Result hr=0x%x",
                                   static_cast<unsigned>(hr));
        return S_OK;
    }
    std::string strMccInfo = ToAnsi(providerId.get());
    providerId.reset();

    // Only a non-empty provider ID requests a restart; an empty one is written to the info log
    // instead.
    if (!strMccInfo.empty())
        g_restartRequest();
    else
        GetLogInstance()->WriteLog(2, "[info][CMbnRegEvent::OnRegisterStateChange]GetMccInfo strmccInfo=%s",
                                   strMccInfo.c_str());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMbnRegEvent::OnPacketServiceStateChange(IMbnRegistration*)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMbnRegEvent::OnSetRegisterModeComplete(IMbnRegistration*, ULONG, HRESULT)
{
    return S_OK;
}

int CMbnRegEvent::GetMccInfo()
{
    RegEventMccSink sink(GetLogInstance());
    WalkMbnProviderIds(sink);
    // The result does not depend on the walk: failures appear only in the log.
    return 1;
}
