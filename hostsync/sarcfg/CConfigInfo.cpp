#include "hostsync/sarcfg/CConfigInfo.h"

#include <objbase.h>
#include <oleauto.h>

#include <cstdio>

#include "hostsync/sarcfg/CAntCfg.h"
#include "hostsync/sarcfg/CAntCfg_470.h"
#include "hostsync/sarcfg/CAtExecute.h"
#include "hostsync/core/params/CConfigParam.h"
#include "hostsync/sarcfg/CDprSarCfg.h"
#include "hostsync/sarcfg/CDprSarCfg_470.h"
#include "hostsync/core/env/CGlobalEnv.h"
#include "hostsync/core/env/CRegistryHelper.h"
#include "hostsync/sarcfg/CTasSarCfg.h"
#include "hostsync/sarcfg/CTasSarCfg_470.h"
#include "hostsync/core/common/FileNameRules.h"
#include "tools/IGlobalTools.h"
#include "hostsync/core/env/IniReaders.h"
#include "hostsync/core/service/MbnProviderWalk.h"
#include "tools/OemLock.h"
#include "hostsync/sarcfg/SarBandKeys.h"
#include "hostsync/sarcfg/SarTableFile.h"
#include "mbnapi/hs_mbnapi.h"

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

// Longest value of "SrvConfig.ini" and of a SAR table file that counts; a longer one is refused
// whole, never cut.
const size_t kMaxValueChars = 1023;

// A profile value read whole (ReadIniValue with the longest value that counts). An over-long value
// gives false and a level-0 line naming the key; value is then empty.
bool ReadProfileValue(const char* section, const char* key, const char* defaultText, const std::string& iniPath,
                      std::string& value)
{
    if (!ReadIniValue(section, key, defaultText, iniPath.c_str(), kMaxValueChars, value)) {
        GetLogInstance()->WriteLog(0, "[Error][CConfigInfo]%s of %s refused: value longer than %d characters.", key,
                                   iniPath.c_str(), static_cast<int>(kMaxValueChars));
        value.clear();
        return false;
    }
    return true;
}

// One value of section GENERAL of "SrvConfig.ini"; "" when missing or refused as over-long.
std::string ReadGeneral(const char* key, const std::string& iniPath, bool* refused = nullptr)
{
    std::string value;
    const bool ok = ReadProfileValue("GENERAL", key, "", iniPath, value);
    if (refused != nullptr)
        *refused = !ok;
    return value;
}

