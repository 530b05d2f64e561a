// The service's log accessor: one ILogEx bound to "Hostsync.log" beside the program.
#include "IGlobalTools.h"

#include <string>

namespace {

// Stand-in used only while the factory yields no logger, so that callers always get an object.
class CDiscardLog : public IGlobalTools::ILogEx {
public:
    void SetLogFile(const char*) override {}
    int WriteLog(int, const char*, ...) override { return 0; }
    void Release() override {}
};

IGlobalTools::ILogEx* g_serviceLog = nullptr;

} // namespace

IGlobalTools::ILogEx* GetLogInstance()
{
    if (g_serviceLog != nullptr)
        return g_serviceLog;

    char module[520] = {0};
    DWORD length = GetModuleFileNameA(nullptr, module, sizeof(module));
    std::string path(module, length < sizeof(module) ? length : sizeof(module) - 1);
    std::string::size_type slash = path.rfind('\\');
    path = (slash == std::string::npos) ? std::string() : path.substr(0, slash + 1);
    path += "Hostsync.log";

    void* object = nullptr;
    if (GetToolObject(IID_ILogEx, &object) != 1 || object == nullptr) {
        static CDiscardLog discard;
        return &discard;   // the factory is asked again on the next call
    }
    g_serviceLog = static_cast<IGlobalTools::ILogEx*>(object);
    g_serviceLog->SetLogFile(path.c_str());
    return g_serviceLog;
}
