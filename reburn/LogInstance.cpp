// The program's debug log: one logger bound to "SwitchDebugLog.log" beside the program, made on
// first use and kept for the life of the process.
#include "IGlobalTools.h"

#include <string>

IGlobalTools::ILogEx* GetLogInstance()
{
    static IGlobalTools::ILogEx* logger = nullptr;
    if (logger != nullptr)
        return logger;

    char modulePath[520] = {};
    GetModuleFileNameA(nullptr, modulePath, sizeof(modulePath) - 1);
    std::string path = modulePath;
    size_t slash = path.rfind('\\');
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "SwitchDebugLog.log";

    void* object = nullptr;
    if (GetToolObject(IID_ILogEx, &object) == 1) {
        logger = static_cast<IGlobalTools::ILogEx*>(object);
        logger->SetLogFile(path.c_str());
    }
    return logger;
}
