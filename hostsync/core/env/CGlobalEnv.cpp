#include "hostsync/core/env/CGlobalEnv.h"

#include <windows.h>

#include "tools/IGlobalTools.h"

CGlobalEnv* CGlobalEnv::s_pInstance = nullptr;

CGlobalEnv::CGlobalEnv()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(0, "[Information][CGlobalEnv::CGlobalEnv()] CGlobalEnv initial enter.");

    char module[520] = {0};
    DWORD length = GetModuleFileNameA(nullptr, module, sizeof(module));
    // A path cut at the buffer's end names no folder of ours (it can name an ancestor).
    std::string modulePath(module, length > 0 && length < sizeof(module) ? length : 0);
    std::string::size_type slash = modulePath.rfind('\\');
    if (slash != std::string::npos) {
        m_strRunPath = modulePath.substr(0, slash + 1);
        m_strCfgDbDir = m_strRunPath + "ConfigData\\";
        m_strCfgDbBkDir = m_strRunPath + "ConfigData_bk\\";
        m_strSrvConfigIni = m_strRunPath + "SrvConfig.ini";
        m_strSuplXml = m_strRunPath + "supl.xml";
        m_strCfgDbBkBkDir = m_strRunPath + "ConfigData_bk_bk\\";
        m_strNxConfigIni = m_strRunPath + "nxconfig.ini";
        m_strSarDprIni = m_strRunPath + "SAR_DPR_PV.ini";
        m_strSarTasIni = m_strRunPath + "SAR_TAS_PV.ini";
        m_strAntConfigTableIni = m_strRunPath + "AntConfigTable_PV.ini";
        log->WriteLog(0, "[Information][CGlobalEnv::CGlobalEnv()] Service run path=%s\r\n , CFG_DBDIR=%s",
                      m_strRunPath.c_str(), m_strCfgDbDir.c_str());
    } else {
        log->WriteLog(0, "[Error][CGlobalEnv::CGlobalEnv()] Invalid run path.");
    }

    // The package folder is watched for packages: make sure it is there (one level, not tested).
    // Without a run path there is none (a bare "Unpack\\" would be a folder of the working folder).
    if (!m_strRunPath.empty()) {
        m_strUmdfPath = m_strRunPath + "Unpack\\";
        DWORD attributes = GetFileAttributesA(m_strUmdfPath.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            CreateDirectoryA(m_strUmdfPath.c_str(), nullptr);
    }

    log->WriteLog(0, "[Information][CGlobalEnv::CGlobalEnv()] Config File path check,umdfPath=%s\r\n ",
                  m_strUmdfPath.c_str());
    log->WriteLog(0, "[Information][CGlobalEnv::CGlobalEnv()] CGlobalEnv initial done.");
}

CGlobalEnv::~CGlobalEnv() = default;

CGlobalEnv* CGlobalEnv::GetInstance()
{
    if (s_pInstance == nullptr)
        s_pInstance = new CGlobalEnv();
    return s_pInstance;
}
