#pragma once
// Small helpers the benchmark programs share; nothing here needs Google
// Benchmark, so the programs that print their own figures use it too.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace shelvix::bench {

[[noreturn]] inline void die(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::exit(1);
}

// A variable that scripts/with-reader-sshd sets; exits with a message when it is not set.
inline std::string reader_env(const char* program, const char* name) {
    const char* value = std::getenv(name);
    if (!value) die(program, std::string(name) + " is not set: run through scripts/with-reader-sshd");
    return value;
}

// The middle value; values is not empty.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Whether arg is "--rounds=N"; rounds becomes N then, and at least 1.
inline bool read_rounds(const std::string& arg, int& rounds) {
    if (arg.rfind("--rounds=", 0) != 0) return false;
    rounds = std::max(1, std::atoi(arg.c_str() + 9));
    return true;
}

}  // namespace shelvix::bench