// A table text may go into an AT command when each of its comma-separated fields, without one pair
// of double quotes around it, passes the check of the table writers' values: a ";"-chained
// command, a line end or a stray quote refuse the whole text.
bool IsSafeTableText(const std::string& text)
{
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        std::string field = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
            field = field.substr(1, field.size() - 2);
        if (!SarRules::IsSafeAtValue(field))
            return false;
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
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

// Path of a SAR table file: "<run folder><name>.ini", the name from "SrvConfig.ini" or, when that
// is empty, the registry's SAR table ID. Only a plain file name directly in the run folder is taken
// (FileNameRules::IsPlainFileName: no folder or drive part, no device such as COM1, the modem's
// port): another name, a name refused as over-long and a path of the table writers' refused length
// give an empty path, which reads as a missing file.
std::string SarTablePath(const char* key, const CGlobalEnv& env)
{
    bool refused = false;
    std::string name = ReadGeneral(key, env.GetSrvConfigIni(), &refused);
    if (refused)
        return std::string();
    if (name.empty()) {
        CRegistryHelper registry;
        if (registry.GetSarTableId("BaseBoardProduct", name) != 0)
            name.clear();
    }
    if (!FileNameRules::IsPlainFileName(name + ".ini")) {
        GetLogInstance()->WriteLog(2, "[Info][CConfigInfo]SAR table name %s is not a plain file name.",
                                   name.c_str());
        return std::string();
    }
    const std::string path = env.GetRunPath() + name + ".ini";
    if (path.size() >= SarRules::kMaxTablePathChars) {
        GetLogInstance()->WriteLog(0, "[Error][CConfigInfo]SAR table path refused, too long: %s.", path.c_str());
        return std::string();
    }
    return path;
}

// One table text of a table file (section Table0, Table1 or Parameter); an empty path reads as
// empty. An over-long text and one that may not stand in an AT command are refused with a level-0
// line and read as empty: they send nothing.
std::string ReadTableText(const char* section, const char* key, const std::string& path)
{
    if (path.empty())
        return std::string();
    std::string text;
    if (!ReadProfileValue(section, key, "", path, text))
        return std::string();
    if (!IsSafeTableText(text)) {
        GetLogInstance()->WriteLog(0, "[Error][CConfigInfo]%s of [%s] refused: not allowed in an AT command.", key,
                                   section);
        return std::string();
    }
    return text;
}

std::string ReadTableText(int table, const char* key, const std::string& path)
{
    return ReadTableText(table == 0 ? "Table0" : "Table1", key, path);
}

// Probes of a table text "<..k>,a,b,c,d": "k,a,b" and "k,c,d"; an unpaired last field gives
// nothing. A text without a comma, or one that begins with a comma (no kind character), gives none.
std::vector<std::string> TableProbes(const std::string& text)
{
    std::vector<std::string> probes;
    const size_t comma = text.find(',');
    if (comma == std::string::npos || comma == 0)
        return probes;
    const std::string kind(1, text[comma - 1]);
    std::vector<std::string> fields;
    size_t start = comma + 1;
    for (;;) {
        const size_t next = text.find(',', start);
        fields.push_back(text.substr(start, next == std::string::npos ? std::string::npos : next - start));
        if (next == std::string::npos)
            break;
        start = next + 1;
    }
    for (size_t i = 0; i + 1 < fields.size(); i += 2)
        probes.push_back(kind + "," + fields[i] + "," + fields[i + 1]);
    return probes;
}

// Log texts of one table setter.
struct TableTexts {
    const char* probe;     // %d %s
    const char* noNeed;    // %s (unused argument allowed)
    const char* need;      // %s
};

// Logs the probes in order up to the first one missing from the reply; true when all are there.
bool TableIsSet(const std::string& text, const std::string& reply, const char* probeLog)
{
    const std::vector<std::string> probes = TableProbes(text);
    for (size_t i = 0; i < probes.size(); ++i) {
        GetLogInstance()->WriteLog(2, probeLog, static_cast<int>(i), probes[i].c_str());
        if (reply.find(probes[i]) == std::string::npos)
            return false;
    }
    return true;
}

// The configuration decision's lines for the provider-ID walk; the last ID read goes to out.
class ConfigMccSink final : public MbnProviderSink {
public:
    ConfigMccSink(IGlobalTools::ILogEx* log, std::string& out) : m_log(log), m_out(out) {}

    void OnFailure(Step step, HRESULT hr) override
    {
        switch (step) {
        case CoInitialize:
            m_log->WriteLog(0, "[Fail][CConfigInfo::GetMccInfo] CoInitializeEx Fail. Error Code %d",
                            static_cast<int>(GetLastError()));
            break;
        case CreateManager:
            m_log->WriteLog(0, "[Fail][CConfigInfo::GetMccInfo] CoCreateInstance Fail. Error Code %d",
                            static_cast<int>(GetLastError()));
            break;
        case GetInterfaces:
            m_log->WriteLog(0, "[error][CConfigInfo::GetMccInfo] Get All Interface Fail.Return value hr=0x%x",
                            static_cast<unsigned>(hr));
            break;
        case NoInterfaceList:
            // An empty walk.
            OnListDone();
            break;
        case GetElement:
            m_log->WriteLog(0, "[error][CConfigInfo::GetMccInfo] SafeArrayGetElement Fail. Error Result hr=0x%x",
                            static_cast<unsigned>(hr));
            break;
        case QueryRegistration:
            m_log->WriteLog(2, "[info][CConfigInfo::GetMccInfo]QueryInterface fail");
            break;
        case NullRegistration:
            m_log->WriteLog(2, "[info][CConfigInfo::GetMccInfo]NULL == mRegInterface");
            break;
        }
    }

    // Only exactly S_OK is a provider ID; a later interface's ID replaces an earlier one.
    bool OnProviderId(HRESULT hr, UniqueBstr providerId) override
    {
        if (hr == S_OK) {
            m_out = ToAnsi(providerId.get());
            providerId.reset();
            m_log->WriteLog(2, "[info][CConfigInfo::GetMccInfo]GetMccInfo strMccInfo=%s", m_out.c_str());
            return true;
        }
        providerId.reset();
        m_log->WriteLog(0, "[Error][CConfigInfo::CoCreateInstance] GetProviderID Fail.Error Result hr=0x%x",
                        static_cast<unsigned>(hr));
        return false;
    }

    void OnListDone() override { m_log->WriteLog(2, "[info][CConfigInfo::GetMccInfo]GetMccInfo END"); }

private:
    IGlobalTools::ILogEx* m_log;
    std::string& m_out;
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

    // COM stays initialised on this thread: every pass after the first gets S_FALSE there.
    ConfigMccSink sink(log, out);
    WalkMbnProviderIds(sink);

    log->WriteLog(2, "[info][CStateWork::GetMccInfo]GetMccInfo Exit");
    return 1;
}

// ---- setting getters ---------------------------------------------------------------------------

struct CConfigInfo::SarTableSetter {
    const char* tableKey;                    // the "SrvConfig.ini" key that names the table file
    const char* pathLine;                    // %s: the path
    int (CAtExecute::*query)(std::string*);  // the modem's tables
    const char* replyLine;                   // %s: the reply, or %d %s: the table and the reply
    bool replyLineNamesTable;
    const char* textLine[2];                 // %d %s: the table and its AT1 / AT2 text
    TableTexts texts[2];                     // AT1, AT2
    const char* commandHead;                 // the table text follows, then "\r\n"
    const char* doneLine;
};

void CConfigInfo::SendWithRetry(const std::string& command)
{
    CAtExecute executor;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (executor.SendAtCommand(command, nullptr) == 0)
            return;
        SleepDelay(1000);
    }
}

