// Scratch directories for the benchmarks, on the same file system as the raw loops.
#pragma once

#include <string>

std::string MakeBenchDirectory(const std::string& name);
void RemoveBenchDirectory(const std::string& path);
