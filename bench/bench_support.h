// What the benchmarks share: scratch directories on the same file system as the raw loops,
// and the spread of per-round figures.
#pragma once

#include <string>
#include <vector>

std::string MakeBenchDirectory(const std::string& name);
void RemoveBenchDirectory(const std::string& path);

struct Spread {
    double median, q1, q3;
};

// Median and quartiles, interpolated between the nearest ranks.
Spread Quartiles(std::vector<double> v);