int CConfigInfo::GetBodySar()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info][CConfigInfo]GetBodySar enter.");
    CGlobalEnv env;
    const std::string srvConfig = env.GetSrvConfigIni();
    const std::string value = ReadGeneral("BodySar", srvConfig);
    log->WriteLog(2, "[Info][CConfigInfo]BodySar=%s, filepath=%s", value.c_str(), srvConfig.c_str());
    m_StrBodySar = value;

    // The state query, the enable, each profile select and that profile's table commands are one
    // sequence: one hold of the OEM lock, so no other user of the modem's channel sends between
    // them.
    OemLockHold hold;
    std::string state;
    CAtExecute executor;
    executor.GetBodySarOnValue(&state);

    if (value == "off") {
        log->WriteLog(2, "[Info][CConfigInfo]bodysar==off");
    } else if (value == "on") {
        log->WriteLog(2,
                      "[Info][CConfigInfo]bodysaron-verify-this cmd strBodySarOnState=%s, strBodySarOnStateSet=%s",
                      state.c_str(), "1");
        if (state != "1")
            SendWithRetry("AT+BODYSAREN=1\r\n");
        static const char* const selects[2] = {"AT+BODYSARPROFILE=0\r\n", "AT+BODYSARPROFILE=1\r\n"};
        SelectProfilesAndSetTables(ReadGeneral("BodySarProfile", srvConfig), selects, &CConfigInfo::SetBodySarTable);
    }
    log->WriteLog(2, "[Info][CConfigInfo]GetBodySar done.");
    return 0;
}

int CConfigInfo::SetBodySarTable(int table)
{
    static const SarTableSetter setter = {
        "BodySarTable",
        "[Info][CConfigInfo]SetBodySarTable Filepath=%s.",
        &CAtExecute::GetBodySarValue,
        "[Info][CConfigInfo]GetBodySarValue strSarValue=%s.",
        false,
        {"[Info][CConfigInfo]GetSarTable%dCfgString AT1 CfgString=%s.",
         "[Info][CConfigInfo]GetSarTable%dCfgString AT2 CfgString=%s."},
        {{"[Info][CConfigInfo]strAt1SetVec[%d]%s.",
          "[Info][CConfigInfo]SetBodySarTable================================No Need set AT1 strATCmdValue=%s.",
          "[Info][CConfigInfo]Need set AT1 strATCmdValue=%s."},
         {"[Info][CConfigInfo]strAt2SetVec[%d]%s.",
          "[Info][CConfigInfo]SetBodySarTable================================No Need set AT2 strATCmdValue=%s.",
          "[Info][CConfigInfo]Need set AT2 strATCmdValue=%s."}},
        "AT+BODYSAR=",
        "[Info][CConfigInfo]SetBodySarTable done.",
    };
    return SetSarTable(table, setter);
}

