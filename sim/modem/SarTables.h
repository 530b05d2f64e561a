// The modem's SAR and antenna tables: body SAR and TAS enable flags, selected profile, per-profile
// band entries and TAS parameters, the antenna basic parameters and the GPO tables. Writes change
// the state (file "sar_tables.txt" of the state folder), queries answer from it.
//
//   AT+BODYSAREN=<n>, AT+GTTASEN=<n>            enable flag
//   AT+BODYSARPROFILE=<0|1>, AT+GTTASPROFILE=<0|1>  select the profile that later commands use
//   AT+BODYSAR =<t>,<v>,"<mask>",...            set entries (type digit t) of the selected profile
//   AT+GTTAS=<t>,<v>,"<mask>",...               the same for TAS
//   AT+BODYSAR?, AT+GTTAS?                       one line per entry of the selected profile:
//                                               +BODYSAR: <t>,<v>,"<mask>"
//   AT+GTTASCFG=<text>, AT+GTTASCFG?             TAS parameters (+GTTASCFG: <text>)
//   AT+GTANTTUNINGEN, AT+GTANTCTRLMODE, AT+GTANTTUNEMODE = <text>   antenna basic parameters
//   AT+GTANTGPOCFG = <table>,<rest>              keeps the whole argument as the table's text
//   AT+GTANTGPOCFG?                              +GTANTGPOCFG: <argument> for table 0, then table 1
// Malformed writes answer ERROR.
#pragma once

#include <map>
#include <string>

namespace hssim {

// Registers the handlers above (called by RegisterBuiltinHandlers).
void RegisterSarTableHandlers();

// State file and its keys, for tests that look at or seed the tables directly.
constexpr const char* kSarTablesFile = "sar_tables.txt";

}  // namespace hssim
