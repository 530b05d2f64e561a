#include "CConfigInfo.h"

#include <objbase.h>
#include <oleauto.h>

#include "CAntCfg.h"
#include "CAntCfg_470.h"
#include "CDprSarCfg.h"
#include "CDprSarCfg_470.h"
#include "CGlobalEnv.h"
#include "CRegistryHelper.h"
#include "CTasSarCfg.h"
#include "CTasSarCfg_470.h"
#include "IGlobalTools.h"
#include "hs_mbnapi.h"

namespace {

const DWORD kCfgDelayMs = 20000;

CConfigInfo::SleepFunction g_sleep = nullptr;

void SleepDelay(DWORD milliseconds)
{
    if (g_sleep != nullptr)
        g_sleep(milliseconds);
    else
        Sleep(milliseconds);
}

// Upper-cases byte by byte; bytes above 0x7F are passed as unsigned values.
std::string ToUpper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// One value of section GENERAL of "SrvConfig.ini": at most 1023 characters, "" when missing.
std::string ReadGeneral(const char* key, const std::string& iniPath)
{
    char buffer[1024] = {0};
    GetPrivateProfileStringA("GENERAL", key, "", buffer, sizeof(buffer), iniPath.c_str());
    return buffer;
}

// The wide text in the system's ANSI code page, sized by a length query.
std::string ToAnsi(const wchar_t* text)
{
    if (text == nullptr || text[0] == L'\0')
        return std::string();
    int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size) - 1);
    return out;
}

// Releases a COM reference when it goes out of scope.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() { Reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T** Out()
    {
        Reset();
        return &m_p;
    }
    void Reset()
    {
        if (m_p != nullptr) {
            m_p->Release();
            m_p = nullptr;
        }
    }

private:
    T* m_p = nullptr;
};

} // namespace

CConfigInfo::CConfigInfo() : m_bCfgEnable(false) {}

CConfigInfo::~CConfigInfo() {}

void CConfigInfo::SetSleepFunction(SleepFunction sleep)
{
    g_sleep = sleep;
}

template <class BodySar, class TasSar, class Ant>
int CConfigInfo::RunTableWriters()
{
    if (!CfgEnable()) {
        GetLogInstance()->WriteLog(2, "[Info][CConfigInfo]GetCfgInfo no need set cfg info****.");
        return 0;
    }
    // Each writer queries the modem when it is made; all three live until the last has sent.
    BodySar bodySar(m_StrMccInfo, m_StrBoardProduct);
    bodySar.SetBodySar();
    TasSar tasSar(m_StrMccInfo, m_StrBoardProduct);
    tasSar.SetTasSar();
    Ant ant(m_StrMccInfo, m_StrBoardProduct);
    ant.SetAntCfg();
    return 0;
}

int CConfigInfo::SetCfgInfo()
{
    GetCfgInfo();
    return 0;
}

int CConfigInfo::SetCfgInfoDelayed()
{
    SleepDelay(kCfgDelayMs);
    return RunTableWriters<CDprSarCfg_470, CTasSarCfg_470, CAntCfg_470>();
}

int CConfigInfo::SetCfgInfo_450()
{
    return RunTableWriters<CDprSarCfg, CTasSarCfg, CAntCfg>();
}

int CConfigInfo::GetCfgInfo()
{
    return RunTableWriters<CDprSarCfg_470, CTasSarCfg_470, CAntCfg_470>();
}

bool CConfigInfo::CfgEnable()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info][CConfigInfo]CfgEnable begin.");

    m_StrMccInfo.clear();
    m_StrBoardProduct.clear();
    bool result = false;
    CGlobalEnv env;

    std::string product;
    CRegistryHelper registry;
    registry.GetBaseBoardProduct("BaseBoardProduct", product);
    std::string srvConfig = env.GetSrvConfigIni();

    std::string netBoardProduct = ToUpper(ReadGeneral("NetBoardProduct", srvConfig));
    product = ToUpper(product);

    if (netBoardProduct.find(product) == std::string::npos) {
        // A product configured without a country.
        std::string baseBoardProduct = ToUpper(ReadGeneral("BaseBoardProduct", srvConfig));
        if (baseBoardProduct.find(product) != std::string::npos) {
            m_StrMccInfo = "";
            m_StrBoardProduct = product;
            result = true;
        }
        log->WriteLog(2,
                      "[Info][CConfigInfo]CfgEnable done BASEBOARDPRODUCT-REG=%s, BASEBOARDPRODUCT-Config=%s "
                      "retValue=%d.",
                      product.c_str(), baseBoardProduct.c_str(), result ? 1 : 0);
    } else {
        // A product configured per country.
        std::string providerId;
        GetMccInfo(providerId);
        std::string netMccId = ToUpper(ReadGeneral("NetMccId", srvConfig));
        providerId = ToUpper(providerId);
        if (!providerId.empty()) {
            m_StrMccInfo = providerId.substr(0, 3);
            m_StrBoardProduct = product;
            if (netMccId.find(product + "_" + m_StrMccInfo) == std::string::npos)
                m_StrMccInfo = "";
            result = true;
        }
        log->WriteLog(2,
                      "[Info][CConfigInfo]CfgEnable done BASEBOARDPRODUCT-REG=%s, "
                      "strCfgNetBoadProductID-Config=%s, strCfgNetMccInfo-Config=%s, m_StrMccInfo=%s, "
                      "retValue=%d.",
                      product.c_str(), netBoardProduct.c_str(), netMccId.c_str(), m_StrMccInfo.c_str(),
                      result ? 1 : 0);
    }

    m_bCfgEnable = result;
    return result;
}

