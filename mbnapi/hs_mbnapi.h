// hs_mbnapi.h - the Mobile Broadband COM API as this project uses it.
//
// Include this header ("hs_mbnapi.h"), never <mbnapi.h> directly. Where the build has the
// platform's own header (a Windows SDK), it is included instead and nothing below is compiled;
// the SDK declares the GUIDs as extern data, so such a build links mbnapi_uuid.lib.
// Otherwise (mingw-w64, which ships no such header) these declarations stand in for it, written
// from the published interface reference with the same binary layout: IUnknown-derived
// interfaces, every method slot in the documented order (also those nobody here calls),
// STDMETHODCALLTYPE, no virtual destructors.
//
// Declares:
//   class IDs     CLSID_MbnInterfaceManager, CLSID_MbnDeviceServicesManager
//   interfaces    IMbnInterfaceManager, IMbnInterface,
//                 IMbnRegistration, IMbnRegistrationEvents,
//                 IMbnDeviceServicesManager, IMbnDeviceServicesContext, IMbnDeviceService,
//                 IMbnDeviceServicesEvents
//                 (IMbnSubscriberInformation and IMbnConnection only as opaque interfaces:
//                 they appear as out-parameters of IMbnInterface and are never used here)
//   their IIDs    IID_<interface name>, usable as REFIID; __uuidof(<interface>) works too
//   enums         MBN_READY_STATE, MBN_REGISTER_STATE, MBN_REGISTER_MODE, MBN_CELLULAR_CLASS,
//                 MBN_VOICE_CLASS, MBN_DEVICE_SERVICES_INTERFACE_STATE
//   structs       MBN_INTERFACE_CAPS, MBN_PROVIDER, MBN_DEVICE_SERVICE
//
// Interfaces of the API that nothing here touches (signal, PIN, SMS, connection events...) are
// left out; IMbnSubscriberInformation and IMbnConnection exist only as pointer types.
// GUID constants are C++17 inline variables: one definition however many translation units
// include the header, no INITGUID dance, no uuid library.
// Connection points (IConnectionPointContainer, IConnectionPoint) come from <ocidl.h>.
#ifndef HS_MBNAPI_H
#define HS_MBNAPI_H

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <ocidl.h>

#if defined(__has_include)
#  if __has_include(<mbnapi.h>)
#    define HS_MBNAPI_PLATFORM_HEADER 1
#  endif
#endif

#if defined(HS_MBNAPI_PLATFORM_HEADER)

#include <mbnapi.h>

#else // own declarations

// One GUID constant (an inline variable: a single definition across translation units).
#define HS_MBN_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};

// ---------------------------------------------------------------------------------------------
// Class IDs

HS_MBN_GUID(CLSID_MbnInterfaceManager,
            0xBDFEE05B, 0x4418, 0x11DD, 0x90, 0xED, 0x00, 0x1C, 0x25, 0x7C, 0xCF, 0xF1)
HS_MBN_GUID(CLSID_MbnDeviceServicesManager,
            0x2269DAA3, 0x2A9F, 0x4165, 0xA5, 0x01, 0xCE, 0x00, 0xA6, 0xF7, 0xA7, 0x5B)

// ---------------------------------------------------------------------------------------------
// Interface IDs

HS_MBN_GUID(IID_IMbnInterfaceManager,
            0xDCBBBAB6, 0x201B, 0x4BBB, 0xAA, 0xEE, 0x33, 0x8E, 0x36, 0x8A, 0xF6, 0xFA)
HS_MBN_GUID(IID_IMbnInterface,
            0xDCBBBAB6, 0x2001, 0x4BBB, 0xAA, 0xEE, 0x33, 0x8E, 0x36, 0x8A, 0xF6, 0xFA)
HS_MBN_GUID(IID_IMbnRegistration,
            0xDCBBBAB6, 0x2009, 0x4BBB, 0xAA, 0xEE, 0x33, 0x8E, 0x36, 0x8A, 0xF6, 0xFA)
HS_MBN_GUID(IID_IMbnRegistrationEvents,
            0xDCBBBAB6, 0x200A, 0x4BBB, 0xAA, 0xEE, 0x33, 0x8E, 0x36, 0x8A, 0xF6, 0xFA)
