// Clock and figures of the benchmarks: milliseconds from the performance counter, the median of a
// set of figures, and a line with their spread.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace hstest {

// Milliseconds on the performance counter (only differences mean anything).
inline double NowMs()
{
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The median of the figures; 0 for none.
inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Prints "  <name> min <f>  median <f>  max <f>", the name padded to `width` characters and each
// figure in `format`.
inline void PrintSpread(const char* name, int width, std::vector<double> values, const char* format)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    std::printf("  %-*s min ", width, name);
    std::printf(format, values.front());
    std::printf("  median ");
    std::printf(format, Median(values));
    std::printf("  max ");
    std::printf(format, values.back());
    std::printf("\n");
}

} // namespace hstest
