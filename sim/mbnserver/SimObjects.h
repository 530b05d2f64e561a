// The objects of the simulated Mobile Broadband server.
#pragma once

#include "sim/mbnserver/ServerSupport.h"

namespace hssim {

// Creates the object served under CLSID_MbnInterfaceManager / CLSID_MbnDeviceServicesManager.
HRESULT CreateInterfaceManager(REFIID riid, void** ppv);
HRESULT CreateDeviceServicesManager(REFIID riid, void** ppv);

}  // namespace hssim