HS_MBN_GUID(IID_IMbnDeviceServicesManager,
            0x20A26258, 0x6811, 0x4478, 0xAC, 0x1D, 0x13, 0x32, 0x4E, 0x45, 0xE4, 0x1C)
HS_MBN_GUID(IID_IMbnDeviceServicesContext,
            0xFC5AC347, 0x1592, 0x4068, 0x80, 0xBB, 0x6A, 0x57, 0x58, 0x01, 0x50, 0xD8)
HS_MBN_GUID(IID_IMbnDeviceService,
            0xB3BB9A71, 0xDC70, 0x4BE9, 0xA4, 0xDA, 0x78, 0x86, 0xAE, 0x8B, 0x19, 0x1B)
HS_MBN_GUID(IID_IMbnDeviceServicesEvents,
            0x0A900C19, 0x6824, 0x4E97, 0xB7, 0x6E, 0xCF, 0x23, 0x9D, 0x0C, 0xA6, 0x42)

// ---------------------------------------------------------------------------------------------
// Enumerations

typedef enum MBN_READY_STATE {
    MBN_READY_STATE_OFF = 0,
    MBN_READY_STATE_INITIALIZED = 1,
    MBN_READY_STATE_SIM_NOT_INSERTED = 2,
    MBN_READY_STATE_BAD_SIM = 3,
    MBN_READY_STATE_FAILURE = 4,
    MBN_READY_STATE_NOT_ACTIVATED = 5,
    MBN_READY_STATE_DEVICE_LOCKED = 6,
    MBN_READY_STATE_DEVICE_BLOCKED = 7,
    MBN_READY_STATE_NO_ESIM_PROFILE = 8
} MBN_READY_STATE;

typedef enum MBN_REGISTER_STATE {
    MBN_REGISTER_STATE_NONE = 0,
    MBN_REGISTER_STATE_DEREGISTERED = 1,
    MBN_REGISTER_STATE_SEARCHING = 2,
    MBN_REGISTER_STATE_HOME = 3,
    MBN_REGISTER_STATE_ROAMING = 4,
    MBN_REGISTER_STATE_PARTNER = 5,
    MBN_REGISTER_STATE_DENIED = 6
} MBN_REGISTER_STATE;

typedef enum MBN_REGISTER_MODE {
    MBN_REGISTER_MODE_NONE = 0,
    MBN_REGISTER_MODE_AUTOMATIC = 1,
    MBN_REGISTER_MODE_MANUAL = 2
} MBN_REGISTER_MODE;

typedef enum MBN_CELLULAR_CLASS {
    MBN_CELLULAR_CLASS_NONE = 0,
    MBN_CELLULAR_CLASS_GSM = 1,
    MBN_CELLULAR_CLASS_CDMA = 2
} MBN_CELLULAR_CLASS;

typedef enum MBN_VOICE_CLASS {
    MBN_VOICE_CLASS_NONE = 0,
    MBN_VOICE_CLASS_NO_VOICE = 1,
    MBN_VOICE_CLASS_SEPARATE_VOICE_DATA = 2,
    MBN_VOICE_CLASS_SIMULTANEOUS_VOICE_DATA = 3
} MBN_VOICE_CLASS;

typedef enum MBN_DEVICE_SERVICES_INTERFACE_STATE {
    MBN_DEVICE_SERVICES_CAPABLE_INTERFACE_ARRIVAL = 0,
    MBN_DEVICE_SERVICES_CAPABLE_INTERFACE_REMOVAL = 1
} MBN_DEVICE_SERVICES_INTERFACE_STATE;

// ---------------------------------------------------------------------------------------------
// Structures

typedef struct MBN_INTERFACE_CAPS {
    MBN_CELLULAR_CLASS cellularClass;
    MBN_VOICE_CLASS voiceClass;
    ULONG dataClass;
    BSTR customDataClass;
    ULONG gsmBandClass;
    ULONG cdmaBandClass;
    BSTR customBandClass;
    ULONG smsCaps;
    ULONG controlCaps;
    BSTR deviceID;
    BSTR manufacturer;
    BSTR model;
    BSTR firmwareInfo;
} MBN_INTERFACE_CAPS;

typedef struct MBN_PROVIDER {
    BSTR providerID;
    ULONG providerState;
    BSTR providerName;
    ULONG dataClass;
} MBN_PROVIDER;

