#pragma once
// The generated library the benchmarks run on: taken from the one argument
// left after the benchmark's own flags, or from SHELVIX_BENCH_LIBRARY.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_tools.h"

namespace shelvix::bench {

// Call after benchmark::Initialize; exits with a message when there is no library.
inline std::string library_path(int argc, char** argv, const char* program) {
    std::string path;
    if (argc == 2) {
        path = argv[1];
    } else if (argc == 1) {
        if (const char* from_env = std::getenv("SHELVIX_BENCH_LIBRARY")) path = from_env;
    } else {
        benchmark::ReportUnrecognizedArguments(argc, argv);
        std::exit(2);
    }
    if (path.empty()) die(program, std::string("usage: ") + program + " [--benchmark_...] LIBRARY/metadata.db");
    if (!std::filesystem::is_regular_file(path)) {
        die(program, "no library at " + path + "; make one with scripts/make-bench-library " + path);
    }
    return path;
}

}  // namespace shelvix::bench
