// The parts of a split text and their count, as SplitAndPick leaves them.
#pragma once

#include <string>
#include <vector>

class CSplitResult {
public:
    CSplitResult();
    ~CSplitResult();

    void Clear();
    void Append(const std::string& part);

    std::vector<std::string> m_parts;
    int m_count;
};
