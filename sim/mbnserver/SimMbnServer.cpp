// SimMbn.dll: entry points of the simulated Mobile Broadband server (class factories and
// self-registration under both class IDs).
#include "sim/mbnserver/SimObjects.h"

#include <string>

using namespace hssim;

namespace {

// Serves one class ID; both instances are static globals that are never deleted, so AddRef and
// Release report fixed counts and only move the module count that DllCanUnloadNow reads.
class ClassFactory : public IClassFactory {
public:
    ClassFactory(const CLSID& clsid) : m_clsid(clsid) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        ModuleAddRef();
        return 2;
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ModuleRelease();
        return 1;
    }

    // The class's configured creation code is checked before any object exists, so an injected
    // failure returns that code with *ppv null; the call is logged with its outcome either way.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        bool interfaceManager = IsEqualCLSID(m_clsid, CLSID_MbnInterfaceManager);
        ServerConfig cfg = ServerConfig::Load();
        HRESULT hr = cfg.Hr(interfaceManager ? ServerKey::CreateInterfaceManagerHr
                                             : ServerKey::CreateDeviceServicesManagerHr);
        if (SUCCEEDED(hr)) {
            hr = interfaceManager ? CreateInterfaceManager(riid, ppv) : CreateDeviceServicesManager(riid, ppv);
        }
        LogCall("CreateInstance", std::string(interfaceManager ? "interface_manager" : "device_services_manager") +
                                      " hr=" + HexHr(hr));
        return hr;
    }
    // Only adjusts the module count, so lock and unlock calls must balance for DllCanUnloadNow to
    // return S_OK.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock) {
            ModuleAddRef();
        } else {
            ModuleRelease();
        }
        return S_OK;
    }

private:
    CLSID m_clsid;
};

ClassFactory g_interfaceManagerFactory(CLSID_MbnInterfaceManager);
ClassFactory g_deviceServicesManagerFactory(CLSID_MbnDeviceServicesManager);

// StringFromGUID2 writes the braced 38-character form plus terminator, which fits the 64-character
// buffer; the key is opened under HKEY_LOCAL_MACHINE.
std::string ClsidKey(const CLSID& clsid)
{
    wchar_t wide[64] = {};
    StringFromGUID2(clsid, wide, 64);
    return "Software\\Classes\\CLSID\\" + Narrow(wide);
}

// Writes the description as the class key's default value, then an InprocServer32 key with the DLL
// path as default value and ThreadingModel "Both"; a failure to create either key or to write
// either InprocServer32 value gives SELFREG_E_CLASS.
HRESULT RegisterComClass(const CLSID& clsid, const char* description, const std::string& dllPath)
{
    std::string key = ClsidKey(clsid);
    HKEY hkey = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &hkey, nullptr) !=
        ERROR_SUCCESS) {
        return SELFREG_E_CLASS;
    }
    RegSetValueExA(hkey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(description),
                   static_cast<DWORD>(strlen(description) + 1));
    HKEY inproc = nullptr;
    LONG rc = RegCreateKeyExA(hkey, "InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &inproc, nullptr);
    // The class key is no longer needed once the subkey is open or its creation has failed.
    RegCloseKey(hkey);
    if (rc != ERROR_SUCCESS) return SELFREG_E_CLASS;
    static const char threading[] = "Both";
    rc = RegSetValueExA(inproc, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(dllPath.c_str()),
                        static_cast<DWORD>(dllPath.size() + 1));
    if (rc == ERROR_SUCCESS) {
        rc = RegSetValueExA(inproc, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(threading),
                            sizeof(threading));
    }
    RegCloseKey(inproc);
    return rc == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The factory's QueryInterface adds the module reference that the caller drops later by
    // releasing the factory.
    if (IsEqualCLSID(clsid, CLSID_MbnInterfaceManager)) return g_interfaceManagerFactory.QueryInterface(riid, ppv);
    if (IsEqualCLSID(clsid, CLSID_MbnDeviceServicesManager)) {
        return g_deviceServicesManagerFactory.QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return ModuleCount() == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer()
{
    char path[MAX_PATH] = {};
    // A return equal to the buffer size means the path was cut short, so registration fails rather
    // than write a partial path.
    DWORD n = GetModuleFileNameA(ModuleHandle(), path, sizeof(path));
    if (n == 0 || n >= sizeof(path)) return SELFREG_E_CLASS;
    HRESULT hr = RegisterComClass(CLSID_MbnInterfaceManager, "Simulated Mobile Broadband interface manager", path);
    // The second class is registered only after the first succeeds; otherwise the first one's
    // failure is returned.
    if (SUCCEEDED(hr)) {
        hr = RegisterComClass(CLSID_MbnDeviceServicesManager, "Simulated Mobile Broadband device services manager",
                           path);
    }
    return hr;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    // Deletes both class keys with their subkeys; errors, such as a key already absent, are
    // ignored, so the call always reports S_OK.
    for (const CLSID* clsid : {&CLSID_MbnInterfaceManager, &CLSID_MbnDeviceServicesManager}) {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, ClsidKey(*clsid).c_str());
    }
    return S_OK;
}
