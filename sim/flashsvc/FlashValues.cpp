/*
 * Reads and writes REG_DWORD and REG_SZ values under HKLM keys in the 32-bit registry view,
 * opening and closing a handle around each access. Writes create a missing key; reads never do, so
 * a missing key reads as a missing value. ClearValues deletes the hand-over values one by one.
 * DeleteKeys clears them first, then removes both keys.
 */
#include "sim/flashsvc/FlashValues.h"

namespace flashsim {

namespace {

// The same rights are used to open and to create, so a key made by a write lies in the view the
// reads use.
const REGSAM kAccess = KEY_READ | KEY_WRITE | KEY_WOW64_32KEY;

HKEY OpenKey(const char* key, bool create)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, kAccess, &handle) == ERROR_SUCCESS)
        return handle;
    // create short-circuits: reads pass false and never make a key.
    if (create && RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  kAccess, nullptr, &handle, nullptr) == ERROR_SUCCESS)
        return handle;
    return nullptr;
}

bool Write(const char* key, const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY handle = OpenKey(key, true);
    if (handle == nullptr)
        return false;
    bool ok = RegSetValueExA(handle, name, 0, type, static_cast<const BYTE*>(data), size) ==
              ERROR_SUCCESS;
    RegCloseKey(handle);
    return ok;
}

} // namespace

bool WriteDword(const char* key, const char* name, DWORD value)
{
    return Write(key, name, REG_DWORD, &value, sizeof(value));
}

bool WriteString(const char* key, const char* name, const std::string& value)
{
    // The size includes the terminating NUL, so an empty string writes one byte.
    return Write(key, name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

bool ReadDword(const char* key, const char* name, DWORD& value)
{
    HKEY handle = OpenKey(key, false);
    if (handle == nullptr)
        return false;
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    // A value of another type fails the type check. Data larger than 4 bytes fails the query.
    // Either way value is left untouched.
    bool ok = RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(&data),
                               &size) == ERROR_SUCCESS &&
              type == REG_DWORD;
    RegCloseKey(handle);
    if (ok)
        value = data;
    return ok;
}

bool ReadString(const char* key, const char* name, std::string& value)
{
    HKEY handle = OpenKey(key, false);
    if (handle == nullptr)
        return false;
    char data[256] = {};
    DWORD type = 0;
    // One byte fewer than the buffer is offered, so the zero-filled last byte ends the text even
    // if the stored data lacks a terminator. Data over 255 bytes fails the read.
    DWORD size = sizeof(data) - 1;
    bool ok = RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(data),
                               &size) == ERROR_SUCCESS &&
              type == REG_SZ;
    RegCloseKey(handle);
    if (ok)
        value = data;
    return ok;
}

void ClearValues()
{
    const char* serviceValues[] = {"fls_ready", "Flash_OnGoing", "Flash_Result", "Flash_Progress",
                                   "iReburnState"};
    if (HKEY handle = OpenKey(kFlashServiceKey, false)) {
        for (const char* name : serviceValues)
            RegDeleteValueA(handle, name);
        RegCloseKey(handle);
    }
    if (HKEY handle = OpenKey(kToolkitKey, false)) {
        RegDeleteValueA(handle, "FlashState");
        RegCloseKey(handle);
    }
}

void DeleteKeys()
{
    ClearValues();
    // KEY_WOW64_32KEY selects the same view the opens used. RegDeleteKeyExA removes only a key
    // with no subkeys.
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kFlashServiceKey, KEY_WOW64_32KEY, 0);
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kToolkitKey, KEY_WOW64_32KEY, 0);
}

} // namespace flashsim
