/*
 * Merges key=value parameters with the general section of an optional parameter file and turns
 * each merged entry into an AT command container. BuildAtInterfaces first consumes the first
 * parameter that holds "configfile" and loads that file through LoadConfigFile. It then lays the
 * remaining pairs over the map, and a switchlock entry takes over any carrierlock value. Last, it
 * asks GetConfigInterface for one container per entry, in the map's key order.
 */
#include "hostsync/core/params/CConfigParam.h"

#include <windows.h>

#include "hostsync/core/env/CGlobalFunc.h"
#include "hostsync/core/params/ConfigInterface.h"

void CConfigParam::LoadConfigFile(const std::string& fileName)
{
    // A parameter file is named by a plain file name in the run folder: no folder part, no drive.
    if (!CGlobalFunc::IsPlainFileName(fileName))
        return;
    std::string path;
    CGlobalFunc::GetRunDir(path);
    path += fileName;

    // insert leaves a key that is already in the map untouched, so a value read earlier wins over
    // the file's value.
    for (auto& pair : CGlobalFunc::ReadSectionPairs("general", path, 4096))
        m_mapParams.insert(std::move(pair));
}

int CConfigParam::BuildAtInterfaces(std::vector<std::string>& parameters, std::vector<IAtInterface*>& out)
{
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        // This is a substring match, so any parameter that holds "configfile" anywhere counts,
        // such as "configfile=a.ini".
        if (it->find("configfile") == std::string::npos)
            continue;
        std::string key;
        std::string value;
        if (CGlobalFunc::SplitKeyValue(it->c_str(), key, value))
            LoadConfigFile(value);
        // erase invalidates it, so the loop must stop here; only the first matching entry is
        // consumed.
        parameters.erase(it);
        break;
    }

    for (const std::string& parameter : parameters) {
        std::string key;
        std::string value;
        if (!CGlobalFunc::SplitKeyValue(parameter.c_str(), key, value))
            continue;
        // Assignment lets a later duplicate, or any parameter, overwrite a value that came from
        // the file.
        m_mapParams[key] = value;
    }

    auto lock = m_mapParams.find("switchlock");
    // For example, switchlock=on with carrierlock=310 becomes switchlock=310 and carrierlock is
    // dropped. Without carrierlock the value becomes "101". A value of "off" is left alone.
    if (lock != m_mapParams.end() && lock->second != "off") {
        auto carrier = m_mapParams.find("carrierlock");
        if (carrier != m_mapParams.end()) {
            lock->second = carrier->second;
            m_mapParams.erase(carrier);
        } else {
            lock->second = "101";
        }
    }

    // This is taken before the containers are built, so it is 1 even when every GetConfigInterface
    // call returns null.
    const int result = m_mapParams.empty() ? 0 : 1;
    for (auto& entry : m_mapParams) {
        IAtInterface* container = GetConfigInterface(entry.first, entry.second);
        if (container != nullptr)
            out.push_back(container);
    }
    return result;
}