int CConfigInfo::GetTaSar()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info][CConfigInfo]GetTaSar enter.");
    CGlobalEnv env;
    const std::string srvConfig = env.GetSrvConfigIni();
    const std::string value = ReadGeneral("TASar", srvConfig);
    log->WriteLog(2, "[Info][CConfigInfo]TASar=%s, filepath=%s", value.c_str(), srvConfig.c_str());
    m_StrTASar = value;

    if (value == "on") {
        // As in GetBodySar: the whole sequence under one hold of the OEM lock.
        OemLockHold hold;
        CAtExecute executor;
        std::string state;
        executor.GetTaSarOnValue(&state);
        log->WriteLog(2, "[Info][CConfigInfo]tasaron-verify-this cmd strTaSarOnState=%s, strTaSarOnStateSet=%s",
                      state.c_str(), "1");
        if (state != "1")
            SendWithRetry("AT+GTTASEN=1\r\n");
        else
            log->WriteLog(2, "[Info][CConfigInfo]tasaron-verify-the tasar-on-XXXXXXXXXXXXXXXXXXXX state is same "
                             "bettwwen modem and config file");

        const std::string profile = ReadGeneral("TaSarProfile", srvConfig);
        log->WriteLog(2, "[Info][CConfigInfo]tasaron-verify-the tasar-on-strProfile=%s", profile.c_str());
        static const char* const selects[2] = {"AT+GTTASPROFILE=0\r\n", "AT+GTTASPROFILE=1\r\n"};
        SelectProfilesAndSetTables(profile, selects, &CConfigInfo::SetTaSarTable);

        std::string cfgReply;
        executor.GetGTTASCFGValue(&cfgReply);
        log->WriteLog(2, "[Info][CConfigInfo]tasaron-verify-this cmd GetGTTASCFGValue=%s", cfgReply.c_str());
        const std::string path = SarTablePath("TASarTable", env);
        log->WriteLog(2, "[Info][CConfigInfo]tasaron-verify-this cmd strTasarini-filepath=%s", path.c_str());
        const std::string at0 = ReadTableText("Parameter", "AT0", path);
        log->WriteLog(2, "[Info][CConfigInfo]tasaron- AT0=%s", at0.c_str());
        if (cfgReply.find(at0) == std::string::npos) {
            log->WriteLog(2, "[Info][CConfigInfo]tasaron- Need Set AT0, strATCmdValue=%s", at0.c_str());
            SendWithRetry("AT+GTTASCFG=" + at0 + "\r\n");
        } else {
            log->WriteLog(2, "[Info][CConfigInfo]tasaron- No Need Set Tas Cfg AT Cmd");
        }
    } else if (value == "off") {
        log->WriteLog(2, "[Info][CConfigInfo]tasaron-StrTASar==off");
    }
    log->WriteLog(2, "[Info][CConfigInfo]GetTaSar done.");
    return 0;
}

int CConfigInfo::SetTaSarTable(int table)
{
    static const SarTableSetter setter = {
        "TASarTable",
        "[Info][CConfigInfo]SetTaSarINI-filepath=%s",
        &CAtExecute::GetGTTASValue,
        "[Info][CConfigInfo]SetTaSarTable%d-GetGTTASValue=%s",
        true,
        {"[Info][CConfigInfo]SetTaSarTable-GetSarTable%dCfgString-AT1=%s",
         "[Info][CConfigInfo]SetTaSarTable-GetSarTable%dCfgString-AT2=%s"},
        {{"[Info][CConfigInfo]SetTaSarTable-strAt1SetVec[%d]=%s", "[Info][CConfigInfo]SetTaSarTable-No-Need set AT1",
          "[Info][CConfigInfo]SetTaSarTable-AT1-strATCmdValue=%s"},
         {"[Info][CConfigInfo]SetTaSarTable-strAt2SetVec[%d]=%s", "[Info][CConfigInfo]SetTaSarTable-No-Need set AT2",
          "[Info][CConfigInfo]SetTaSarTable-AT2-strATCmdValue=%s"}},
        "AT+GTTAS=",
        // The TAS setter ends with the getter's line.
        "[Info][CConfigInfo]GetTaSar done.",
    };
    return SetSarTable(table, setter);
}

