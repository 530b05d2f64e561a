// Turns key=value parameters, merged with the general section of an optional parameter file, into
// AT command containers (one per parameter, in key order).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "hostsync/core/params/IAtInterface.h"

class CConfigParam {
public:
    CConfigParam() = default;

    // 1 when at least one parameter remained after merging, 0 otherwise. Removes a consumed
    // "configfile" entry from the parameters; appends the containers (owned by the caller) to out.
    int BuildAtInterfaces(std::vector<std::string>& parameters, std::vector<IAtInterface*>& out);

    // Reads section general of the named file in the run folder into the map; a key already there
    // keeps its value. Only a plain file name is taken.
    void LoadConfigFile(const std::string& fileName);

private:
    std::map<std::string, std::string> m_mapParams;
};
