// Helper process: advises a registration sink on the interface manager, sets the named event given
// as its argument once advised, waits for OnRegisterStateChange and prints the provider ID it reads
// from the registration handed in ("<null>" when none). Exit code 0 when the event came within 20 s.
#include "mbnapi/hs_mbnapi.h"

#include <cstdio>

namespace {

// Manual-reset event that the sink sets from its callback while main blocks on it; main creates it
// before the sink is advised, so it exists before any callback can run.
HANDLE g_arrived = nullptr;
char g_provider[128] = "";

class RegSink : public IMbnRegistrationEvents {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMbnRegistrationEvents)) {
            *ppv = static_cast<IMbnRegistrationEvents*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The sink lives on main's stack, so its reference counts are not kept and Release never
    // deletes it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnRegisterModeAvailable(IMbnRegistration*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnRegisterStateChange(IMbnRegistration* reg) override
    {
        if (!reg) {
            snprintf(g_provider, sizeof(g_provider), "<null>");
        } else {
            BSTR id = nullptr;
            if (SUCCEEDED(reg->GetProviderID(&id)) && id) {
                // With a length of -1 the terminating zero is converted too, so a successful
                // conversion leaves g_provider a terminated string.
                WideCharToMultiByte(CP_ACP, 0, id, -1, g_provider, sizeof(g_provider), nullptr, nullptr);
            }
            // SysFreeString does nothing on a null BSTR, so this also covers a failed
            // GetProviderID.
            SysFreeString(id);
        }
        // Set even when no provider could be read, so main does not wait out its full timeout.
        SetEvent(g_arrived);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnPacketServiceStateChange(IMbnRegistration*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSetRegisterModeComplete(IMbnRegistration*, ULONG, HRESULT) override { return S_OK; }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    g_arrived = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A multithreaded apartment lets callbacks arrive while main waits without pumping messages.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 3;
    IMbnInterfaceManager* manager = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MbnInterfaceManager, nullptr, CLSCTX_ALL, IID_IMbnInterfaceManager,
                                reinterpret_cast<void**>(&manager)))) {
        return 4;
    }
    IConnectionPointContainer* container = nullptr;
    IConnectionPoint* point = nullptr;
    RegSink sink;
    DWORD cookie = 0;
    if (FAILED(manager->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) ||
        FAILED(container->FindConnectionPoint(IID_IMbnRegistrationEvents, &point)) ||
        FAILED(point->Advise(&sink, &cookie))) {
        return 5;
    }
    // The ready event is set only after Advise succeeds, so a trigger sent once the test sees it
    // cannot miss the sink.
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
    if (!ready) return 6;
    SetEvent(ready);
    CloseHandle(ready);
    // The line is printed whether or not the event came, and the exit code tells the two apart.
    bool arrived = WaitForSingleObject(g_arrived, 20000) == WAIT_OBJECT_0;
    printf("provider=%s\n", g_provider);
    fflush(stdout);
    point->Unadvise(cookie);
    point->Release();
    container->Release();
    manager->Release();
    CoUninitialize();
    return arrived ? 0 : 1;
}
