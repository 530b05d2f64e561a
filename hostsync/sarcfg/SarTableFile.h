// Which INI file a table writer reads: the table-file rule (country code and board product handed
// on by the configuration decision) and the registry rule of the default constructors.
#pragma once

#include <string>

namespace SarRules {

enum class TableFileChoice {
    Default,  // neither product nor country code: the family's default path
    Named,    // product and/or country code put in front of the file name
    Refused,  // no file is read: the file name is not a plain one, or the path is too long
};

struct TableFilePath {
    TableFileChoice choice = TableFileChoice::Refused;
    std::string path;
    // For Refused: "name" (a product or country code that makes no plain file name) or "length".
    std::string refusal;
};

// Paths of this many characters or more are never used.
constexpr size_t kMaxTablePathChars = 260;

// The table-file rule: both empty gives defaultPath; a country code gives
// runPath + product + "_" + mcc + "_" + fileName (also with an empty product); only a product gives
// runPath + product + "_" + fileName. Which files exist is never looked at. The name put in front
// of runPath must be a plain file name (FileNameRules::IsPlainFileName), or nothing is read.
TableFilePath ChooseTableFilePath(const std::string& runPath, const std::string& defaultPath,
                                  const std::string& mcc, const std::string& product,
                                  const std::string& fileName);

// The registry rule: the board product as read from the registry, upper-cased; empty gives
// defaultPath, else runPath + PRODUCT + "_" + fileName, under the same file-name rule.
TableFilePath ChooseRegistryTableFilePath(const std::string& runPath, const std::string& defaultPath,
                                          const std::string& registryProduct,
                                          const std::string& fileName);

} // namespace SarRules
