// The walk through the Mobile Broadband interfaces that reads each interface's provider ID: COM
// for multithreading on the calling thread (never uninitialised), the interface manager, its
// interface list, and per interface the registration's provider ID. The walk writes no log: it
// tells its sink each provider ID and the step that ended it, at the moment they happen, and the
// sink writes its own caller's lines.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "tools/UniqueHandle.h"

class MbnProviderSink {
public:
    enum Step {
        CoInitialize,        // CoInitializeEx failed (hr)
        CreateManager,       // CoCreateInstance failed or gave no manager (hr)
        GetInterfaces,       // GetInterfaces failed (hr)
        NoInterfaceList,     // GetInterfaces succeeded without a list (hr)
        GetElement,          // SafeArrayGetElement failed (hr)
        QueryRegistration,   // no element, or its QueryInterface for IMbnRegistration failed (hr)
        NullRegistration     // QueryInterface succeeded with a null pointer (hr)
    };

    // A step failed; the walk ends after this call. GetLastError() is still the failed call's.
    virtual void OnFailure(Step step, HRESULT hr) = 0;
    // One registration's GetProviderID result and text (the sink owns the text); false ends the walk.
    virtual bool OnProviderId(HRESULT hr, UniqueBstr providerId) = 0;
    // The list was walked (to its end or to a stop) and destroyed; the manager is still held.
    virtual void OnListDone() {}

protected:
    ~MbnProviderSink() = default;
};

// Runs the walk. Each interface reference is released as soon as the next step no longer needs
// it; the list is destroyed before OnListDone, the manager released last.
void WalkMbnProviderIds(MbnProviderSink& sink);