int CConfigInfo::SetSarTable(int table, const SarTableSetter& setter)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    // The enter line is the body SAR setter's own for both families.
    log->WriteLog(2, "[Info][CConfigInfo]SetBodySarTable enter itable=%d.", table);
    CGlobalEnv env;
    const std::string path = SarTablePath(setter.tableKey, env);
    log->WriteLog(2, setter.pathLine, path.c_str());

    // The tables are compared with the reply of this query and written into the profile selected
    // before: one hold of the OEM lock from the query to the last table command.
    OemLockHold hold;
    std::string reply;
    CAtExecute executor;
    (executor.*setter.query)(&reply);
    if (setter.replyLineNamesTable)
        log->WriteLog(2, setter.replyLine, table, reply.c_str());
    else
        log->WriteLog(2, setter.replyLine, reply.c_str());

    const std::string at1 = ReadTableText(table, "AT1", path);
    log->WriteLog(2, setter.textLine[0], table, at1.c_str());
    const std::string at2 = ReadTableText(table, "AT2", path);
    log->WriteLog(2, setter.textLine[1], table, at2.c_str());

    // One reply for both texts: it is not queried again after AT1 was sent.
    const std::string* texts[2] = {&at1, &at2};
    for (int i = 0; i < 2; ++i) {
        if (TableIsSet(*texts[i], reply, setter.texts[i].probe)) {
            log->WriteLog(2, setter.texts[i].noNeed, texts[i]->c_str());
        } else {
            const std::string command = setter.commandHead + *texts[i] + "\r\n";
            log->WriteLog(2, setter.texts[i].need, command.c_str());
            SendWithRetry(command);
        }
    }
    log->WriteLog(2, setter.doneLine);
    return 0;
}

void CConfigInfo::SelectProfilesAndSetTables(const std::string& profile, const char* const selects[2],
                                             int (CConfigInfo::*setTable)(int))
{
    for (int table = 0; table < 2; ++table) {
        if (profile == (table == 0 ? "0" : "1") || profile == "2") {
            // A failed select does not stop its table step.
            SendWithRetry(selects[table]);
            (this->*setTable)(table);
        }
    }
}

int CConfigInfo::GetSwitchingLock()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info][CConfigInfo]GetSwitchingLock enter.");
    CGlobalEnv env;
    const std::string srvConfig = env.GetSrvConfigIni();
    bool lockRefused = false;
    const std::string value = ReadGeneral("SwitchingLock", srvConfig, &lockRefused);
    log->WriteLog(2, "[Info][CConfigInfo]GetSwitchingLock=%s, filepath=%s, renturn=%d", value.c_str(),
                  srvConfig.c_str(), static_cast<int>(value.size()));
    m_StrSwitchingLock = value;
    std::string carrierLocked;
    const bool carrierRefused = !ReadProfileValue("GENERAL", "CarrierLocked", "0", srvConfig, carrierLocked);

    std::string lockState;
    std::string lockCarrier;
    CAtExecute executor;
    executor.GetLockCarValue(&lockState, &lockCarrier);

    const std::string wanted = value == "on" ? "1" : (value == "off" ? "0" : "");
    log->WriteLog(2,
                  "[Info][CConfigInfo]GetSwitchingLock-this cmd strLockState=%s, strLockStateSet=%s, "
                  "strLockCarrierid=%s, strLockCarrieridSet=%s",
                  lockState.c_str(), wanted.c_str(), lockCarrier.c_str(), carrierLocked.c_str());
    // A refused value asks for nothing: no parameter is made from it. A lock that is not "off"
    // names the CarrierLocked carrier (or the default carrier when no carrier parameter follows),
    // so a refused CarrierLocked asks for no lock at all.
    const bool lockNamesCarrier = value != "off";
    if (!lockRefused && !(carrierRefused && lockNamesCarrier) && lockState != wanted) {
        const std::string parameter = "switchlock=" + value;
        m_vecParam.push_back(parameter);
        log->WriteLog(2, "[Info][CConfigInfo]switchlock-switchlock=%s", parameter.c_str());
    }
    if (value == "on" && !carrierRefused && lockCarrier != carrierLocked) {
        const std::string parameter = "carrierlock=" + carrierLocked;
        m_vecParam.push_back(parameter);
        log->WriteLog(2, "[Info][CConfigInfo]switchlock-on-carrierlock=%s", parameter.c_str());
    }
    log->WriteLog(2, "[Info][CConfigInfo]GetSwitchingLock done.");
    return 0;
}

