#include "CMbnRegEvent.h"

#include <string>

#include "CStateWork.h"
#include "IGlobalTools.h"

namespace {

void RequestWorkRestart()
{
    CStateWork::GetInstance()->SetRestartEvent();
}

volatile MbnRegEventHooks::RestartFn g_restartRequest = RequestWorkRestart;

// A provider ID as 8-bit text in the system's ANSI code page.
std::string ToAnsi(BSTR text)
{
    if (text == nullptr)
        return std::string();
    int length = static_cast<int>(SysStringLen(text));
    if (length == 0)
        return std::string();
    int size = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, length, &out[0], size, nullptr, nullptr);
    return out;
}

} // namespace

namespace MbnRegEventHooks {

RestartFn SetRestartRequest(RestartFn request)
{
    RestartFn previous = g_restartRequest;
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
    if (count == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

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
    BSTR providerId = nullptr;
    HRESULT hr = newInterface->GetProviderID(&providerId);
    if (FAILED(hr)) {
        GetLogInstance()->WriteLog(0, "[Error][CMbnRegEvent::OnRegisterStateChange] GetProviderID Fail.Error Result hr=0x%x",
                                   static_cast<unsigned>(hr));
        return S_OK;
    }
    std::string strMccInfo = ToAnsi(providerId);
    SysFreeString(providerId);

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
    IGlobalTools::ILogEx* log = GetLogInstance();
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        log->WriteLog(0, "[Error][CMbnRegEvent::GetMccInfo] CoInitializeEx Fail. Error Code %d",
                      static_cast<int>(GetLastError()));
        return 1;
    }
    IMbnInterfaceManager* manager = nullptr;
    hr = CoCreateInstance(CLSID_MbnInterfaceManager, nullptr, CLSCTX_ALL, IID_IMbnInterfaceManager,
                          reinterpret_cast<void**>(&manager));
    if (FAILED(hr) || manager == nullptr) {
        log->WriteLog(0, "[Error][CMbnRegEvent::GetMccInfo] CoCreateInstance Fail. Error Code %d",
                      static_cast<int>(GetLastError()));
        return 1;
    }
    SAFEARRAY* interfaces = nullptr;
    hr = manager->GetInterfaces(&interfaces);
    if (FAILED(hr) || interfaces == nullptr) {
        log->WriteLog(0, "[error][CMbnRegEvent::GetMccInfo] Get All Interface Fail.Return value hr=0x%x",
                      static_cast<unsigned>(hr));
        manager->Release();
        return 1;
    }
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(interfaces, 1, &lower);
    SafeArrayGetUBound(interfaces, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        IUnknown* element = nullptr;
        hr = SafeArrayGetElement(interfaces, &i, &element);
        if (FAILED(hr)) {
            log->WriteLog(0, "[Error][CMbnRegEvent::GetMccInfo] SafeArrayGetElement Fail. Error Result hr=0x%x",
                          static_cast<unsigned>(hr));
            break;
        }
        IMbnRegistration* mRegInterface = nullptr;
        hr = element != nullptr ? element->QueryInterface(IID_IMbnRegistration, reinterpret_cast<void**>(&mRegInterface))
                                : E_POINTER;
        if (element != nullptr)
            element->Release();
        if (FAILED(hr)) {
            log->WriteLog(0, "[Error][CMbnRegEvent::GetMccInfo]QueryInterface 5-1-2");
            break;
        }
        if (mRegInterface == nullptr) {
            log->WriteLog(0, "[Error][CMbnRegEvent::GetMccInfo]NULL == mRegInterface");
            break;
        }
        BSTR providerId = nullptr;
        hr = mRegInterface->GetProviderID(&providerId);
        mRegInterface->Release();
        if (FAILED(hr)) {
            log->WriteLog(0, "[Error][CMbnRegEvent::GetMccInfo] GetProviderID Fail.Error Result hr=0x%x",
                          static_cast<unsigned>(hr));
            break;
        }
        std::string strMccInfo = ToAnsi(providerId);
        SysFreeString(providerId);
        log->WriteLog(2, "[info][CMbnRegEvent::GetMccInfo]GetMccInfo strmccInfo=%s", strMccInfo.c_str());
    }
    SafeArrayDestroy(interfaces);
    manager->Release();
    return 1;
}
