#include "SarCfgCommon.h"

#include "CGlobalEnv.h"
#include "CRegistryHelper.h"
#include "IGlobalTools.h"
#include "SarBandKeys.h"

namespace SarCfgCommon {

SarRules::TableFilePath ChooseByMccAndProduct(const std::string& mcc, const std::string& product,
                                              const std::string& fileName, const std::string& defaultPath)
{
    return SarRules::ChooseTableFilePath(CGlobalEnv::GetInstance()->GetRunPath(), defaultPath, mcc,
                                         product, fileName);
}

SarRules::TableFilePath ChooseByRegistryProduct(const std::string& fileName, const std::string& defaultPath)
{
    std::string product;
    CRegistryHelper helper;
    helper.GetBaseBoardProduct("BaseBoardProduct", product);
    return SarRules::ChooseRegistryTableFilePath(CGlobalEnv::GetInstance()->GetRunPath(), defaultPath,
                                                 product, fileName);
}

bool ApplyTableFile(CIniFile& ini, const SarRules::TableFilePath& choice, const std::string& tag,
                    const std::string& mcc, const std::string& product, bool logPath)
{
    IGlobalTools::ILogEx* log = GetLogInstance();
    if (choice.choice == SarRules::TableFileChoice::Refused) {
        if (choice.refusal == "length") {
            log->WriteLog(0, (tag + "CfgFilePath refused, path too long: %s.").c_str(), choice.path.c_str());
        } else {
            log->WriteLog(0, (tag + "CfgFilePath refused, product=%s mcc=%s is no plain file name.").c_str(),
                          product.c_str(), mcc.c_str());
        }
        return false;
    }
    if (logPath && choice.choice == SarRules::TableFileChoice::Named) {
        log->WriteLog(2, "[Info][CAntCfg_470]CfgFilePath strCfgFilePath=%s.", choice.path.c_str());
    }
    ini.SetFilePath(choice.path);
    return true;
}

std::string CheckedValue(const std::string& value, const std::string& tag, const char* key)
{
    if (SarRules::IsSafeAtValue(value)) {
        return value;
    }
    GetLogInstance()->WriteLog(0, (tag + "%s skipped: value not allowed in an AT command.").c_str(), key);
    return std::string();
}

} // namespace SarCfgCommon
