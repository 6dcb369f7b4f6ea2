#pragma once
// Figures the benchmarks print: the median of a run's rounds (0 for none).
#include <algorithm>
#include <vector>

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
