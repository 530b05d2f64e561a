// OEM carrier API: firmware, customer-package and carrier-selection queries and settings of the
// modem through AT commands over the MBIM device-service channel, and the text helpers they use.
// Each function that talks to the modem holds the OEM lock around its whole channel use.
#pragma once

#include <string>
#include <vector>

#include "hostsync/core/carrier/CSplitResult.h"

struct OemFlashCheckResult {
    bool Result;          // both installed version texts could be read
    bool FlashModemImage; // the modem firmware differs from the new one
    bool FlashNVMImage;   // the customer package differs from the new NVM version
};

// Carrier switch kinds of OEM_GetCarrierSwitch / OEM_SetCarrierSwitch: 1 carrier lock, 2 manual
// carrier selection, 3 automatic carrier selection, 4 factory-default carrier, other: restore.
OemFlashCheckResult OEM_Check_If_FlashCurrentCarrier(const char* newModemFlsVersion, const char* newNvmVersion);
int OEM_GetCarrierSwitch(int type, int* carrierId, bool* enabled);
int OEM_SetCarrierSwitch(int type, unsigned carrierId, bool enable);
int OEM_GetCurrentCarrierId();
bool OEM_ComparePackageVersion(const char* current, const char* newVersion);
bool OEM_CompareCarrierVersion(const char* current, const char* newVersion);

// Kind 3: carrier version; kind 4: package version; any other kind gives true.
bool CompareVersion(int kind, const char* current, const char* newVersion);
void SplitVersion(std::string text, std::vector<std::string>& out);
std::string GetTextBetween(std::string text, std::string start, std::string end);
// 0 done, 1 empty text, 2 empty separator, 3 fewer than n parts.
int SplitAndPick(CSplitResult& parts, std::string text, std::string separator, int n, std::string& out,
                 int* length);
