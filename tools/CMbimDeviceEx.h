// The AT-command channel over the modem's MBIM device service, reached through the Mobile
// Broadband device-service API. One object serves one command: GetToolObject makes it,
// OpenMbimChannel, ExecuteCmd, and CloseMbimChannel, which deletes it.
#pragma once

#include <string>
#include <vector>

#include "tools/CDefaultServiceEvent.h"
#include "tools/IGlobalTools.h"
#include "tools/UniqueHandle.h"
#include "mbnapi/hs_mbnapi.h"

class CMbimDeviceEx : public IGlobalTools::IMbimChannel {
public:
    CMbimDeviceEx();
    ~CMbimDeviceEx() override;

    CMbimDeviceEx(const CMbimDeviceEx&) = delete;
    CMbimDeviceEx& operator=(const CMbimDeviceEx&) = delete;

    int OpenMbimChannel() override;
    int ExecuteCmd(const char* data, int length, std::string* reply, IGlobalTools::IAtParser* parser,
                   const wchar_t* serviceId, ULONG commandId) override;
    int OpenCommandSession(const wchar_t* serviceId) override;
    int SendData(const char* data, int length, ULONG commandId) override;
    int Recvmsg(std::string* out) override;
    void CloseCommandSession() override;
    int OpenDataSession(const wchar_t* serviceId) override;
    int RecvData(std::string* out) override;
    void CloseDataSession() override;
    void CloseMbimChannel() override;

    // Unadvises and drops the first sink record of `sink`.
    void UnadviseEvents(CDefaultServiceEvent* sink);

private:
    struct SinkRecord {
        UniqueComPtr<CDefaultServiceEvent> sink;
        UniqueComPtr<IConnectionPoint> connectionPoint;
        DWORD cookie;
    };

    int Open();
    UniqueComPtr<IMbnInterface> GetFirstInterface();
    // Steps shared by the command and the data session: interface, context and device service.
    // Returns false (after logging) when one of them cannot be had.
    bool AcquireDeviceService(const wchar_t* serviceId, bool commandTexts);
    void ReleaseDeviceService();
    void ReleaseHeldOemLock();

    CRITICAL_SECTION m_lock;
    std::vector<SinkRecord> m_sinks;
    UniqueComPtr<IMbnDeviceServicesManager> m_pDevicesManager;
    UniqueComPtr<IMbnInterfaceManager> m_pInterfaceManager;
    CDefaultServiceEvent* m_pSink = nullptr; // the sink of the first record, which owns it
    UniqueComPtr<IMbnInterface> m_pInterface;
    UniqueComPtr<IMbnDeviceServicesContext> m_pContext;
    UniqueComPtr<IMbnDeviceService> m_pDeviceService;
    int m_sessionState = 0; // 0 none, 1 opened here, 2 found open
    int m_dataSession = 0;
    UniqueToolObject<IGlobalTools::ILog> m_pLog;
    bool m_comInitialized = false; // CoInitializeEx gave S_OK or S_FALSE
    bool m_oemLockHeld = false;    // this object owns the OEM lock once
};
