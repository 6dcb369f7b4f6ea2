#pragma once
// Figures the benchmarks print: the median of a run's rounds (0 for none), and
// the smallest, median and largest of them.
#include <algorithm>
#include <cstdio>
#include <vector>

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

inline Spread spread(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// "min / median / max" with a unit.
inline void printSpread(const char* what, const Spread& s, const char* unit)
{
    std::printf("  %-44s %9.1f / %9.1f / %9.1f %s\n", what, s.min, s.median, s.max, unit);
}