int CConfigInfo::GetMccInfo(std::string& out)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[info][CConfigInfo::GetMccInfo]GetMccInfo begin");

    ComRef<IMbnInterfaceManager> manager;
    SAFEARRAY* interfaces = nullptr;

    // COM stays initialised on this thread: every pass after the first gets S_FALSE here.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        log->WriteLog(0, "[Fail][CConfigInfo::GetMccInfo] CoInitializeEx Fail. Error Code %d",
                      static_cast<int>(GetLastError()));
    } else if (FAILED(CoCreateInstance(CLSID_MbnInterfaceManager, nullptr, CLSCTX_ALL, IID_IMbnInterfaceManager,
                                       reinterpret_cast<void**>(manager.Out()))) ||
               manager.Get() == nullptr) {
        log->WriteLog(0, "[Fail][CConfigInfo::GetMccInfo] CoCreateInstance Fail. Error Code %d",
                      static_cast<int>(GetLastError()));
    } else if (FAILED(hr = manager->GetInterfaces(&interfaces))) {
        log->WriteLog(0, "[error][CConfigInfo::GetMccInfo] Get All Interface Fail.Return value hr=0x%x",
                      static_cast<unsigned>(hr));
    } else {
        LONG lower = 0;
        LONG upper = -1;
        if (interfaces == nullptr || FAILED(SafeArrayGetLBound(interfaces, 1, &lower)) ||
            FAILED(SafeArrayGetUBound(interfaces, 1, &upper))) {
            lower = 0;
            upper = -1;
        }
        for (LONG index = lower; index <= upper; ++index) {
            ComRef<IUnknown> element;
            hr = SafeArrayGetElement(interfaces, &index, reinterpret_cast<void*>(element.Out()));
            if (FAILED(hr)) {
                log->WriteLog(0, "[error][CConfigInfo::GetMccInfo] SafeArrayGetElement Fail. Error Result hr=0x%x",
                              static_cast<unsigned>(hr));
                break;
            }
            ComRef<IMbnRegistration> registration;
            if (element.Get() == nullptr ||
                FAILED(element->QueryInterface(IID_IMbnRegistration,
                                               reinterpret_cast<void**>(registration.Out())))) {
                log->WriteLog(2, "[info][CConfigInfo::GetMccInfo]QueryInterface fail");
                break;
            }
            if (registration.Get() == nullptr) {
                log->WriteLog(2, "[info][CConfigInfo::GetMccInfo]NULL == mRegInterface");
                break;
            }
            BSTR providerId = nullptr;
            hr = registration->GetProviderID(&providerId);
            if (hr == S_OK) {
                out = ToAnsi(providerId);
                SysFreeString(providerId);
                log->WriteLog(2, "[info][CConfigInfo::GetMccInfo]GetMccInfo strMccInfo=%s", out.c_str());
            } else {
                SysFreeString(providerId);
                log->WriteLog(0, "[Error][CConfigInfo::CoCreateInstance] GetProviderID Fail.Error Result hr=0x%x",
                              static_cast<unsigned>(hr));
                break;
            }
        }
        if (interfaces != nullptr) {
            SafeArrayDestroy(interfaces);
            interfaces = nullptr;
        }
        log->WriteLog(2, "[info][CConfigInfo::GetMccInfo]GetMccInfo END");
    }

    if (interfaces != nullptr)
        SafeArrayDestroy(interfaces);
    manager.Reset();
    log->WriteLog(2, "[info][CStateWork::GetMccInfo]GetMccInfo Exit");
    return 1;
}
