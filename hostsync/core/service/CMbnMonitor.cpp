/*
 * Subscribes one CMbnRegEvent sink to the Mobile Broadband registration events and later undoes
 * it. The attach works through a fixed chain: COM for this thread, the interface manager, its
 * connection-point container, the registration-events connection point, and finally an Advise of
 * the sink, whose cookie is kept. Each failed link logs and returns 0 at once, leaving what was
 * obtained in the members. The detach releases whatever is there, so it may follow an attach that
 * stopped at any link, or none.
 */
#include "hostsync/core/service/CMbnMonitor.h"

#include <new>

#include "tools/IGlobalTools.h"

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
    // A thread already in the multithreaded apartment gets S_FALSE, which passes this check; a
    // thread initialized as single-threaded gets RPC_E_CHANGED_MODE, and the attach ends with 0.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        log->WriteLog(0, "[Fail][CMbnMonitor::AttachStateMbnRegEvent] CoInitializeEx Fail. Hr result 0x%x",
                      static_cast<unsigned>(hr));
        return 0;
    }

    hr = CoCreateInstance(CLSID_MbnInterfaceManager, nullptr, CLSCTX_ALL, IID_IMbnInterfaceManager,
                          reinterpret_cast<void**>(mbnInterfaceRegManager.put()));
    if (FAILED(hr)) {
        // A failed call gives no reference: nothing to release.
        mbnInterfaceRegManager.release();
        log->WriteLog(0, "[Fail][CMbnMonitor::AttachStateMbnRegEvent] CoCreateInstance CLSID_MbnInterfaceManager Fail. "
                         "Hr result 0x%x",
                      static_cast<unsigned>(hr));
        return 0;
    }

    // The new sink starts with one reference, which m_p_RegEvent keeps; nothrow turns an
    // allocation failure into the null check below.
    m_p_RegEvent.reset(new (std::nothrow) CMbnRegEvent());
    if (!m_p_RegEvent) {
        log->WriteLog(0, "[Fail][CMbnMonitor::AttachStateMbnRegEvent] NULL == m_p_RegEvent");
        return 0;
    }
    if (!mbnInterfaceRegManager) {
        log->WriteLog(0, "[Fail][CMbnMonitor::AttachStateMbnRegEvent] NULL == mbnInterfaceRegManager");
        return 0;
    }

    hr = mbnInterfaceRegManager->QueryInterface(IID_IConnectionPointContainer,
                                                reinterpret_cast<void**>(m_connRegPointContainer.put()));
    if (FAILED(hr)) {
        m_connRegPointContainer.release();
        log->WriteLog(0, "[Fail][CMbnMonitor::AttachStateMbnRegEvent] QueryInterface IConnectionPointContainer Fail. "
                         "Hr result 0x%x",
                      static_cast<unsigned>(hr));
        return 0;
    }
    if (!m_connRegPointContainer) {
        log->WriteLog(0, "[Fail][CMbnMonitor::AttachStateMbnRegEvent] NULL == m_connRegPointContainer");
        return 0;
    }

    hr = m_connRegPointContainer->FindConnectionPoint(IID_IMbnRegistrationEvents, m_connRegPoint.put());
    if (FAILED(hr)) {
        m_connRegPoint.release();
        log->WriteLog(0, "[Fail][CMbnMonitor::AttachStateMbnRegEvent] IConnectionPointContainer FindConnectionPoint "
                         "Fail. Hr result 0x%x",
                      static_cast<unsigned>(hr));
        return 0;
    }
    if (!m_connRegPoint) {
        log->WriteLog(0, "[Fail][CMbnMonitor::AttachStateMbnRegEvent] NULL == m_connRegPoint");
        return 0;
    }

    // A local cookie, so a failed Advise leaves m_dwAdviseCookie and m_bAdvised as they were.
    DWORD cookie = 0;
    // On success the connection point holds its own reference to the sink, besides the monitor's.
    hr = m_connRegPoint->Advise(static_cast<IUnknown*>(m_p_RegEvent.get()), &cookie);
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
    // In this order: the connection point (after the unadvise, it drops its own reference to the
    // sink), the monitor's reference to the sink, the container, the manager.
    if (m_connRegPoint) {
        // Unadvise is called only with a cookie from a successful Advise; after a failed attach
        // the flag is false and the point is just released.
        if (m_bAdvised)
            m_connRegPoint->Unadvise(m_dwAdviseCookie);
        m_bAdvised = false;
        m_dwAdviseCookie = 0;
        m_connRegPoint.reset();
    }
    m_p_RegEvent.reset();
    m_connRegPointContainer.reset();
    mbnInterfaceRegManager.reset();
}
