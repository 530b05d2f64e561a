#include "hostsync/core/env/FlashCfg.h"

#include <share.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "tools/IGlobalTools.h"

namespace {

// Lines are trimmed of spaces only: a tab or other control character is part of the line. (The
// line end is not part of the line: the file is read in text mode, up to each line feed.)
bool IsBlank(char c)
{
    return c == ' ';
}

std::string Trim(const std::string& text)
{
    std::string::size_type begin = 0;
    std::string::size_type end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Reads one line without its line end; false at the end of the file.
bool ReadLine(FILE* file, std::string& line)
{
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = fgetc(file)) != EOF) {
        any = true;
        if (c == '\n')
            return true;
        line.push_back(static_cast<char>(c));
    }
    return any;
}

// Copies text into out, cut to size - 1 characters; returns the length copied.
unsigned CopyBounded(const std::string& text, char* out, unsigned size)
{
    if (out == nullptr || size == 0)
        return 0;
    size_t length = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(out, text.data(), length);
    out[length] = '\0';
    return static_cast<unsigned>(length);
}

} // namespace

int GetFlashCfgString(const char* key, const char* defaultValue, char* out, unsigned size, const char* filePath)
{
    if (key == nullptr || filePath == nullptr)
        return 0;
    std::string tag = std::string("[") + key + "]";

    FILE* file = _fsopen(filePath, "r", _SH_DENYNO);
    if (file == nullptr)
        return 0;

    unsigned length = 0;
    std::string line;
    while (ReadLine(file, line)) {
        line = Trim(line);
        if (line.compare(0, tag.size(), tag) != 0)
            continue;
        std::string rest = line.substr(tag.size());
        std::string::size_type first = rest.find_first_not_of(' ');
        rest = (first == std::string::npos) ? std::string() : rest.substr(first);
        if (!rest.empty() && rest[0] == '=')
            length = CopyBounded(rest.substr(1), out, size);
    }
    fclose(file);

    if (out != nullptr && size > 0 && out[0] == '\0' && defaultValue != nullptr)
        length = CopyBounded(defaultValue, out, size);
    return static_cast<int>(length);
}

int SetFlashCfgString(const char* key, const char* value, const char* filePath)
{
    if (key == nullptr || filePath == nullptr)
        return 0;
    std::string tag = std::string("[") + key + "]";
    std::string newLine = tag + "=" + (value != nullptr ? value : "");

    FILE* file = fopen(filePath, "r");
    if (file == nullptr) {
        GetLogInstance()->WriteLog(0, "[error][SetFlashCfgString()] open file failed.");
        return 0;
    }
    std::string text;
    bool replaced = false;
    std::string line;
    while (ReadLine(file, line)) {
        line = Trim(line);
        if (line.compare(0, tag.size(), tag) == 0) {
            line = newLine;
            replaced = true;
        }
        text += line + "\n";
    }
    fclose(file);
    if (!replaced)
        text += newLine + "\n";

    file = fopen(filePath, "w");
    if (file == nullptr) {
        GetLogInstance()->WriteLog(0, "[error][SetFlashCfgString()] open file failed.");
        return 0;
    }
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
    return 1;
}
