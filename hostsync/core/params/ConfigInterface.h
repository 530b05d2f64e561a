// The parameter command vocabulary: a parameter key's config mode and the AT command container that
// one key=value parameter asks for.
#pragma once

#include <list>
#include <string>

#include "hostsync/core/params/IAtInterface.h"

// Config modes of the parameter keys (7 is not used).
enum ConfigMode {
    CONFIG_MODE_GNSS = 0,
    CONFIG_MODE_AGPS = 1,
    CONFIG_MODE_NMEACOM = 2,
    CONFIG_MODE_CARRIERID = 3,
    CONFIG_MODE_BODYSAR_TABLE = 4,
    CONFIG_MODE_RTSAR_TABLE = 5,
    CONFIG_MODE_SUPL = 6,
    CONFIG_MODE_SWITCHLOCK = 8,
    CONFIG_MODE_SARMODE = 9,
    CONFIG_MODE_SETMODE = 10,
    CONFIG_MODE_UNKNOWN = 11,
};

// The config mode of a key, compared exactly and case-sensitively.
int GetConfigMode(const std::string& key);

// A new AtContainer with the commands of one parameter (the caller deletes it), or null when the
// parameter yields no command.
IAtInterface* GetConfigInterface(std::string key, std::string& value);

// Appends the commands of the table file's Parameter section: body SAR ("AT+BODYSAR=<value>") or
// TAS (key "at0": "AT+GTTASCFG=<value>", other keys "AT+GTTAS=<value>"). The table file lies in
// the run folder: iniPath is its plain file name or the run folder's path followed by one (letter
// case ignored); any other path, and a device name, reads nothing.
void GetSarAt(bool bodySar, std::string iniPath, std::list<std::string>& out);

// The run folder followed by the file name.
std::string GetRunFilePath(std::string fileName);

// Always an empty text.
std::string GetEmptyFilePath(std::string fileName);