typedef struct MBN_DEVICE_SERVICE {
    BSTR deviceServiceID;
    VARIANT_BOOL dataWriteSupported;
    VARIANT_BOOL dataReadSupported;
} MBN_DEVICE_SERVICE;

// ---------------------------------------------------------------------------------------------
// Interfaces. Methods are listed in vtable order; each group is one interface.

// Opaque here: only their pointers travel through IMbnInterface.
struct IMbnSubscriberInformation : public IUnknown {};
struct IMbnConnection : public IUnknown {};

struct IMbnInterface;
struct IMbnRegistration;
struct IMbnDeviceService;
struct IMbnDeviceServicesContext;

struct IMbnInterfaceManager : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetInterface(LPCWSTR interfaceID, IMbnInterface** mbnInterface) = 0;
    // A one-dimensional SAFEARRAY of VT_UNKNOWN, one IMbnInterface per element.
    virtual HRESULT STDMETHODCALLTYPE GetInterfaces(SAFEARRAY** mbnInterfaces) = 0;
};

struct IMbnInterface : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_InterfaceID(BSTR* interfaceID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInterfaceCapability(MBN_INTERFACE_CAPS* interfaceCaps) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSubscriberInformation(IMbnSubscriberInformation** subscriberInformation) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetReadyState(MBN_READY_STATE* readyState) = 0;
    virtual HRESULT STDMETHODCALLTYPE InEmergencyMode(VARIANT_BOOL* emergencyMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHomeProvider(MBN_PROVIDER* homeProvider) = 0;
    // SAFEARRAY of MBN_PROVIDER records.
    virtual HRESULT STDMETHODCALLTYPE GetPreferredProviders(SAFEARRAY** preferredProviders) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreferredProviders(SAFEARRAY* preferredProviders, ULONG* requestID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVisibleProviders(ULONG* age, SAFEARRAY** visibleProviders) = 0;
    virtual HRESULT STDMETHODCALLTYPE ScanNetwork(ULONG* requestID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnection(IMbnConnection** mbnConnection) = 0;
};

struct IMbnRegistration : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetRegisterState(MBN_REGISTER_STATE* registerState) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRegisterMode(MBN_REGISTER_MODE* registerMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProviderID(BSTR* providerID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProviderName(BSTR* providerName) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRoamingText(BSTR* roamingText) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAvailableDataClasses(ULONG* availableDataClasses) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentDataClass(ULONG* currentDataClass) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRegistrationNetworkError(ULONG* registrationNetworkError) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPacketAttachNetworkError(ULONG* packetAttachNetworkError) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRegisterMode(MBN_REGISTER_MODE registerMode, LPCWSTR providerID,
                                                      ULONG dataClass, ULONG* requestID) = 0;
};

struct IMbnRegistrationEvents : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnRegisterModeAvailable(IMbnRegistration* newInterface) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnRegisterStateChange(IMbnRegistration* newInterface) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnPacketServiceStateChange(IMbnRegistration* newInterface) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnSetRegisterModeComplete(IMbnRegistration* newInterface,
                                                                ULONG requestID, HRESULT status) = 0;
};

struct IMbnDeviceServicesManager : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDeviceServicesContext(BSTR networkInterfaceID,
                                                               IMbnDeviceServicesContext** mbnDevicesContext) = 0;
};

struct IMbnDeviceServicesContext : public IUnknown {
    // SAFEARRAY of MBN_DEVICE_SERVICE records.
    virtual HRESULT STDMETHODCALLTYPE EnumerateDeviceServices(SAFEARRAY** deviceServices) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceService(BSTR deviceServiceID, IMbnDeviceService** mbnDevicesService) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MaxCommandSize(ULONG* maxCommandSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MaxDataSize(ULONG* maxDataSize) = 0;
};

struct IMbnDeviceService : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QuerySupportedCommands(ULONG* requestID) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenCommandSession(ULONG* requestID) = 0;
    virtual HRESULT STDMETHODCALLTYPE CloseCommandSession(ULONG* requestID) = 0;
    // deviceServiceData: one-dimensional SAFEARRAY of VT_UI1.
    virtual HRESULT STDMETHODCALLTYPE SetCommand(ULONG commandID, SAFEARRAY* deviceServiceData, ULONG* requestID) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryCommand(ULONG commandID, SAFEARRAY* deviceServiceData, ULONG* requestID) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDataSession(ULONG* requestID) = 0;
    virtual HRESULT STDMETHODCALLTYPE CloseDataSession(ULONG* requestID) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteData(SAFEARRAY* deviceServiceData, ULONG* requestID) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InterfaceID(BSTR* interfaceID) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DeviceServiceID(BSTR* deviceServiceID) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsCommandSessionOpen(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsDataSessionOpen(BOOL* value) = 0;
};

struct IMbnDeviceServicesEvents : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnQuerySupportedCommandsComplete(IMbnDeviceService* deviceService,
                                                                       SAFEARRAY* commandIDList,
                                                                       HRESULT status, ULONG requestID) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnOpenCommandSessionComplete(IMbnDeviceService* deviceService,
                                                                   HRESULT status, ULONG requestID) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnCloseCommandSessionComplete(IMbnDeviceService* deviceService,
                                                                    HRESULT status, ULONG requestID) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnSetCommandComplete(IMbnDeviceService* deviceService, ULONG responseID,
                                                           SAFEARRAY* deviceServiceData, HRESULT status,
                                                           ULONG requestID) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnQueryCommandComplete(IMbnDeviceService* deviceService, ULONG responseID,
                                                             SAFEARRAY* deviceServiceData, HRESULT status,
                                                             ULONG requestID) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnEventNotification(IMbnDeviceService* deviceService, ULONG eventID,
                                                          SAFEARRAY* deviceServiceData) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnOpenDataSessionComplete(IMbnDeviceService* deviceService,
                                                                HRESULT status, ULONG requestID) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnCloseDataSessionComplete(IMbnDeviceService* deviceService,
                                                                 HRESULT status, ULONG requestID) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnWriteDataComplete(IMbnDeviceService* deviceService,
                                                          HRESULT status, ULONG requestID) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnReadData(IMbnDeviceService* deviceService, SAFEARRAY* deviceServiceData) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnInterfaceStateChange(BSTR interfaceID,
                                                             MBN_DEVICE_SERVICES_INTERFACE_STATE stateChange) = 0;
};

// __uuidof(IMbnXxx) for code written against the platform header.
__CRT_UUID_DECL(IMbnInterfaceManager, 0xDCBBBAB6, 0x201B, 0x4BBB, 0xAA, 0xEE, 0x33, 0x8E, 0x36, 0x8A, 0xF6, 0xFA)
__CRT_UUID_DECL(IMbnInterface, 0xDCBBBAB6, 0x2001, 0x4BBB, 0xAA, 0xEE, 0x33, 0x8E, 0x36, 0x8A, 0xF6, 0xFA)
__CRT_UUID_DECL(IMbnRegistration, 0xDCBBBAB6, 0x2009, 0x4BBB, 0xAA, 0xEE, 0x33, 0x8E, 0x36, 0x8A, 0xF6, 0xFA)
__CRT_UUID_DECL(IMbnRegistrationEvents, 0xDCBBBAB6, 0x200A, 0x4BBB, 0xAA, 0xEE, 0x33, 0x8E, 0x36, 0x8A, 0xF6, 0xFA)
__CRT_UUID_DECL(IMbnDeviceServicesManager, 0x20A26258, 0x6811, 0x4478, 0xAC, 0x1D, 0x13, 0x32, 0x4E, 0x45, 0xE4, 0x1C)
__CRT_UUID_DECL(IMbnDeviceServicesContext, 0xFC5AC347, 0x1592, 0x4068, 0x80, 0xBB, 0x6A, 0x57, 0x58, 0x01, 0x50, 0xD8)
__CRT_UUID_DECL(IMbnDeviceService, 0xB3BB9A71, 0xDC70, 0x4BE9, 0xA4, 0xDA, 0x78, 0x86, 0xAE, 0x8B, 0x19, 0x1B)
__CRT_UUID_DECL(IMbnDeviceServicesEvents, 0x0A900C19, 0x6824, 0x4E97, 0xB7, 0x6E, 0xCF, 0x23, 0x9D, 0x0C, 0xA6, 0x42)

#undef HS_MBN_GUID

#endif // own declarations

#endif // HS_MBNAPI_H
