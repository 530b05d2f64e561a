/*
 * Copies one package record's version, type and carrier list into another; copying onto itself
 * does nothing.
 */
#include "hostsync/core/carrier/CPackageInfo.h"

void CPackageInfo::CopyTo(CPackageInfo& other) const
{
    if (&other == this)
        return;
    other.m_strPackageVer = m_strPackageVer;
    other.m_strPackageType = m_strPackageType;
    other.m_vecCarrierList = m_vecCarrierList;
}
