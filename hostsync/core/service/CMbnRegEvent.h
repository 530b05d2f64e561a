// The sink of the Mobile Broadband registration events: a registration change that reports a
// provider asks the work thread for a configuration pass.
#pragma once

#include "mbnapi/hs_mbnapi.h"

class CMbnRegEvent final : public IMbnRegistrationEvents {
public:
    // A new sink holds one reference, its creator's.
    CMbnRegEvent();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE OnRegisterModeAvailable(IMbnRegistration* newInterface) override;
    HRESULT STDMETHODCALLTYPE OnRegisterStateChange(IMbnRegistration* newInterface) override;
    HRESULT STDMETHODCALLTYPE OnPacketServiceStateChange(IMbnRegistration* newInterface) override;
    HRESULT STDMETHODCALLTYPE OnSetRegisterModeComplete(IMbnRegistration* newInterface, ULONG requestID,
                                                        HRESULT status) override;

    // Lists the provider ID of every Mobile Broadband interface in the service log; 1 in every case.
    int GetMccInfo();

private:
    ~CMbnRegEvent() = default;   // only Release deletes a sink

    volatile LONG m_refCount;
};

// The request that a registration change with a provider makes. The service leaves it as it is
// (the work thread's RESTART_EVENT); tests put their own in place.
namespace MbnRegEventHooks {

typedef void (*RestartFn)();

// Returns the hook it replaced; null puts the service's own back.
RestartFn SetRestartRequest(RestartFn request);

} // namespace MbnRegEventHooks
