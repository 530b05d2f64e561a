// Makes the OEM object named in "nxconfig.ini".
#pragma once

#include <string>

#include "hostsync/core/classes/COemObj.h"

class COemObjFactory {
public:
    // A new OEM object, or null when the name is not registered as an OEM object (empty, misspelt,
    // unregistered, or a strategy's name). The caller deletes it.
    COemObj* CreateOemObj(std::string name);
};
