#include "SarTableFile.h"

#include <cctype>

namespace SarRules {

bool IsPlainNamePart(const std::string& text)
{
    return text.find_first_of("\\/:") == std::string::npos && text.find("..") == std::string::npos;
}

static TableFilePath Finish(TableFileChoice choice, std::string path)
{
    TableFilePath result;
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

TableFilePath ChooseTableFilePath(const std::string& runPath, const std::string& defaultPath,
                                  const std::string& mcc, const std::string& product,
                                  const std::string& fileName)
{
    if (mcc.empty() && product.empty()) {
        return Finish(TableFileChoice::Default, defaultPath);
    }
    if (!IsPlainNamePart(mcc) || !IsPlainNamePart(product)) {
        return RefuseName();
    }
    if (!mcc.empty()) {
        return Finish(TableFileChoice::Named, runPath + product + "_" + mcc + "_" + fileName);
    }
    return Finish(TableFileChoice::Named, runPath + product + "_" + fileName);
}

TableFilePath ChooseRegistryTableFilePath(const std::string& runPath, const std::string& defaultPath,
                                          const std::string& registryProduct,
                                          const std::string& fileName)
{
    std::string product = registryProduct;
    for (char& c : product) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (product.empty()) {
        return Finish(TableFileChoice::Default, defaultPath);
    }
    if (!IsPlainNamePart(product)) {
        return RefuseName();
    }
    return Finish(TableFileChoice::Named, runPath + product + "_" + fileName);
}

} // namespace SarRules
