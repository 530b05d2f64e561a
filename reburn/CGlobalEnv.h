// Reburn's paths and registry keys: the firmware-flash folder under the Windows folder and the
// flash service's keys. One process-wide object, made on first use (one thread, no lock) and
// never freed.
#pragma once

#include <string>

class CGlobalEnv {
public:
    static CGlobalEnv* GetInstance();

    std::string GetFlashPath() const { return m_flashPath; }
    std::string GetFlashServiceKey() const { return m_flashServiceKey; }
    std::string GetMbimToolkitKey() const { return m_mbimToolkitKey; }

private:
    CGlobalEnv();
    CGlobalEnv(const CGlobalEnv&) = delete;
    CGlobalEnv& operator=(const CGlobalEnv&) = delete;

    std::string m_runPath;
    std::string m_fwDataPath;
    std::string m_windowsPath;
    std::string m_umdfPath;
    std::string m_flashPath;
    std::string m_flashServiceKey;
    std::string m_mbimToolkitKey;
};
