// Switch of the modem's GNSS port: the device manager's `Enabled` value in "GNSS\function0" below
// the modem's PCI device key. A small object for the caller's stack; it logs through the shared ILog.
#pragma once

#include <windows.h>

#include "tools/IGlobalTools.h"
#include "tools/UniqueHandle.h"

class CGnssPortSwitch {
public:
    CGnssPortSwitch();
    ~CGnssPortSwitch();
    CGnssPortSwitch(const CGnssPortSwitch&) = delete;
    CGnssPortSwitch& operator=(const CGnssPortSwitch&) = delete;

    // 0 when `Enabled` was written; -1 when no GNSS key was found or the write failed.
    int SetGNSSPortEnable(bool enable);
    // The key that holds the "GNSS" subkey (open for reading, the caller closes it), or null.
    HKEY findReg();
    // Depth-first search below parent\subKey (the key itself included) for a key with a direct
    // subkey named "GNSS"; that key stays open and is returned, or null.
    HKEY QueryKey(HKEY parent, const char* subKey);
    // 1 with *enabled read from "GNSS\function0" `Enabled` below the key; 0 otherwise.
    int read_reg(HKEY key, DWORD* enabled);
    // Writes `Enabled` (REG_DWORD 1 or 0) in "GNSS\function0" below the key.
    bool write_reg(HKEY key, bool enable);

private:
    template <typename... Args>
    void Log(const char* format, Args... args)
    {
        if (m_log)
            m_log->WriteLog(2, format, args...);
    }

    UniqueToolObject<IGlobalTools::ILog> m_log;
};
