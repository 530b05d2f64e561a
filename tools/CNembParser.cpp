/*
 * Stateless text helpers. UnwrapPayload strips a length prefix, KeepChars and RemoveChars filter
 * by a character set, and HexToDecimal turns a "0x" hex string into signed decimal. SplitString
 * and GetBetween cut text apart. Each takes its strings by value and appends to, or returns, new
 * text.
 */
#include "tools/CNembParser.h"

#include <cstdint>
#include <cstdio>

void CNembParser::UnwrapPayload(const unsigned char* data, int length, std::string* out)
{
    if (out == nullptr || data == nullptr || length <= 0)
        return;
    // For example, 02 00 00 00 'O' 'K' gives word 2 and 4+2 <= 6, so "OK" is appended. A larger
    // prefix, or fewer than four bytes, appends every byte, prefix included.
    if (length >= 4) {
        uint32_t word = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                        (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
        // Compared in 64 bits: a huge word must not wrap round and pass.
        if (4ULL + word <= static_cast<uint64_t>(length)) {
            out->append(reinterpret_cast<const char*>(data) + 4, word);
            return;
        }
    }
    out->append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

std::string CNembParser::KeepChars(std::string text, std::string set)
{
    std::string result;
    for (char c : text) {
        if (set.find(c) != std::string::npos)
            result += c;
    }
    return result;
}

std::string CNembParser::RemoveChars(std::string text, std::string set)
{
    std::string result;
    for (char c : text) {
        if (set.find(c) == std::string::npos)
            result += c;
    }
    return result;
}

std::string CNembParser::HexToDecimal(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    // Unsigned arithmetic gives the same wrap-around as the signed 32-bit value, without
    // signed overflow.
    uint32_t value = 0;
    // Without a "0X" prefix after uppercasing, "0" comes back. "0xff" gives 15*16+15 = 255, and
    // "0xFFFFFFFF" gives 4294967295, which is printed as -1.
    if (text.size() >= 2 && text[0] == '0' && text[1] == 'X') {
        for (size_t i = 2; i < text.size(); ++i) {
            int c = static_cast<signed char>(text[i]);
            // Letters 'A' to 'F' minus 55 give 10 to 15, and digits minus 48 give 0 to 9.
            int digit = c > '9' ? c - 55 : c - 48;
            value = value * 16u + static_cast<uint32_t>(digit);
        }
    }
    char buffer[260];
    std::snprintf(buffer, sizeof(buffer), "%d", static_cast<int32_t>(value));
    return buffer;
}

void CNembParser::SplitString(std::string text, std::string delimiter, std::vector<std::string>* out)
{
    if (out == nullptr)
        return;
    if (!delimiter.empty()) {
        size_t position;
        // With delimiter ",", "a,,b," gives "a", "", "b": the empty rest after the last delimiter
        // is not pushed.
        while ((position = text.find(delimiter)) != std::string::npos) {
            out->push_back(text.substr(0, position));
            text.erase(0, position + 1);
        }
    }
    if (!text.empty())
        out->push_back(text);
}

std::string CNembParser::GetBetween(std::string text, std::string begin, std::string end)
{
    size_t first = text.find(begin);
    if (first == std::string::npos)
        return std::string();
    // end is searched from where begin starts. For "+CSQ: 20,99" with ":" and ",", first=4 and
    // last=8, so " 20" comes back.
    size_t last = text.find(end, first);
    if (last == std::string::npos)
        return std::string();
    size_t start = first + begin.size();
    if (start < last)
        return text.substr(start, last - start);
    return std::string();
}

void CNembParser::Release()
{
    delete this;
}
