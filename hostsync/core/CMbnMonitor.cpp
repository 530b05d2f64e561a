#include "CMbnMonitor.h"

#include <new>

#include "CMbnRegEvent.h"
#include "IGlobalTools.h"

CMbnMonitor* CMbnMonitor::s_pInstance = nullptr;

CMbnMonitor* CMbnMonitor::GetInstance()
{
    if (s_pInstance == nullptr)
        s_pInstance = new CMbnMonitor();
    return s_pInstance;
}

int CMbnMonitor::AttachStateMbnRegEvent()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        log->WriteLog(0, "[Fail][CMbnMonitor::AttachStateMbnRegEvent] CoInitializeEx Fail. Hr result 0x%x",
                      static_cast<unsigned>(hr));
        return 0;
    }

    hr = CoCreateInstance(CLSID_MbnInterfaceManager, nullptr, CLSCTX_ALL, IID_IMbnInterfaceManager,
                          reinterpret_cast<void**>(&mbnInterfaceRegManager));
    if (FAILED(hr)) {
        mbnInterfaceRegManager = nullptr;
        log->WriteLog(0, "[Fail][CMbnMonitor::AttachStateMbnRegEvent] CoCreateInstance CLSID_MbnInterfaceManager Fail. "
                         "Hr result 0x%x",
                      static_cast<unsigned>(hr));
        return 0;
    }

    m_p_RegEvent = new (std::nothrow) CMbnRegEvent();
    if (m_p_RegEvent == nullptr) {
        log->WriteLog(0, "[Fail][CMbnMonitor::AttachStateMbnRegEvent] NULL == m_p_RegEvent");
        return 0;
    }
    if (mbnInterfaceRegManager == nullptr) {
        log->WriteLog(0, "[Fail][CMbnMonitor::AttachStateMbnRegEvent] NULL == mbnInterfaceRegManager");
        return 0;
    }

    hr = mbnInterfaceRegManager->QueryInterface(IID_IConnectionPointContainer,
                                                reinterpret_cast<void**>(&m_connRegPointContainer));
    if (FAILED(hr)) {
        m_connRegPointContainer = nullptr;
        log->WriteLog(0, "[Fail][CMbnMonitor::AttachStateMbnRegEvent] QueryInterface IConnectionPointContainer Fail. "
                         "Hr result 0x%x",
                      static_cast<unsigned>(hr));
        return 0;
    }
    if (m_connRegPointContainer == nullptr) {
        log->WriteLog(0, "[Fail][CMbnMonitor::AttachStateMbnRegEvent] NULL == m_connRegPointContainer");
        return 0;
    }

    hr = m_connRegPointContainer->FindConnectionPoint(IID_IMbnRegistrationEvents, &m_connRegPoint);
    if (FAILED(hr)) {
        m_connRegPoint = nullptr;
        log->WriteLog(0, "[Fail][CMbnMonitor::AttachStateMbnRegEvent] IConnectionPointContainer FindConnectionPoint "
                         "Fail. Hr result 0x%x",
                      static_cast<unsigned>(hr));
        return 0;
    }
    if (m_connRegPoint == nullptr) {
        log->WriteLog(0, "[Fail][CMbnMonitor::AttachStateMbnRegEvent] NULL == m_connRegPoint");
        return 0;
    }

    DWORD cookie = 0;
    hr = m_connRegPoint->Advise(static_cast<IUnknown*>(m_p_RegEvent), &cookie);
    if (FAILED(hr)) {
        log->WriteLog(0, "[Fail][CMbnMonitor::AttachStateMbnRegEvent] IConnectionPoint Advise Fail. Hr result 0x%x",
                      static_cast<unsigned>(hr));
        return 0;
    }
    m_dwAdviseCookie = cookie;
    m_bAdvised = true;
    return 1;
}

void CMbnMonitor::DetachStateMbnRegEvent()
{
    if (m_connRegPoint != nullptr) {
        if (m_bAdvised)
            m_connRegPoint->Unadvise(m_dwAdviseCookie);
        m_bAdvised = false;
        m_dwAdviseCookie = 0;
        m_connRegPoint->Release();
        m_connRegPoint = nullptr;
    }
    if (m_p_RegEvent != nullptr) {
        m_p_RegEvent->Release();
        m_p_RegEvent = nullptr;
    }
    if (m_connRegPointContainer != nullptr) {
        m_connRegPointContainer->Release();
        m_connRegPointContainer = nullptr;
    }
    if (mbnInterfaceRegManager != nullptr) {
        mbnInterfaceRegManager->Release();
        mbnInterfaceRegManager = nullptr;
    }
}
