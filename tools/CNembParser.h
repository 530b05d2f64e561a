// Text helpers for modem replies. Stateless: one object serves any number of calls.
#pragma once

#include "tools/IGlobalTools.h"

#include <string>
#include <vector>

class CNembParser : public IGlobalTools::IAtParser {
public:
    CNembParser() = default;
    ~CNembParser() override = default;

    // Drops a leading 32-bit little-endian length word when it fits the buffer; appends to out.
    void UnwrapPayload(const unsigned char* data, int length, std::string* out) override;
    std::string KeepChars(std::string text, std::string set) override;
    std::string RemoveChars(std::string text, std::string set) override;
    // "0x..." to signed 32-bit decimal text (wrapping); anything else gives "0".
    std::string HexToDecimal(std::string text) override;
    void SplitString(std::string text, std::string delimiter, std::vector<std::string>* out) override;
    std::string GetBetween(std::string text, std::string begin, std::string end) override;
    void Release() override;
};
