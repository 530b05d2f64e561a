/*
 * Implements the simulated COM objects: an interface manager that hands out modem interfaces and a
 * registration-events connection point, and a device-services manager whose contexts yield device
 * services that answer commands and session requests with completions. Nearly every method first
 * loads the server settings, so a configured HRESULT or value can make a call fail or answer
 * differently from one call to the next. Each device-services manager owns one sink list that its
 * connection points, contexts and services share, so a service's completions reach the sinks
 * advised on the manager that produced it. Completions are queued to the delivery thread with
 * DeliverAt, and each holds a reference on its service until it has run. Registration changes are
 * raised by a watcher thread that the first registration Advise starts.
 */
#include "sim/mbnserver/SimObjects.h"
#include "sim/modem/Watchers.h"

#include <atomic>
#include <cstdio>

namespace hssim {

namespace {

// Reference counting shared by every object; each live object holds the module.
class RefCount {
public:
    // Every object holds the module from construction to destruction, so DllCanUnloadNow reports
    // S_FALSE while any object lives.
    RefCount() { ModuleAddRef(); }
    virtual ~RefCount() { ModuleRelease(); }
    ULONG Add() { return static_cast<ULONG>(InterlockedIncrement(&m_ref)); }
    ULONG Drop()
    {
        LONG n = InterlockedDecrement(&m_ref);
        // Deleting through the virtual destructor runs the derived class's cleanup, such as the
        // connection point's release of its container.
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }

private:
    // Starts at 1: the creator owns the first reference and must release it or hand it to its
    // caller, as GetInterface and the Create functions do.
    LONG m_ref = 1;
};

// Expands to AddRef and Release in each class that derives from both a COM interface and RefCount,
// forwarding both to the shared counter.
#define HS_SIM_REFCOUNT                                                         \
    ULONG STDMETHODCALLTYPE AddRef() override { return RefCount::Add(); }       \
    ULONG STDMETHODCALLTYPE Release() override { return RefCount::Drop(); }

std::wstring DefaultInterfaceId(int index)
{
    wchar_t id[64];
    // For indexes 0 to 8 the number fills the final digit, e.g. index 3 ends in
    // "...000000000003}".
    swprintf(id, 64, L"{5A1E0000-0000-4000-8000-00000000000%d}", index);
    return id;
}

std::wstring InterfaceId(const ServerConfig& cfg, int index)
{
    // A configured id for that interface wins; an empty or missing setting falls back to the
    // default form.
    std::string id = cfg.Get(InterfaceKey(index, ServerKey::IfId));
    return id.empty() ? DefaultInterfaceId(index) : Widen(id);
}

int InterfaceCount(const ServerConfig& cfg)
{
    // Defaults to one interface and is clamped to 0..8, e.g. -2 gives 0 and 12 gives 8.
    long n = cfg.Int(ServerKey::InterfaceCount, 1);
    return n < 0 ? 0 : (n > 8 ? 8 : static_cast<int>(n));
}

SAFEARRAY* MakeByteArray(const std::string& bytes)
{
    // An empty string yields a zero-length vector rather than null; null comes back only when
    // creation fails.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!psa) return nullptr;
    if (!bytes.empty()) {
        void* data = nullptr;
        // If the data cannot be locked, the array is returned with its elements as created.
        if (SUCCEEDED(SafeArrayAccessData(psa, &data))) {
            memcpy(data, bytes.data(), bytes.size());
            SafeArrayUnaccessData(psa);
        }
    }
    return psa;
}

std::string ReadByteArray(SAFEARRAY* psa)
{
    std::string bytes;
    // Null and multi-dimensional arrays read as empty.
    if (!psa || SafeArrayGetDim(psa) != 1) return bytes;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(psa, 1, &lo);
    SafeArrayGetUBound(psa, 1, &hi);
    if (hi < lo) return bytes;
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(psa, &data))) {
        // The length is elements times element size, e.g. bounds 0..4 of one-byte elements give 5
        // bytes.
        bytes.assign(static_cast<const char*>(data), static_cast<size_t>(hi - lo + 1) * SafeArrayGetElemsize(psa));
        SafeArrayUnaccessData(psa);
    }
    return bytes;
}

