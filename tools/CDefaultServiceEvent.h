// Event sink of the MBIM device-service channel: receives the Mobile Broadband device-service
// callbacks on COM threads of the multithreaded apartment and hands the set-command reply to the
// channel's thread through events.
#pragma once

#include <string>

#include "IGlobalTools.h"
#include "hs_mbnapi.h"

class CDefaultServiceEvent : public IMbnDeviceServicesEvents {
public:
    CDefaultServiceEvent();

    CDefaultServiceEvent(const CDefaultServiceEvent&) = delete;
    CDefaultServiceEvent& operator=(const CDefaultServiceEvent&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IMbnDeviceServicesEvents
    HRESULT STDMETHODCALLTYPE OnQuerySupportedCommandsComplete(IMbnDeviceService* deviceService,
                                                               SAFEARRAY* commandIDList,
                                                               HRESULT status, ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnOpenCommandSessionComplete(IMbnDeviceService* deviceService,
                                                           HRESULT status, ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnCloseCommandSessionComplete(IMbnDeviceService* deviceService,
                                                            HRESULT status, ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnSetCommandComplete(IMbnDeviceService* deviceService, ULONG responseID,
                                                   SAFEARRAY* deviceServiceData, HRESULT status,
                                                   ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnQueryCommandComplete(IMbnDeviceService* deviceService, ULONG responseID,
                                                     SAFEARRAY* deviceServiceData, HRESULT status,
                                                     ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnEventNotification(IMbnDeviceService* deviceService, ULONG eventID,
                                                  SAFEARRAY* deviceServiceData) override;
    HRESULT STDMETHODCALLTYPE OnOpenDataSessionComplete(IMbnDeviceService* deviceService,
                                                        HRESULT status, ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnCloseDataSessionComplete(IMbnDeviceService* deviceService,
                                                         HRESULT status, ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnWriteDataComplete(IMbnDeviceService* deviceService,
                                                  HRESULT status, ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnReadData(IMbnDeviceService* deviceService,
                                         SAFEARRAY* deviceServiceData) override;
    HRESULT STDMETHODCALLTYPE OnInterfaceStateChange(BSTR interfaceID,
                                                     MBN_DEVICE_SERVICES_INTERFACE_STATE stateChange) override;

    virtual ~CDefaultServiceEvent();

    // Used by the channel on its own thread.
    void SetRequestId(ULONG id);
    void ResetRequestId();
    void ResetEvents();
    DWORD WaitCommandSession();
    DWORD WaitDataSession();
    DWORD TakeResponse(std::string* out);
    bool WaitRequestId();

    // Length-prefixed VT_UI1 array to text: a 32-bit little-endian length L in the first four
    // elements, then the L bytes that follow, as far as the array holds them.
    static void SafeArrayToString(std::string* out, SAFEARRAY* array);

private:
    // Open and close completions of a command session: log them (service build) and set the
    // command-session event, whatever the status.
    void CommandSessionComplete(const char* callback, HRESULT status, ULONG requestID);
    // Appends the array's bytes to the reply buffer; the caller holds m_lock.
    void AppendReplyLocked(SAFEARRAY* array);

    LONG m_refCount = 1;
    std::string m_reply;
    HANDLE m_commandSessionEvent = nullptr; // auto-reset
    HANDLE m_responseEvent = nullptr;       // auto-reset
    HANDLE m_dataSessionEvent = nullptr;    // auto-reset
    HANDLE m_requestPostedEvent = nullptr;  // manual-reset
    IGlobalTools::ILog* m_pLog = nullptr;
    ULONG m_requestId = 0;
    // Guards the reply buffer and the request ID between the callbacks and the channel's thread.
    CRITICAL_SECTION m_lock;
};
