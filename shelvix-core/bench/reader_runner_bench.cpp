// The command runner against the test reader (scripts/with-reader-sshd) with
// large outputs and a large input: CPU and wall time per run, so that reading
// stays linear in what the reader prints and a flood costs little.
//
//   scripts/with-reader-sshd reader_runner_bench [--rounds=N]
//
// Prints figures only; the exit status is 0 unless a run failed outright.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "executor.h"
#include "kobo/ssh/command_runner.h"
#include "scoped_env.h"

namespace {

namespace fs = std::filesystem;
using namespace shelvix;
using Clock = std::chrono::steady_clock;

constexpr const char* kProgram = "reader_runner_bench";

[[noreturn]] void die(const std::string& message) { bench::die(kProgram, message); }

std::string env(const char* name) { return bench::reader_env(kProgram, name); }

// This process's CPU seconds, the runner's threads included.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Case {
    std::string name;
    std::vector<std::string> commands;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    for (int i = 1; i < argc; ++i) bench::read_rounds(argv[i], rounds);
    const fs::path work = fs::temp_directory_path() / ("reader-runner-bench-" + std::to_string(::getpid()));
    fs::create_directories(work / "home" / ".ssh");
    testing::ScopedEnv home("HOME", (work / "home").string());
    testing::ScopedEnv data("XDG_DATA_HOME", (work / "data").string());
    const kobo::ssh::Password password{env("SHELVIX_TEST_SSH_PASSWORD")};

    // 8 MB of here-document lines that the reader only counts.
    std::vector<std::string> input{"wc -c <<'END'"};
    const std::string line(76, 'A');
    for (int i = 0; i < 8'000'000 / 77; ++i) input.push_back(line);
    input.push_back("END");
    const std::vector<Case> cases = {
        {"output 4 MB", {"yes | head -c 4000000"}},
        {"output 16 MB", {"yes | head -c 16000000"}},
        {"output 30 MB", {"yes | head -c 30000000"}},
        {"input 8 MB", input},
    };

    std::printf("command runner against the test reader, median of %d:\n", rounds);
    testing::Executor executor(2);
    for (const Case& c : cases) {
        std::vector<double> cpu, wall;
        for (int round = 0; round < rounds; ++round) {
            const double cpu_start = cpu_seconds();
            const auto start = Clock::now();
            const kobo::ssh::CommandOutput ran =
                executor.run(kobo::ssh::run_commands(password, "127.0.0.1", c.commands, 60));
            wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            cpu.push_back(cpu_seconds() - cpu_start);
            if (ran.code != 0) die(c.name + " ended with " + std::to_string(ran.code) + ": " + ran.output.substr(0, 200));
        }
        std::printf("  %-14s  CPU %6.3f s  wall %6.3f s\n", c.name.c_str(), bench::median(cpu), bench::median(wall));
    }
    fs::remove_all(work);
    return 0;
}
