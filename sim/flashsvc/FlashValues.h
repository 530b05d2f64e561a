// The flash service's registry values as the simulated service and the tests see them: REG_DWORD
// and REG_SZ values under HKLM "SOFTWARE\WOW6432Node\Quorvel\FlashService" and "...\MBIMToolkit".
#pragma once

#include <windows.h>

#include <string>

namespace flashsim {

constexpr char kFlashServiceKey[] = "SOFTWARE\\WOW6432Node\\Quorvel\\FlashService";
constexpr char kToolkitKey[] = "SOFTWARE\\WOW6432Node\\Quorvel\\MBIMToolkit";
constexpr char kPortCheckEvent[] = "Global\\PVT_NOTIFY_EVENT";

bool WriteDword(const char* key, const char* name, DWORD value);
// False when the value is missing or not a REG_DWORD.
bool ReadDword(const char* key, const char* name, DWORD& value);
// False when the value is missing or not a REG_SZ.
bool ReadString(const char* key, const char* name, std::string& value);
bool WriteString(const char* key, const char* name, const std::string& value);
// Removes every value of the hand-over (both keys) and iReburnState; the keys stay.
void ClearValues();
// Removes both keys with their values.
void DeleteKeys();

} // namespace flashsim
