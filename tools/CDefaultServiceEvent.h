// Event sink of the MBIM device-service channel: receives the Mobile Broadband device-service
// callbacks on COM threads of the multithreaded apartment and hands the set-command reply to the
// channel's thread through events.
#pragma once

#include <string>
#include <vector>

#include "tools/IGlobalTools.h"
#include "tools/UniqueHandle.h"
#include "mbnapi/hs_mbnapi.h"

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

    // Used by the channel on its own thread. A set-command request goes: ExpectRequest just before
    // SetCommand, SetRequestId with the ID it gave (ResetRequestId when it failed), TakeResponse.
    // Only the first completion of the posted request is taken; the callback never waits for the
    // channel's thread: a completion that comes before the ID is posted is kept for it, any other
    // (a request already answered, another request, or none awaited) is dropped at once.
    void ExpectRequest();
    void SetRequestId(ULONG id);
    void ResetRequestId();
    void ResetEvents();
    DWORD WaitCommandSession();
    DWORD WaitDataSession();
    DWORD TakeResponse(std::string* out);

    // Length-prefixed VT_UI1 array to text: a 32-bit little-endian length L in the first four
    // elements, then the L bytes that follow, as far as the array holds them.
    static void SafeArrayToString(std::string* out, SAFEARRAY* array);

private:
    // Open and close completions of a command session: log them (service build) and set the
    // command-session event, whatever the status.
    void CommandSessionComplete(const char* callback, HRESULT status, ULONG requestID);
    // A set-command completion as it came in: its bytes are copied so that it can be kept until
    // its request ID is posted.
    struct Completion {
        ULONG requestId;
        HRESULT status;
        bool dataRead;      // the array's data could be reached
        std::string data;
    };
    static Completion ReadCompletion(ULONG requestId, HRESULT status, SAFEARRAY* array);
    // Appends the completion's bytes to the reply buffer (logging the new length); the caller
    // holds m_lock.
    void AppendReplyLocked(const Completion& completion);
    // The posted request's completion: reply buffer, response event, remembered as answered.
    void AnswerLocked(const Completion& completion);
    bool AnsweredLocked(ULONG requestId) const;
    // Drops the kept early completions, each with the line of a completion that found no request.
    void DropEarlyLocked();

    LONG m_refCount = 1;
    std::string m_reply;
    UniqueKernelHandle m_commandSessionEvent; // auto-reset
    UniqueKernelHandle m_responseEvent;       // auto-reset
    UniqueKernelHandle m_dataSessionEvent;    // auto-reset
    UniqueToolObject<IGlobalTools::ILog> m_pLog;
    ULONG m_requestId = 0;
    bool m_requestPosted = false;   // m_requestId is the request awaited
    bool m_requestExpected = false; // a request is being sent, its ID not yet posted
    std::vector<Completion> m_early;        // came before their ID was posted
    std::vector<ULONG> m_answeredIds;       // the latest requests answered, oldest first
    // Guards the reply buffer, the request state and the kept completions between the callbacks
    // and the channel's thread.
    CRITICAL_SECTION m_lock;
};
