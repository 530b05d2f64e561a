// A whole file as bytes: empty when the file is missing or cannot be opened.
#pragma once

#include <cstdio>
#include <string>

namespace hstest {

inline std::string ReadWholeFile(const std::string& path)
{
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return text;
    char buffer[4096];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, read);
    std::fclose(file);
    return text;
}

} // namespace hstest
