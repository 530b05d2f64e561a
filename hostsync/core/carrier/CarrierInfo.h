// One carrier of a configuration package: its ID and version, and the firmware image and customer
// package files that belong to it, each with its version.
#pragma once

#include <string>

struct CarrierInfo {
    std::string CarrierId;
    std::string CarrierVer;
    std::string FWImageFile;
    std::string FWImageVer;
    std::string CustPackFile;
    std::string CustPackVer;
};
