/*
 * Checks names taken from outside against Windows file-name rules. ComponentFault holds every
 * check on one path component and names the first that fails; IsPlainComponent and IsPlainFileName
 * build on it, with device names decided by IsReservedDeviceName. IsProgramFileName separately
 * matches code-bearing endings, letter case ignored through an ASCII-only upper-casing.
 */
#include "hostsync/core/common/FileNameRules.h"

namespace FileNameRules {

namespace {

// Only a to z change; bytes above 0x7F stay, so the superscript digits pass through unchanged.
std::string AsciiUpper(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

bool IsPortDigit(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    // 0 to 9 and the superscripts one (0xB9), two (0xB2) and three (0xB3) of the ANSI code page.
    return (u >= '0' && u <= '9') || u == 0xB9 || u == 0xB2 || u == 0xB3;
}

bool EndsWithNoCase(const std::string& text, const char* ending)
{
    const std::string upperEnding = AsciiUpper(ending);
    return text.size() >= upperEnding.size() &&
           AsciiUpper(text.substr(text.size() - upperEnding.size())) == upperEnding;
}

} // namespace

bool IsReservedDeviceName(const std::string& component)
{
    // With no dot, find gives npos and the whole component is kept; "NUL .ini" becomes "NUL " and
    // then "NUL".
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    const std::string upper = AsciiUpper(base);
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* device : kDevices) {
        if (upper == device)
            return true;
    }
    // Exactly four characters: "COM1" is a device, "COM10" is not.
    return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
           IsPortDigit(upper[3]);
}

const char* ComponentFault(const std::string& component)
{
    if (component.empty())
        return "is empty";
    for (char c : component) {
        if (static_cast<unsigned char>(c) < 0x20)
            return "holds a control character";
    }
    if (component.find_first_of("\\/:<>\"|?*") != std::string::npos)
        return "holds one of \\ / : < > \" | ? *";
    // Tested before the trailing-dot check so ".." gets its own phrase; "." still fails as ending
    // in a dot.
    if (component == "..")
        return "climbs out of its folder";
    if (component.back() == '.' || component.back() == ' ')
        return "ends in a dot or a blank";
    if (IsReservedDeviceName(component))
        return "names a device";
    return nullptr;
}

bool IsPlainComponent(const std::string& component)
{
    return ComponentFault(component) == nullptr;
}

bool IsPlainFileName(const std::string& name)
{
    // "a..b" passes as a component but fails here.
    return name.find("..") == std::string::npos && IsPlainComponent(name);
}

bool IsProgramFileName(const std::string& name)
{
    for (const char* ending : {".exe", ".dll", ".sys", ".ocx", ".cpl", ".scr", ".com", ".manifest"}) {
        if (EndsWithNoCase(name, ending))
            return true;
    }
    // Every part, the last included, is tested for .local: "app.exe.local\x.txt" returns true at
    // its first part.
    size_t start = 0;
    for (;;) {
        size_t end = name.find_first_of("\\/", start);
        if (EndsWithNoCase(name.substr(start, end == std::string::npos ? std::string::npos : end - start), ".local"))
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

} // namespace FileNameRules
