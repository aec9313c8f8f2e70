/*
 * Gives a benchmark an empty scratch directory and reduces its repeated timings to a median and
 * quartiles.
 */
#include "bench_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

std::string MakeBenchDirectory(const std::string& name) {
    const char* base = std::getenv("QXL_BENCH_DIR");
    std::filesystem::path dir = std::filesystem::path(base ? base : "bench-scratch") / name;
    // Clears leftovers of an earlier run, nested directories included, so a parent must be made
    // before its children.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return std::filesystem::absolute(dir).string();
}

void RemoveBenchDirectory(const std::string& path) { std::filesystem::remove_all(path); }

Spread Quartiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&v](double f) {
        // For 1, 2, 3, 4 and f = 0.25, pos is 0.75 and the result 1 * 0.25 + 2 * 0.75 = 1.75.
        double pos = f * (v.size() - 1);
        std::size_t i = static_cast<std::size_t>(pos);
        double frac = pos - i;
        return i + 1 < v.size() ? v[i] * (1 - frac) + v[i + 1] * frac : v[i];
    };
    return {at(0.5), at(0.25), at(0.75)};
}
