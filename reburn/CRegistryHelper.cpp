/*
 * Writes one REG_SZ value under the flash service's HKLM key, whose path comes from the global
 * environment object. The key is opened with 32-bit registry view access and created when that
 * open fails. After creation the handle is closed and the key is reopened with the same rights as
 * the first open, so the value is only written through a handle from RegOpenKeyExA. The result
 * stays 1 until the write succeeds.
 */
#include "reburn/CRegistryHelper.h"

#include <windows.h>

#include "reburn/CGlobalEnv.h"
#include "tools/IGlobalTools.h"
#include "tools/UniqueHandle.h"

int CRegistryHelper::SetReburnRegValue(const std::string name, const std::string value)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    const std::string keyPath = CGlobalEnv::GetInstance()->GetFlashServiceKey();
    log->WriteLog(2, "[Info][SetReburnRegValue](%s,%s) enter, path=%s", name.c_str(), value.c_str(),
                  keyPath.c_str());

    int result = 1;
    UniqueRegKey key;
    const REGSAM openAccess = KEY_READ | KEY_WRITE | KEY_WOW64_32KEY; // 0x2021F
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, openAccess, key.put());
    // Creation is tried only when the open fails, so an existing key is never recreated.
    if (status != ERROR_SUCCESS) {
        UniqueRegKey created;
        status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, created.put(),
                                 nullptr);
        if (status != ERROR_SUCCESS) {
            log->WriteLog(0, "[Error][CRegistryHelper::SetReburnRegValue] Create monitor-reg key fail.return=%d,Err-Code %d",
                          static_cast<int>(status), static_cast<int>(GetLastError()));
            log->WriteLog(2, "[Info][CRegistryHelper::]SetReburnRegValue(%d) done.", result);
            return result;
        }
        // The creation handle is closed at once; the value goes through the reopened handle below.
        created.reset();
        log->WriteLog(0, "[Error][CRegistryHelper::SetReburnRegValue] Create monitor-reg key success.");
        status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, openAccess, key.put());
        if (status != ERROR_SUCCESS) {
            log->WriteLog(0, "[Error][CRegistryHelper::SetReburnRegValue] Open monitor-reg key fail.return=%d, Err-Code %d",
                          static_cast<int>(status), static_cast<int>(GetLastError()));
            // A failed open gives no key to close.
            key.release();
        }
    }

    // The key is empty when the reopen failed, so the write is skipped and 1 is returned.
    if (key) {
        status = RegSetValueExA(key.get(), name.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>(value.size() + 1));
        if (status != ERROR_SUCCESS) {
            // The registry reports its error by return value; the thread's last error is not set.
            log->WriteLog(0, "[Error][CRegistryHelper::SetReburnRegValue] Set key-value fail. Code %d",
                          static_cast<int>(status));
        } else {
            result = 0;
        }
        // Closes the key before the final log line; the early return above leaves with no key
        // open.
        key.reset();
    }

    log->WriteLog(2, "[Info][CRegistryHelper::]SetReburnRegValue(%d) done.", result);
    return result;
}
