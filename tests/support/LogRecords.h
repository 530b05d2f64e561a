// The records of a program log written by the project's logger: each record starts with
// "[pid] [tid] date time : "; lines that do not start so continue the record before them (an AT
// text carries its line ends into its record). Records come back without that prefix and without
// any CR or LF.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace hstest {

inline std::vector<std::string> LogRecords(const std::string& log)
{
    std::vector<std::string> records;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(pos, end - pos);
        pos = end + 1;
        const size_t sep = line.find(" : ");
        if (line.size() > 1 && line[0] == '[' && std::isdigit(static_cast<unsigned char>(line[1])) &&
            sep != std::string::npos)
            records.push_back(line.substr(sep + 3));
        else if (!records.empty())
            records.back() += line;
    }
    for (std::string& record : records) {
        record.erase(std::remove(record.begin(), record.end(), '\r'), record.end());
        record.erase(std::remove(record.begin(), record.end(), '\n'), record.end());
    }
    return records;
}

} // namespace hstest
