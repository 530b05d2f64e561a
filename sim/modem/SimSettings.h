// Setting keys of the simulated Mobile Broadband server (StateFiles::Settings of the state folder).
// HRESULT values are written as numbers ("0x80004005" or decimal); a missing key means success / the
// default. Completion modes: "normal", "never", "late:<ms>", "early" (delivered while the call that
// requested it has not yet returned), "wrong_id" (request ID + 1000), "status:<hr>", "unheld"
// (delivered on time without the server holding a reference on the sink; a call the sink makes back
// into the device service from the callback returns only once the client has released the
// device-services manager, at most 10 s, so the callback runs on across the client's close),
// "twice" (set-command only: the request is completed once more, with the same reply, at the
// client's next call into the server, so after the client has taken the first completion) and
// "twice_error" (as "twice", the second completion carrying "\r\nERROR\r\n").
#pragma once

#include <string>

namespace hssim {
namespace ServerKey {

// Class factories: CreateInstance fails with this HRESULT.
constexpr const char* CreateInterfaceManagerHr = "server.create_hr.interface_manager";
constexpr const char* CreateDeviceServicesManagerHr = "server.create_hr.device_services_manager";

// Interface manager.
constexpr const char* InterfaceCount = "server.interfaces";  // 0, 1 or 2; default 1
constexpr const char* GetInterfacesHr = "server.get_interfaces_hr";
constexpr const char* IfMgrContainerHr = "server.ifmgr.container_hr";  // QueryInterface(IConnectionPointContainer)
constexpr const char* IfMgrFindCpHr = "server.ifmgr.find_cp_hr";
constexpr const char* IfMgrAdviseHr = "server.ifmgr.advise_hr";

// Per interface i (0 or 1): build the key with InterfaceKey(i, "...").
constexpr const char* IfId = "id";                    // default {5A1E0000-0000-4000-8000-00000000000i}
constexpr const char* IfIdHr = "id_hr";               // get_InterfaceID
constexpr const char* IfReadyState = "ready_state";   // default 1 (initialized)
constexpr const char* IfReadyStateHr = "ready_state_hr";
constexpr const char* IfRegistrationHr = "registration_hr";  // QueryInterface(IMbnRegistration)
constexpr const char* IfProviderId = "provider";      // default "310410"
constexpr const char* IfProviderIdHr = "provider_hr"; // GetProviderID
constexpr const char* IfRegisterState = "register_state";  // default 3 (home)

inline std::string InterfaceKey(int index, const char* name)
{
    return "server.if" + std::to_string(index) + "." + name;
}

// Device-services manager, context and service.
constexpr const char* DsMgrContainerHr = "server.dsmgr.container_hr";
constexpr const char* DsMgrFindCpHr = "server.dsmgr.find_cp_hr";
constexpr const char* DsMgrAdviseHr = "server.dsmgr.advise_hr";
constexpr const char* ContextHr = "server.context_hr";          // GetDeviceServicesContext result
constexpr const char* ContextNull = "server.context_null";      // 1: no context object
constexpr const char* ServiceHr = "server.service_hr";          // GetDeviceService result
constexpr const char* ServiceNull = "server.service_null";      // 1: no service object
constexpr const char* SessionAlreadyOpen = "server.session_already_open";  // 1: IsCommandSessionOpen TRUE
constexpr const char* OpenSessionHr = "server.open_session_hr";
constexpr const char* OpenCompletion = "server.open_completion";
constexpr const char* CloseSessionHr = "server.close_session_hr";
constexpr const char* CloseCompletion = "server.close_completion";
constexpr const char* SetCommandHr = "server.set_command_hr";
constexpr const char* SetCompletion = "server.set_completion";

}  // namespace ServerKey

using ServerKey::InterfaceKey;

// Name of the per-process event that the server of process `pid` waits on for a registration
// change, for the state folder `stateDir` (folders do not disturb each other).
std::string RegistrationEventName(const std::string& stateDir, unsigned long pid);
constexpr const char* kWatchersFile = "watchers.txt";  // see Watchers.h

}  // namespace hssim
