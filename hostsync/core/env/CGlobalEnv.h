// The service's environment: the run folder (the program's folder) and the fixed paths under it.
#pragma once

#include <string>

class CGlobalEnv {
public:
    CGlobalEnv();
    ~CGlobalEnv();

    // The process-wide instance, made on the first call and never freed.
    static CGlobalEnv* GetInstance();

    std::string GetCfgDbDir() const { return m_strCfgDbDir; }
    std::string GetUmdfPath() const { return m_strUmdfPath; }
    std::string GetRunPath() const { return m_strRunPath; }
    std::string GetCfgDbBkDir() const { return m_strCfgDbBkDir; }
    std::string GetSrvConfigIni() const { return m_strSrvConfigIni; }
    std::string GetSuplXml() const { return m_strSuplXml; }
    std::string GetCfgDbBkBkDir() const { return m_strCfgDbBkBkDir; }
    std::string GetNxConfigIni() const { return m_strNxConfigIni; }
    std::string GetSarDprIni() const { return m_strSarDprIni; }
    std::string GetSarTasIni() const { return m_strSarTasIni; }
    std::string GetAntConfigTableIni() const { return m_strAntConfigTableIni; }

private:
    std::string m_strCfgDbDir;
    std::string m_strUmdfPath;
    std::string m_strRunPath;
    std::string m_strCfgDbBkDir;
    std::string m_strSrvConfigIni;
    std::string m_strSuplXml;
    std::string m_strCfgDbBkBkDir;
    std::string m_strNxConfigIni;
    std::string m_strSarDprIni;
    std::string m_strSarTasIni;
    std::string m_strAntConfigTableIni;

    static CGlobalEnv* s_pInstance;
};
