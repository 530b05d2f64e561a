// An ILogEx that keeps every record in memory, for tests that look at log lines.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/IGlobalTools.h"

// Keeps every WriteLog call as a level and formatted text pair in lines, in call order, so tests
// can match one exact record with Has or count one level with CountLevel.
class RecordingLog : public IGlobalTools::ILogEx {
public:
    std::vector<std::pair<int, std::string>> lines;

    void SetLogFile(const char*) override {}
    int WriteLog(int level, const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        va_list copy;
        va_copy(copy, args);
        // Measures the formatted length on a copy, because args is read again by the second pass;
        // a negative length leaves the text empty.
        const int length = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
        if (length > 0) {
            // Passes size+1 so that vsnprintf's terminator lands on the string's own closing null
            // and no character is cut.
            std::vsnprintf(&text[0], text.size() + 1, format, args);
        }
        va_end(args);
        lines.emplace_back(level, text);
        return 1;
    }
    void Release() override {}

    bool Has(int level, const std::string& text) const
    {
        for (const auto& line : lines) {
            if (line.first == level && line.second == text) return true;
        }
        return false;
    }
    int CountLevel(int level) const
    {
        int n = 0;
        for (const auto& line : lines) n += line.first == level ? 1 : 0;
        return n;
    }
};