int CConfigInfo::GetGPSandAGPS()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info][CConfigInfo]GetGPSandAGPS enter.");
    CGlobalEnv env;
    const std::string srvConfig = env.GetSrvConfigIni();
    bool gpsRefused = false;
    bool agpsRefused = false;
    m_StrGPS = ReadGeneral("GPS", srvConfig, &gpsRefused);
    log->WriteLog(2, "[Info][CConfigInfo]GetGPSandAGPS-GPSCFG=%s, filepath=%s, renturn=%d", m_StrGPS.c_str(),
                  srvConfig.c_str(), static_cast<int>(m_StrGPS.size()));
    m_StrAGPS = ReadGeneral("AGPS", srvConfig, &agpsRefused);
    log->WriteLog(2, "[Info][CConfigInfo]GetGPSandAGPS-AGPSCFG=%s, filepath=%s, renturn=%d", m_StrAGPS.c_str(),
                  srvConfig.c_str(), static_cast<int>(m_StrAGPS.size()));
    if (m_StrGPS.empty() && m_StrAGPS.empty())
        return 0;

    const int code = (m_StrGPS == "on" ? 2 : 0) + (m_StrAGPS == "on" ? 1 : 0);
    if (gpsRefused || agpsRefused) {
        // A refused value is not "off": nothing is asked of the GNSS switch.
    } else if (code == 0) {
        const std::string parameter = "gnns=off";
        m_vecParam.push_back(parameter);
        log->WriteLog(2, "[Info][CConfigInfo]GetGPSandAGPS-gnns-off=%s", parameter.c_str());
    } else if (code == 2) {
        const std::string parameter = "gnns=on";
        m_vecParam.push_back(parameter);
        log->WriteLog(2, "[Info][CConfigInfo]GetGPSandAGPS-gnns-on=%s", parameter.c_str());
    } else {
        const std::string parameter = "gnns=\"" + env.GetSuplXml() + "\"";
        m_vecParam.push_back(parameter);
        log->WriteLog(2, "[Info][CConfigInfo]GetGPSandAGPS-gnns=%s", parameter.c_str());
    }
    log->WriteLog(2, "[Info][CConfigInfo]GetGPSandAGPS done.");
    return 0;
}

int CConfigInfo::GetCarrier()
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    log->WriteLog(2, "[Info][CConfigInfo]GetCarrier enter.");
    CGlobalEnv env;
    const std::string srvConfig = env.GetSrvConfigIni();
    const std::string value = ReadGeneral("Carrier", srvConfig);
    log->WriteLog(2, "[Info][CConfigInfo]carrierid==%s, filepath=%s, renturn=%d", value.c_str(), srvConfig.c_str(),
                  static_cast<int>(value.size()));
    m_StrCarrier = value;
    if (!value.empty()) {
        std::string modemCarrier;
        CAtExecute executor;
        executor.GetFDCarValue(&modemCarrier);
        log->WriteLog(2, "[Info][CConfigInfo]GetCarrier-cmd carrierid=%s, DFcarvalue=%s", value.c_str(),
                      modemCarrier.c_str());
        if (modemCarrier != value) {
            const std::string parameter = "carrierid=" + value;
            m_vecParam.push_back(parameter);
            log->WriteLog(2, "[Info][CConfigInfo]carrierid=%s", parameter.c_str());
        }
    }
    log->WriteLog(2, "[Info][CConfigInfo]GetCarrier done.");
    return 0;
}

int CConfigInfo::MakeAtInterfaces()
{
    CConfigParam param;
    return param.BuildAtInterfaces(m_vecParam, m_vecAtInterface);
}

void CConfigInfo::SplitByBar(std::string text, std::vector<std::string>& out)
{
    out.clear();
    if (text.empty())
        return;
    size_t bar;
    while ((bar = text.find('|')) != std::string::npos) {
        out.push_back(text.substr(0, bar));
        text = text.substr(bar + 1);
    }
    out.push_back(text);
}
