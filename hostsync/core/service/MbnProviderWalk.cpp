/*
 * Reads the provider ID of each Mobile Broadband interface and reports every result or failed step
 * to a sink. WalkMbnProviderIds initializes COM, creates the interface manager, gets the interface
 * list as a SAFEARRAY and passes it to WalkList. Any failed step, or a false return from the sink,
 * ends the walk. OnListDone follows whenever a list was obtained, even if WalkList stopped on a
 * failure.
 */
#include "hostsync/core/service/MbnProviderWalk.h"

#include <objbase.h>

#include "mbnapi/hs_mbnapi.h"

namespace {

// The provider IDs of the list's interfaces, from its lower to its upper bound (dimension 1).
void WalkList(SAFEARRAY* interfaces, MbnProviderSink& sink)
{
    LONG lower = 0;
    LONG upper = -1;
    // If either bound cannot be read, lower 0 and upper -1 make the loop run no times, so the list
    // is treated as empty.
    if (FAILED(SafeArrayGetLBound(interfaces, 1, &lower)) || FAILED(SafeArrayGetUBound(interfaces, 1, &upper))) {
        lower = 0;
        upper = -1;
    }
    for (LONG index = lower; index <= upper; ++index) {
        UniqueComPtr<IUnknown> element;
        HRESULT hr = SafeArrayGetElement(interfaces, &index, reinterpret_cast<void*>(element.put()));
        if (FAILED(hr)) {
            sink.OnFailure(MbnProviderSink::GetElement, hr);
            return;
        }
        UniqueComPtr<IMbnRegistration> registration;
        hr = element ? element->QueryInterface(IID_IMbnRegistration, reinterpret_cast<void**>(registration.put()))
                     : E_POINTER;
        element.reset();
        if (FAILED(hr)) {
            sink.OnFailure(MbnProviderSink::QueryRegistration, hr);
            return;
        }
        if (!registration) {
            // hr is a success code here, because QueryInterface succeeded but gave a null pointer.
            sink.OnFailure(MbnProviderSink::NullRegistration, hr);
            return;
        }
        UniqueBstr providerId;
        hr = registration->GetProviderID(providerId.put());
        registration.reset();
        // GetProviderID's result is passed on even when it failed; the sink decides whether the
        // walk goes on.
        if (!sink.OnProviderId(hr, std::move(providerId)))
            return;
    }
}

} // namespace

void WalkMbnProviderIds(MbnProviderSink& sink)
{
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        sink.OnFailure(MbnProviderSink::CoInitialize, hr);
        return;
    }
    UniqueComPtr<IMbnInterfaceManager> manager;
    hr = CoCreateInstance(CLSID_MbnInterfaceManager, nullptr, CLSCTX_ALL, IID_IMbnInterfaceManager,
                          reinterpret_cast<void**>(manager.put()));
    if (FAILED(hr) || !manager) {
        sink.OnFailure(MbnProviderSink::CreateManager, hr);
        return;
    }
    UniqueSafeArray interfaces;
    hr = manager->GetInterfaces(interfaces.put());
    if (FAILED(hr)) {
        sink.OnFailure(MbnProviderSink::GetInterfaces, hr);
        return;
    }
    if (!interfaces) {
        sink.OnFailure(MbnProviderSink::NoInterfaceList, hr);
        return;
    }
    WalkList(interfaces.get(), sink);
    interfaces.reset();
    sink.OnListDone();
}
