// Reads and writes "package_info.xml", the description of an installed configuration package, and
// looks up a carrier ID in "switchtable.xml" by MCCMNC, by MCC or by ICCID range.
#pragma once

#include <string>

#include "hostsync/core/carrier/CPackageInfo.h"

class CXmlParser {
public:
    CXmlParser() = default;
    ~CXmlParser() = default;

    // Reads a whole package_info.xml; an empty path is first set to the default location (the
    // ConfigData folder's "package_info.xml"). 1 when PackageVer, PackageType and CarrierList are
    // all there (info then holds the file's record), 0 with info untouched otherwise.
    int GetPacketXmlInfo(std::string& path, CPackageInfo& info);

    // Writes package_info.xml to path, creating or replacing the file; 1 when it was written.
    int SetPacketXmlInfo(const std::string& path, CPackageInfo& info);

    // The carrier of that id from the package_info.xml at the default location; 1 when found,
    // 0 with carrier untouched otherwise.
    int GetCarrierXmlInfo(std::string id, CarrierInfo& carrier);

    // Look-ups in switchtable.xml; carrierId is set, and 1 returned, only when an entry matches.
    int GetCarrierIdMccmnc(std::string mccmnc, std::string& carrierId);
    int GetCarrierIdMcc(std::string mccmnc, std::string& carrierId);
    int GetCarrierIdIccid(std::string iccid, std::string& carrierId);
};
