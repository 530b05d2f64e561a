#include "CConfigParam.h"

#include <windows.h>

#include <memory>
#include <new>

#include "CGlobalFunc.h"
#include "ConfigInterface.h"

namespace {

// A parameter file is named by a plain file name in the run folder: no folder part, no drive.
bool IsPlainFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of("\\/:") == std::string::npos;
}

} // namespace

void CConfigParam::LoadConfigFile(const std::string& fileName)
{
    if (!IsPlainFileName(fileName))
        return;
    std::string path;
    CGlobalFunc::GetRunDir(path);
    path += fileName;

    const DWORD kBufferSize = 4096;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBufferSize]);
    if (!buffer)
        return;
    DWORD length = GetPrivateProfileSectionA("general", buffer.get(), kBufferSize, path.c_str());
    const char* entry = buffer.get();
    const char* end = buffer.get() + length;
    while (entry < end && *entry != '\0') {
        std::string text(entry);
        entry += text.size() + 1;
        std::string key;
        std::string value;
        if (CGlobalFunc::SplitKeyValue(text.c_str(), key, value))
            m_mapParams.insert(std::make_pair(key, value));
    }
}

int CConfigParam::BuildAtInterfaces(std::vector<std::string>& parameters, std::vector<IAtInterface*>& out)
{
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        if (it->find("configfile") == std::string::npos)
            continue;
        std::string key;
        std::string value;
        if (CGlobalFunc::SplitKeyValue(it->c_str(), key, value))
            LoadConfigFile(value);
        parameters.erase(it);
        break;
    }

    for (const std::string& parameter : parameters) {
        std::string key;
        std::string value;
        if (!CGlobalFunc::SplitKeyValue(parameter.c_str(), key, value))
            continue;
        m_mapParams[key] = value;
    }

    auto lock = m_mapParams.find("switchlock");
    if (lock != m_mapParams.end() && lock->second != "off") {
        auto carrier = m_mapParams.find("carrierlock");
        if (carrier != m_mapParams.end()) {
            lock->second = carrier->second;
            m_mapParams.erase(carrier);
        } else {
            lock->second = "101";
        }
    }

    const int result = m_mapParams.empty() ? 0 : 1;
    for (auto& entry : m_mapParams) {
        IAtInterface* container = GetConfigInterface(entry.first, entry.second);
        if (container != nullptr)
            out.push_back(container);
    }
    return result;
}
