/*
 * Turns the two table-file rules into a TableFilePath without looking at the disk. Every chosen
 * path passes Finish, which refuses a path of kMaxTablePathChars or more. A name built from the
 * product or country code first passes FinishNamed, which refuses a name that is not plain before
 * any length is checked. The default path goes through Finish alone, so only its length is
 * checked. The registry rule upper-cases the product before the same steps.
 */
#include "hostsync/sarcfg/SarTableFile.h"

#include <cctype>

#include "hostsync/core/common/FileNameRules.h"

namespace SarRules {

static TableFilePath Finish(TableFileChoice choice, std::string path)
{
    TableFilePath result;
    // A length refusal keeps the over-long path so the caller can log it; RefuseName below leaves
    // the path empty.
    if (path.size() >= kMaxTablePathChars) {
        result.choice = TableFileChoice::Refused;
        result.refusal = "length";
        result.path = std::move(path);
        return result;
    }
    result.choice = choice;
    result.path = std::move(path);
    return result;
}

static TableFilePath RefuseName()
{
    TableFilePath result;
    result.choice = TableFileChoice::Refused;
    result.refusal = "name";
    return result;
}

// runPath followed by a file name made from outside texts (product, country code): only a plain
// file name directly in the run folder, never a device, is used.
static TableFilePath FinishNamed(const std::string& runPath, const std::string& name)
{
    // The test is made on the name alone, before runPath is put in front, so a product that holds
    // a path part is refused.
    if (!FileNameRules::IsPlainFileName(name)) {
        return RefuseName();
    }
    return Finish(TableFileChoice::Named, runPath + name);
}

TableFilePath ChooseTableFilePath(const std::string& runPath, const std::string& defaultPath,
                                  const std::string& mcc, const std::string& product,
                                  const std::string& fileName)
{
    if (mcc.empty() && product.empty()) {
        return Finish(TableFileChoice::Default, defaultPath);
    }
    // A country code decides the layout even without a product: mcc "310", product "" and fileName
    // "F.ini" give runPath + "_310_F.ini".
    if (!mcc.empty()) {
        return FinishNamed(runPath, product + "_" + mcc + "_" + fileName);
    }
    return FinishNamed(runPath, product + "_" + fileName);
}

TableFilePath ChooseRegistryTableFilePath(const std::string& runPath, const std::string& defaultPath,
                                          const std::string& registryProduct,
                                          const std::string& fileName)
{
    std::string product = registryProduct;
    for (char& c : product) {
        // The cast to unsigned char keeps std::toupper defined for characters above 127.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (product.empty()) {
        return Finish(TableFileChoice::Default, defaultPath);
    }
    return FinishNamed(runPath, product + "_" + fileName);
}

} // namespace SarRules
