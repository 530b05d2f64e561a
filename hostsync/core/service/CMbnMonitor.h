// Connects the registration-event sink to the Mobile Broadband interface manager at the service's
// start and disconnects it at the stop.
#pragma once

#include "hostsync/core/service/CMbnRegEvent.h"
#include "tools/UniqueHandle.h"
#include "mbnapi/hs_mbnapi.h"

class CMbnMonitor {
public:
    // The process-wide monitor, made on the first call and never freed.
    static CMbnMonitor* GetInstance();

    // 1 when the sink is advised; 0 after a logged failure (what was obtained stays for the detach).
    int AttachStateMbnRegEvent();
    // Undoes the attach as far as it got; every member is null afterwards.
    void DetachStateMbnRegEvent();

private:
    CMbnMonitor() = default;

    UniqueComPtr<IConnectionPointContainer> m_connRegPointContainer;
    UniqueComPtr<IMbnInterfaceManager> mbnInterfaceRegManager;
    UniqueComPtr<IConnectionPoint> m_connRegPoint;
    DWORD m_dwAdviseCookie = 0;
    bool m_bAdvised = false;        // the cookie is valid
    UniqueComPtr<CMbnRegEvent> m_p_RegEvent;   // the monitor's reference to the sink

    static CMbnMonitor* s_pInstance;
};