// --------------------------------------------------------------------------------------------
// Connection point over a sink list.

class SimConnectionPoint : public IConnectionPoint, public RefCount {
public:
    // The connection point holds a reference on its container, so the container outlives every
    // connection point handed out for it; the sink list is shared with the container and its other
    // connection points.
    SimConnectionPoint(REFIID iid, IConnectionPointContainer* container, std::shared_ptr<SinkList> sinks,
                       const char* adviseHrKey, bool registration)
        : m_iid(iid), m_container(container), m_sinks(std::move(sinks)), m_adviseHrKey(adviseHrKey),
          m_registration(registration)
    {
        m_container->AddRef();
    }
    ~SimConnectionPoint() override { m_container->Release(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
            *ppv = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HS_SIM_REFCOUNT

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* piid) override
    {
        if (!piid) return E_POINTER;
        *piid = m_iid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppcpc) override
    {
        if (!ppcpc) return E_POINTER;
        *ppcpc = m_container;
        m_container->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override
    {
        ServerConfig cfg = ServerConfig::Load();
        // The configured advise code is checked before the pointers, so an injected failure takes
        // precedence over E_POINTER.
        HRESULT hr = cfg.Hr(m_adviseHrKey);
        if (SUCCEEDED(hr) && (!sink || !cookie)) hr = E_POINTER;
        IUnknown* typed = nullptr;
        // Sinks are stored as the connection's event interface, so deliveries can cast snapshot
        // entries straight to it; a sink lacking that interface gets CONNECT_E_CANNOTCONNECT.
        if (SUCCEEDED(hr) && FAILED(sink->QueryInterface(m_iid, reinterpret_cast<void**>(&typed)))) {
            hr = CONNECT_E_CANNOTCONNECT;
        }
        // Every failure sets *cookie to 0 when it is writable and adds nothing to the list.
        if (FAILED(hr)) {
            if (cookie) *cookie = 0;
            LogCall("Advise", (m_registration ? "registration hr=" : "device_services hr=") + HexHr(hr));
            return hr;
        }
        // The watcher starts only once a registration sink is about to be added; device-service
        // advises never start it.
        if (m_registration) EnsureRegistrationWatcher();
        *cookie = m_sinks->Add(typed);
        // The list keeps its own reference, so the one from QueryInterface is dropped here.
        typed->Release();
        LogCall("Advise", (m_registration ? "registration cookie=" : "device_services cookie=") +
                              std::to_string(*cookie));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override
    {
        // Counts as the client's next call, so any held second completion is released for
        // delivery.
        ReleaseHeldCompletions();
        bool ok = m_sinks->Remove(cookie);
        LogCall("Unadvise", std::to_string(cookie) + (ok ? "" : " unknown"));
        // An unknown or already removed cookie gives CONNECT_E_NOCONNECTION.
        return ok ? S_OK : CONNECT_E_NOCONNECTION;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override
    {
        if (ppEnum) *ppEnum = nullptr;
        return E_NOTIMPL;
    }

private:
    IID m_iid;
    IConnectionPointContainer* m_container;
    std::shared_ptr<SinkList> m_sinks;
    const char* m_adviseHrKey;
    bool m_registration;
};

// --------------------------------------------------------------------------------------------
// A modem interface; its registration is the same object.

class SimInterface : public IMbnInterface, public IMbnRegistration, public RefCount {
public:
    // The index selects this interface's settings through Key and its id through InterfaceId.
    explicit SimInterface(int index) : m_index(index) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMbnInterface)) {
            *ppv = static_cast<IMbnInterface*>(this);
        } else if (IsEqualIID(riid, IID_IMbnRegistration)) {
            // The same object answers as IMbnRegistration, but the per-interface registration
            // setting can refuse it with a failure code.
            HRESULT hr = ServerConfig::Load().Hr(Key(ServerKey::IfRegistrationHr));
            if (FAILED(hr)) return hr;
            *ppv = static_cast<IMbnRegistration*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    HS_SIM_REFCOUNT

    // IMbnInterface
    HRESULT STDMETHODCALLTYPE get_InterfaceID(BSTR* id) override
    {
        if (!id) return E_POINTER;
        *id = nullptr;
        ServerConfig cfg = ServerConfig::Load();
        // The failure is injected before the id is built; on failure *id stays null.
        HRESULT hr = cfg.Hr(Key(ServerKey::IfIdHr));
        if (FAILED(hr)) return hr;
        *id = SysAllocString(InterfaceId(cfg, m_index).c_str());
        return *id ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetInterfaceCapability(MBN_INTERFACE_CAPS*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSubscriberInformation(IMbnSubscriberInformation** out) override
    {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetReadyState(MBN_READY_STATE* state) override
    {
        if (!state) return E_POINTER;
        ServerConfig cfg = ServerConfig::Load();
        HRESULT hr = cfg.Hr(Key(ServerKey::IfReadyStateHr));
        if (FAILED(hr)) return hr;
        *state = static_cast<MBN_READY_STATE>(cfg.Int(Key(ServerKey::IfReadyState), MBN_READY_STATE_INITIALIZED));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InEmergencyMode(VARIANT_BOOL* mode) override
    {
        if (!mode) return E_POINTER;
        *mode = VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHomeProvider(MBN_PROVIDER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPreferredProviders(SAFEARRAY** out) override
    {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetPreferredProviders(SAFEARRAY*, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetVisibleProviders(ULONG*, SAFEARRAY** out) override
    {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ScanNetwork(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetConnection(IMbnConnection** out) override
    {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

    // IMbnRegistration
    HRESULT STDMETHODCALLTYPE GetRegisterState(MBN_REGISTER_STATE* state) override
    {
        if (!state) return E_POINTER;
        *state = static_cast<MBN_REGISTER_STATE>(
            ServerConfig::Load().Int(Key(ServerKey::IfRegisterState), MBN_REGISTER_STATE_HOME));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRegisterMode(MBN_REGISTER_MODE* mode) override
    {
        if (!mode) return E_POINTER;
        *mode = MBN_REGISTER_MODE_AUTOMATIC;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProviderID(BSTR* providerId) override
    {
        if (!providerId) return E_POINTER;
        *providerId = nullptr;
        ServerConfig cfg = ServerConfig::Load();
        HRESULT hr = cfg.Hr(Key(ServerKey::IfProviderIdHr));
        // The provider id defaults to "310410"; the call is logged with the configured code before
        // that code is applied.
        std::string id = cfg.Get(Key(ServerKey::IfProviderId), "310410");
        LogCall("GetProviderID", "if=" + std::to_string(m_index) + " hr=" + HexHr(hr));
        if (FAILED(hr)) return hr;
        *providerId = SysAllocString(Widen(id).c_str());
        // A configured success code other than S_OK, such as S_FALSE, is returned as is together
        // with the id.
        return *providerId ? hr : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetProviderName(BSTR* name) override
    {
        if (!name) return E_POINTER;
        *name = SysAllocString(L"Simulated Network");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRoamingText(BSTR* text) override
    {
        if (text) *text = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetAvailableDataClasses(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentDataClass(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRegistrationNetworkError(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPacketAttachNetworkError(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRegisterMode(MBN_REGISTER_MODE, LPCWSTR, ULONG, ULONG*) override
    {
        return E_NOTIMPL;
    }

private:
    // Prefixes a setting name with this interface's index through InterfaceKey.
    std::string Key(const char* name) const { return InterfaceKey(m_index, name); }
    int m_index;
};

// --------------------------------------------------------------------------------------------
// Interface manager.

class SimInterfaceManager : public IMbnInterfaceManager, public IConnectionPointContainer, public RefCount {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMbnInterfaceManager)) {
            *ppv = static_cast<IMbnInterfaceManager*>(this);
        } else if (IsEqualIID(riid, IID_IConnectionPointContainer)) {
            // Configuration can refuse the container interface, which leaves the client no way to
            // reach the registration connection point.
            HRESULT hr = ServerConfig::Load().Hr(ServerKey::IfMgrContainerHr);
            if (FAILED(hr)) return hr;
            *ppv = static_cast<IConnectionPointContainer*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    HS_SIM_REFCOUNT

    HRESULT STDMETHODCALLTYPE GetInterface(LPCWSTR interfaceId, IMbnInterface** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        ServerConfig cfg = ServerConfig::Load();
        int count = InterfaceCount(cfg);
        for (int i = 0; i < count; ++i) {
            // A null id never matches and ends in E_INVALIDARG; a match creates a new object whose
            // first reference goes to the caller.
            if (interfaceId && InterfaceId(cfg, i) == interfaceId) {
                *out = new SimInterface(i);
                return S_OK;
            }
        }
        return E_INVALIDARG;
    }

    HRESULT STDMETHODCALLTYPE GetInterfaces(SAFEARRAY** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        ServerConfig cfg = ServerConfig::Load();
        // The configured code is logged together with the count, then returned on failure before
        // any array is made.
        HRESULT hr = cfg.Hr(ServerKey::GetInterfacesHr);
        int count = InterfaceCount(cfg);
        LogCall("GetInterfaces", "count=" + std::to_string(count) + " hr=" + HexHr(hr));
        if (FAILED(hr)) return hr;
        // A count of 0 yields an empty array with S_OK.
        SAFEARRAY* psa = SafeArrayCreateVector(VT_UNKNOWN, 0, static_cast<ULONG>(count));
        if (!psa) return E_OUTOFMEMORY;
        for (LONG i = 0; i < count; ++i) {
            IMbnInterface* item = new SimInterface(static_cast<int>(i));
            SafeArrayPutElement(psa, &i, static_cast<IUnknown*>(item));  // the array takes its own reference
            // Drops the creator's reference, leaving the array as the sole owner.
            item->Release();
        }
        *out = psa;
        return S_OK;
    }

    // IConnectionPointContainer: IMbnRegistrationEvents only.
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override
    {
        if (ppEnum) *ppEnum = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override
    {
        if (!ppCP) return E_POINTER;
        *ppCP = nullptr;
        // The injected failure is checked before the IID.
        HRESULT hr = ServerConfig::Load().Hr(ServerKey::IfMgrFindCpHr);
        if (FAILED(hr)) return hr;
        if (!IsEqualIID(riid, IID_IMbnRegistrationEvents)) return CONNECT_E_NOCONNECTION;
        *ppCP = new SimConnectionPoint(riid, this, RegistrationSinks(), ServerKey::IfMgrAdviseHr, true);
        return S_OK;
    }
};

// --------------------------------------------------------------------------------------------
// Device service, context and manager.

class SimDeviceService : public IMbnDeviceService, public RefCount {
public:
    // The sink list is the one owned by the manager that created this service's context.
    SimDeviceService(std::shared_ptr<SinkList> sinks, std::wstring interfaceId, std::wstring serviceId)
        : m_sinks(std::move(sinks)), m_interfaceId(std::move(interfaceId)), m_serviceId(std::move(serviceId))
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMbnDeviceService)) {
            *ppv = static_cast<IMbnDeviceService*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HS_SIM_REFCOUNT

    HRESULT STDMETHODCALLTYPE QuerySupportedCommands(ULONG*) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE OpenCommandSession(ULONG* requestId) override
    {
        return SessionRequest(true, requestId);
    }
    HRESULT STDMETHODCALLTYPE CloseCommandSession(ULONG* requestId) override
    {
        return SessionRequest(false, requestId);
    }

    HRESULT STDMETHODCALLTYPE SetCommand(ULONG commandId, SAFEARRAY* data, ULONG* requestId) override
    {
        // The modem's response time counts from the command's arrival: the server's own work
        // (journal, counters, call log) runs while the modem "works".
        ReleaseHeldCompletions();
        const DueTime arrival = Now();
        // The request id is zeroed first, so every failure path leaves 0.
        if (requestId) *requestId = 0;
        ServerConfig cfg = ServerConfig::Load();
        HRESULT hr = cfg.Hr(ServerKey::SetCommandHr);
        // A null requestId is reported only after the configured code, so an injected failure
        // takes precedence.
        if (SUCCEEDED(hr) && !requestId) hr = E_POINTER;
        // The payload is read before the failure check but is used only on success.
        std::string payload = ReadByteArray(data);
        if (FAILED(hr)) {
            LogCall("SetCommand", "command=" + std::to_string(commandId) + " hr=" + HexHr(hr));
            return hr;
        }
        // A fresh engine per command: its result tells whether the modem answers and gives the
        // reply bytes and the response delay, and NextRequestId supplies the id handed back.
        ModemEngine engine;
        ModemResult result = engine.Execute(payload);
        ULONG id = engine.NextRequestId();
        *requestId = id;
        LogCall("SetCommand", "command=" + std::to_string(commandId) + " request=" + std::to_string(id) +
                                  " bytes=" + std::to_string(payload.size()));

        CompletionMode mode = CompletionMode::Parse(cfg.Get(ServerKey::SetCompletion));
        // With no answer, or with mode Never, the client gets a request id but no completion ever
        // arrives.
        if (!result.answered || mode.kind == CompletionMode::Never) return S_OK;
        // Mode WrongId reports an id 1000 above the real one, e.g. request 7 completes as 1007.
        ULONG reportedId = mode.kind == CompletionMode::WrongId ? id + 1000 : id;
        // Normally the due time is arrival plus modem delay plus mode delay, e.g. 200 ms plus 50
        // ms gives 250 ms after arrival; mode Early makes it due at arrival.
        DueTime due = mode.kind == CompletionMode::Early ? arrival : After(arrival, result.delayMs + mode.delayMs);
        HRESULT status = mode.status;
        auto sinks = m_sinks;
        SimDeviceService* self = this;
        // Only mode Unheld delivers without references on the sinks.
        const bool hold = mode.kind != CompletionMode::Unheld;
        // One delivery of the completion with the given reply bytes (each holds its own reference
        // on the service).
        auto completion = [this, self, sinks, commandId, status, reportedId, hold](const std::string& reply) {
            AddRef();
            return [self, sinks, commandId, reply, status, reportedId, hold](HANDLE started) {
                // Each delivery builds its own array and destroys it once all sinks return, so a
                // sink must copy any data it keeps.
                SAFEARRAY* psa = MakeByteArray(reply);
                LogCall("OnSetCommandComplete", "request=" + std::to_string(reportedId) + " status=" + HexHr(status));
                // In mode Early this tells SetCommand that the delivery has begun, just before the
                // callbacks.
                if (started) SetEvent(started);
                // In mode Unheld the guard makes the first call a sink makes back into a service
                // from this callback wait for the manager's release.
                UnheldDelivery unheld(hold ? nullptr : sinks.get());
                for (IUnknown* sink : sinks->Snapshot(hold)) {
                    static_cast<IMbnDeviceServicesEvents*>(sink)->OnSetCommandComplete(self, commandId, psa, status,
                                                                                      reportedId);
                    // Snapshot(false) handed out no references, so none are released then.
                    if (hold) sink->Release();
                }
                if (psa) SafeArrayDestroy(psa);
                self->Release();
            };
        };
        // Manual-reset, so the signal stays set even if the delivery starts before SetCommand
        // waits.
        HANDLE entered = mode.kind == CompletionMode::Early ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
        DeliverAt(due, completion(result.reply), entered);
        // Mode twice repeats the reply, while twice_error sends an ERROR reply instead; either way
        // the second completion waits for the client's next call and never comes before the first
        // one's due time.
        if (mode.kind == CompletionMode::Twice || mode.kind == CompletionMode::TwiceError) {
            // The modem completes the request once more, after the client has taken the first.
            HoldUntilNextCall(due, completion(mode.kind == CompletionMode::Twice ? result.reply : "\r\nERROR\r\n"));
        }
        if (entered) {
            // The callback is under way before this call returns: the client has to cope with a
            // completion that arrives before it knows the request ID.
            WaitForSingleObject(entered, 5000);
            CloseHandle(entered);
            // Waits up to 5 s for the delivery to begin, then gives it a further 100 ms to reach
            // the client's callback before the request id is returned.
            Sleep(100);
        }
        // hr is the configured success code, which need not be S_OK.
        return hr;
    }

    HRESULT STDMETHODCALLTYPE QueryCommand(ULONG, SAFEARRAY*, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenDataSession(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CloseDataSession(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WriteData(SAFEARRAY*, ULONG*) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE get_InterfaceID(BSTR* id) override
    {
        // A callback delivered in mode Unheld stalls here until the client releases the manager.
        HoldUnheldCallback();
        if (!id) return E_POINTER;
        *id = SysAllocString(m_interfaceId.c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DeviceServiceID(BSTR* id) override
    {
        HoldUnheldCallback();
        if (!id) return E_POINTER;
        *id = SysAllocString(m_serviceId.c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsCommandSessionOpen(BOOL* value) override
    {
        if (!value) return E_POINTER;
        // The SessionAlreadyOpen setting makes this report TRUE whatever the object's own state.
        bool already = ServerConfig::Load().Int(ServerKey::SessionAlreadyOpen, 0) != 0;
        *value = (already || m_sessionOpen) ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsDataSessionOpen(BOOL* value) override
    {
        if (!value) return E_POINTER;
        *value = FALSE;
        return S_OK;
    }

private:
    HRESULT SessionRequest(bool open, ULONG* requestId)
    {
        const char* name = open ? "OpenCommandSession" : "CloseCommandSession";
        ReleaseHeldCompletions();
        const DueTime arrival = Now();
        if (requestId) *requestId = 0;
        ServerConfig cfg = ServerConfig::Load();
        HRESULT hr = cfg.Hr(open ? ServerKey::OpenSessionHr : ServerKey::CloseSessionHr);
        if (SUCCEEDED(hr) && !requestId) hr = E_POINTER;
        if (FAILED(hr)) {
            LogCall(name, "hr=" + HexHr(hr));
            return hr;
        }
        ModemEngine engine;
        ULONG id = engine.NextRequestId();
        *requestId = id;
        // Set on success before the completion is delivered, so get_IsCommandSessionOpen changes
        // as soon as this call returns.
        m_sessionOpen = open;
        LogCall(name, "request=" + std::to_string(id));

        // No modem engine runs here: the due time is arrival plus the mode's delay only, and mode
        // Early changes the waiting but not the due time.
        CompletionMode mode = CompletionMode::Parse(cfg.Get(open ? ServerKey::OpenCompletion : ServerKey::CloseCompletion));
        if (mode.kind == CompletionMode::Never) return S_OK;
        ULONG reportedId = mode.kind == CompletionMode::WrongId ? id + 1000 : id;
        HRESULT status = mode.status;
        // The delivery work releases this reference when it finishes, keeping the service alive
        // until then.
        AddRef();
        auto sinks = m_sinks;
        SimDeviceService* self = this;
        const bool hold = mode.kind != CompletionMode::Unheld;
        HANDLE entered = mode.kind == CompletionMode::Early ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
        DeliverAt(
            After(arrival, mode.delayMs),
            [self, sinks, open, status, reportedId, hold](HANDLE started) {
                LogCall(open ? "OnOpenCommandSessionComplete" : "OnCloseCommandSessionComplete",
                        "request=" + std::to_string(reportedId) + " status=" + HexHr(status));
                if (started) SetEvent(started);
                UnheldDelivery unheld(hold ? nullptr : sinks.get());
                for (IUnknown* sink : sinks->Snapshot(hold)) {
                    auto* events = static_cast<IMbnDeviceServicesEvents*>(sink);
                    if (open) {
                        events->OnOpenCommandSessionComplete(self, status, reportedId);
                    } else {
                        events->OnCloseCommandSessionComplete(self, status, reportedId);
                    }
                    if (hold) sink->Release();
                }
                self->Release();
            },
            entered);
        // As in SetCommand, the call waits up to 5 s for the delivery to begin and then 100 ms
        // more, so the completion can be under way when the call returns.
        if (entered) {
            WaitForSingleObject(entered, 5000);
            CloseHandle(entered);
            Sleep(100);
        }
        return hr;
    }

    std::shared_ptr<SinkList> m_sinks;
    std::wstring m_interfaceId;
    std::wstring m_serviceId;
    // Written by SessionRequest and read by get_IsCommandSessionOpen, which can run on different
    // threads.
    std::atomic<bool> m_sessionOpen{false};
};

// Created by the manager for one interface id; it passes the manager's sink list and that id to
// each service it creates.
class SimDeviceServicesContext : public IMbnDeviceServicesContext, public RefCount {
public:
    SimDeviceServicesContext(std::shared_ptr<SinkList> sinks, std::wstring interfaceId)
        : m_sinks(std::move(sinks)), m_interfaceId(std::move(interfaceId))
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMbnDeviceServicesContext)) {
            *ppv = static_cast<IMbnDeviceServicesContext*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HS_SIM_REFCOUNT

    HRESULT STDMETHODCALLTYPE EnumerateDeviceServices(SAFEARRAY** out) override
    {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceService(BSTR serviceId, IMbnDeviceService** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        ServerConfig cfg = ServerConfig::Load();
        HRESULT hr = cfg.Hr(ServerKey::ServiceHr);
        // With the ServiceNull setting the call returns the configured success code and leaves
        // *out null.
        bool none = cfg.Int(ServerKey::ServiceNull, 0) != 0;
        LogCall("GetDeviceService", Narrow(serviceId) + " hr=" + HexHr(hr) + (none ? " null" : ""));
        if (FAILED(hr) || none) return hr;
        *out = new SimDeviceService(m_sinks, m_interfaceId, serviceId ? serviceId : L"");
        return hr;
    }
    HRESULT STDMETHODCALLTYPE get_MaxCommandSize(ULONG* size) override
    {
        if (!size) return E_POINTER;
        *size = 4096;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_MaxDataSize(ULONG* size) override
    {
        if (!size) return E_POINTER;
        *size = 4096;
        return S_OK;
    }

private:
    std::shared_ptr<SinkList> m_sinks;
    std::wstring m_interfaceId;
};

// Destroying the manager marks the owner of the shared sink list as ended, which is what a held
// Unheld callback waits for.
class SimDeviceServicesManager : public IMbnDeviceServicesManager, public IConnectionPointContainer, public RefCount {
public:
    // The client has let go (its connection points are gone too, they hold the manager).
    ~SimDeviceServicesManager() override { m_sinks->OwnerEnded(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMbnDeviceServicesManager)) {
            *ppv = static_cast<IMbnDeviceServicesManager*>(this);
        } else if (IsEqualIID(riid, IID_IConnectionPointContainer)) {
            HRESULT hr = ServerConfig::Load().Hr(ServerKey::DsMgrContainerHr);
            if (FAILED(hr)) return hr;
            *ppv = static_cast<IConnectionPointContainer*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    HS_SIM_REFCOUNT

    HRESULT STDMETHODCALLTYPE GetDeviceServicesContext(BSTR interfaceId, IMbnDeviceServicesContext** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        ServerConfig cfg = ServerConfig::Load();
        HRESULT hr = cfg.Hr(ServerKey::ContextHr);
        bool none = cfg.Int(ServerKey::ContextNull, 0) != 0;
        bool known = false;
        // Compares against every configured interface id; a null id is never known.
        for (int i = 0, n = InterfaceCount(cfg); i < n; ++i) {
            if (interfaceId && InterfaceId(cfg, i) == interfaceId) known = true;
        }
        LogCall("GetDeviceServicesContext",
                Narrow(interfaceId) + " hr=" + HexHr(hr) + (none ? " null" : "") + (known ? "" : " unknown"));
        // A configured failure or the ContextNull setting returns before the id check, so both
        // take precedence over E_INVALIDARG.
        if (FAILED(hr) || none) return hr;
        if (!known) return E_INVALIDARG;
        *out = new SimDeviceServicesContext(m_sinks, interfaceId);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override
    {
        if (ppEnum) *ppEnum = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override
    {
        if (!ppCP) return E_POINTER;
        *ppCP = nullptr;
        HRESULT hr = ServerConfig::Load().Hr(ServerKey::DsMgrFindCpHr);
        if (FAILED(hr)) return hr;
        if (!IsEqualIID(riid, IID_IMbnDeviceServicesEvents)) return CONNECT_E_NOCONNECTION;
        *ppCP = new SimConnectionPoint(riid, this, m_sinks, ServerKey::DsMgrAdviseHr, false);
        return S_OK;
    }

private:
    // Created with the manager and shared with its connection points, contexts and services, which
    // keep it alive after the manager is gone.
    std::shared_ptr<SinkList> m_sinks = std::make_shared<SinkList>();
};

}  // namespace

// --------------------------------------------------------------------------------------------
// Registration-change watcher: one thread per process, waiting on this process's named event.

void EnsureRegistrationWatcher()
{
    static std::once_flag once;
    // call_once runs the setup once per process; if CreateEvent fails the once still counts as
    // done, so the watcher is never started later.
    std::call_once(once, [] {
        std::string dir = DefaultStateDir();
        std::string name = RegistrationEventName(dir, GetCurrentProcessId());
        // Auto-reset and named from the state folder and this process id, so each signal wakes the
        // loop once.
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
        if (!event) return;
        {
            // Registers this process as a watcher while holding the store's guard, so a trigger
            // can find it.
            SimStore store(dir);
            SimStore::Guard guard(store);
            AddCurrentProcessAsWatcher(store);
        }
        RunOnOwnThread([event]() {
            for (;;) {
                // Any wait result other than the signal ends the thread.
                if (WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0) return;
                ServerConfig cfg = ServerConfig::Load();
                IMbnRegistration* registration = nullptr;
                // The event reports the first interface as a new object, or null when no
                // interfaces are configured.
                if (InterfaceCount(cfg) > 0) registration = new SimInterface(0);
                // The snapshot holds a reference on each sink, released after its callback.
                auto sinks = RegistrationSinks()->Snapshot();
                LogCall("OnRegisterStateChange", "sinks=" + std::to_string(sinks.size()) +
                                                     (registration ? "" : " registration=null"));
                for (IUnknown* sink : sinks) {
                    static_cast<IMbnRegistrationEvents*>(sink)->OnRegisterStateChange(registration);
                    sink->Release();
                }
                // Drops the creator's reference; a sink that kept the registration holds its own.
                if (registration) registration->Release();
            }
        });
    });
}

// The object starts with one reference; QueryInterface adds the caller's, and the Release leaves
// the caller as sole owner, or deletes the object if the interface is refused.
HRESULT CreateInterfaceManager(REFIID riid, void** ppv)
{
    auto* object = new SimInterfaceManager();
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

// Same hand-over of the first reference as CreateInterfaceManager.
HRESULT CreateDeviceServicesManager(REFIID riid, void** ppv)
{
    auto* object = new SimDeviceServicesManager();
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

}  // namespace hssim
