// The description of an installed configuration package: its version, its type and its carriers
// in file order.
#pragma once

#include <string>
#include <vector>

#include "hostsync/core/carrier/CarrierInfo.h"

class CPackageInfo {
public:
    CPackageInfo() = default;
    ~CPackageInfo() = default;

    std::string GetPackageVer() const { return m_strPackageVer; }
    std::string GetPackageType() const { return m_strPackageType; }
    std::vector<CarrierInfo> GetCarrierList() const { return m_vecCarrierList; }

    void SetPackageVer(const std::string& version) { m_strPackageVer = version; }
    void SetPackageType(const std::string& type) { m_strPackageType = type; }
    void SetCarrierList(const std::vector<CarrierInfo>& carriers) { m_vecCarrierList = carriers; }
    void AddCarrier(const CarrierInfo& carrier) { m_vecCarrierList.push_back(carrier); }

    // Copies the version, the type and the carrier list into another record.
    void CopyTo(CPackageInfo& other) const;

private:
    std::string m_strPackageVer;
    std::string m_strPackageType;
    std::vector<CarrierInfo> m_vecCarrierList;
};
