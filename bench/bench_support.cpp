#include "bench_support.h"

#include <cstdlib>
#include <filesystem>

std::string MakeBenchDirectory(const std::string& name) {
    const char* base = std::getenv("QXL_BENCH_DIR");
    std::filesystem::path dir = std::filesystem::path(base ? base : "bench-scratch") / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return std::filesystem::absolute(dir).string();
}

void RemoveBenchDirectory(const std::string& path) { std::filesystem::remove_all(path); }
