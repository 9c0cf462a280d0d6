// Whole-file fetches over SMB against a private smbd on the loopback: the
// bench library's metadata.db and a 100 MB book through the connection pool,
// each next to smbclient getting the same file, then many small cover fetches
// on a warm pool.
//
//   smb_bench [--smbclient=PATH] [--rounds=N] [--covers=N] LIBRARY/metadata.db
// or with SHELVIX_BENCH_LIBRARY naming the file.
//
// Prints figures and targets only: a missed target says MISSED, and the exit
// status stays 0 unless something failed outright.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "executor.h"
#include "scoped_env.h"
#include "smb/connection_pool.h"
#include "smb/smb_client.h"
#include "smb/smb_connection.h"
#include "smb_test_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace shelvix;
using Clock = std::chrono::steady_clock;

constexpr const char* kProgram = "smb_bench";
constexpr const char* kPassword = "shelf-bench-42";
constexpr const char* kBookPath = "Author/Book (1)/book.epub";
constexpr const char* kCoverPath = "Author/Book (1)/cover.jpg";
constexpr std::size_t kBookBytes = 100'000'000;
constexpr std::size_t kCoverBytes = 80'000;
constexpr double kRatioTarget = 0.8;
constexpr double kCoverTargetMs = 5.0;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    std::exit(1);
}

// Thrown once the server runs, so that it is stopped on the way out.
struct BenchFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void fail_run(const std::string& message) { throw BenchFailure(message); }

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Incompressible, so nothing on the way can make the book cheaper than it is.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        const std::uint64_t word = generator();
        std::memcpy(bytes.data() + at, &word, 8);
    }
    for (; at < size; ++at) bytes[at] = static_cast<char>(generator());
    return bytes;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Nearest rank.
double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(share * static_cast<double>(values.size()) + 0.999999);
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

double mb(std::size_t bytes) { return static_cast<double>(bytes) / 1e6; }

struct Bench {
    testing::SmbTestServer& server;
    testing::Executor& executor;
    std::string smbclient;
    fs::path auth_file;

    smb::SmbLogin login() const {
        return smb::SmbLogin{server.host(), testing::SmbTestServer::user(), server.password(), ""};
    }

    // One pooled fetch; its wall time in seconds, checked against the file's size.
    double fetch(const std::string& path, std::size_t size, bool* pooled = nullptr) {
        const auto start = Clock::now();
        smb::FileFetch fetched =
            executor.run(smb::fetch_file(login(), testing::SmbTestServer::share(), path, nullptr));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!fetched.outcome) fail_run("fetch of " + path + " failed: " + fetched.outcome.error().text);
        if (fetched.outcome->size() != size) {
            fail_run("fetch of " + path + " gave " + std::to_string(fetched.outcome->size()) + " of " +
                     std::to_string(size) + " bytes");
        }
        if (pooled) *pooled = fetched.figures.pooled.value_or(false);
        return seconds;
    }

    // smbclient's output for the commands, stdout and stderr together.
    std::string run_smbclient(const std::string& commands) {
        const std::string port = std::to_string(server.port());
        const std::string conf = server.client_conf().string();
        const std::string service = "//127.0.0.1/" + testing::SmbTestServer::share();
        const std::string auth = auth_file.string();
        std::vector<std::string> args = {smbclient, service, "-p", port, "-A", auth, "-s", conf, "-c", commands};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail_run(std::string("pipe: ") + std::strerror(errno));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, smbclient.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        if (spawned != 0) {
            ::close(pipe_fds[0]);
            fail_run("cannot start " + smbclient + ": " + std::strerror(spawned));
        }
        std::string output;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
            if (got > 0) output.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR) break;
        }
        ::close(pipe_fds[0]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fail_run("smbclient ended with " + testing::wait_status_text(status) + ":\n" + output);
        }
        return output;
    }

    // One smbclient session getting the file twice to /dev/null: the first
    // get warms it like the pool's warm-up, the second is timed. smbclient
    // times each get itself, open to close, the process start and login left
    // out as they are for a pooled fetch; it prints whole milliseconds only,
    // as a rate: "of size N as /dev/null (R KiloBytes/sec)" with
    // R = N / (1.024 * ms).
    double smbclient_get(const std::string& path, std::size_t size) {
        const std::string get = "get \"" + path + "\" /dev/null";
        const std::string output = run_smbclient(get + "; " + get);
        std::vector<double> seconds;
        std::size_t at = 0;
        while ((at = output.find("getting file ", at)) != std::string::npos) {
            const std::size_t line_end = output.find('\n', at);
            const std::string line = output.substr(at, line_end - at);
            at = line_end;
            const std::size_t of_size = line.find(" of size ");
            // After the local name: the remote one may hold " (" too.
            const std::size_t as = line.find(" as ", of_size);
            const std::size_t rate_at = as == std::string::npos ? as : line.find(" (", as);
            if (of_size == std::string::npos || rate_at == std::string::npos) break;
            const double got = std::strtod(line.c_str() + of_size + 9, nullptr);
            const double rate = std::strtod(line.c_str() + rate_at + 2, nullptr);
            if (got != static_cast<double>(size)) fail_run("smbclient got a size of " + line);
            if (rate <= 0) break;
            seconds.push_back(std::round(got / (1.024 * rate)) / 1000.0);
        }
        if (seconds.size() != 2) fail_run("unexpected smbclient output:\n" + output);
        if (seconds[1] <= 0) fail_run("smbclient's get took under its 1 ms resolution: " + output);
        return seconds[1];
    }

    // Rounds alternate between the two clients, so a change in the
    // machine's load falls on both alike.
    void compare(const std::string& label, const std::string& path, std::size_t size, int rounds) {
        fetch(path, size);  // warm: the pool's connection made, the file in the server's page cache
        std::vector<double> ours;
        std::vector<double> theirs;
        int pooled_runs = 0;
        for (int round = 0; round < rounds; ++round) {
            bool pooled = false;
            ours.push_back(mb(size) / fetch(path, size, &pooled));
            pooled_runs += pooled ? 1 : 0;
            theirs.push_back(mb(size) / smbclient_get(path, size));
        }
        const double our_rate = median(ours);
        const double their_rate = median(theirs);
        const double ratio = our_rate / their_rate;
        std::printf("%-12s %6.1f MB  pool %7.1f MB/s (%.0f-%.0f, %d/%d pooled)  smbclient %7.1f MB/s (%.0f-%.0f)\n",
                    label.c_str(), mb(size), our_rate, *std::min_element(ours.begin(), ours.end()),
                    *std::max_element(ours.begin(), ours.end()), pooled_runs, rounds, their_rate,
                    *std::min_element(theirs.begin(), theirs.end()),
                    *std::max_element(theirs.begin(), theirs.end()));
        std::printf("%-12s ratio pool/smbclient %.2fx   target >= %.1fx: %s\n", label.c_str(), ratio, kRatioTarget,
                    ratio >= kRatioTarget ? "met" : "MISSED");
    }

    void covers(int count) {
        fetch(kCoverPath, kCoverBytes);  // warm, as above
        std::vector<double> ms;
        int pooled_runs = 0;
        for (int i = 0; i < count; ++i) {
            bool pooled = false;
            ms.push_back(fetch(kCoverPath, kCoverBytes, &pooled) * 1000.0);
            pooled_runs += pooled ? 1 : 0;
        }
        const double p50 = median(ms);
        const double p95 = percentile(ms, 0.95);
        std::printf("%-12s %6.1f KB  %d pooled fetches (%d pooled): median %.2f ms, p95 %.2f ms, max %.2f ms\n",
                    "cover.jpg", static_cast<double>(kCoverBytes) / 1e3, count, pooled_runs, p50, p95,
                    *std::max_element(ms.begin(), ms.end()));
        std::printf("%-12s target < %.0f ms (median and p95): %s\n", "cover.jpg", kCoverTargetMs,
                    p50 < kCoverTargetMs && p95 < kCoverTargetMs ? "met" : "MISSED");
    }
};

// The whole run against one server; the server and its clients are gone
// when this returns, or throws.
void run(const fs::path& auth_file, const std::string& database, const std::string& smbclient, int rounds,
         int cover_fetches) {
    testing::SmbTestServer server(kPassword);
    if (!server.ok()) fail_run("the Samba server did not start: " + server.failure());
    if (!server.put_file("metadata.db", database) || !server.put_file(kBookPath, random_bytes(kBookBytes, 1)) ||
        !server.put_file(kCoverPath, random_bytes(kCoverBytes, 2))) {
        fail_run("cannot put the files into " + server.share_dir().string());
    }
    // libsmbclient reads HOME/.smb/smb.conf at each context it makes; set
    // before the executor's threads exist.
    testing::ScopedEnv home("HOME", server.client_home().string());

    std::printf("SMB fetches from smbd on %s (loopback), MB = 10^6 bytes, median of %d rounds\n"
                "  pool: smb::fetch_file into memory; smbclient: get to /dev/null, timed by smbclient\n",
                server.host().c_str(), rounds);
    std::fflush(stdout);
    std::optional<BenchFailure> failure;
    {
        testing::Executor executor(4);  // as many workers as the boundary's runtime
        Bench bench{server, executor, smbclient, auth_file};
        try {
            bench.compare("metadata.db", "metadata.db", database.size(), rounds);
            bench.compare("book.epub", kBookPath, kBookBytes, rounds);
            bench.covers(cover_fetches);
        } catch (const BenchFailure& caught) {
            failure = caught;
        }
        std::fflush(stdout);
        smb::pool().drop_all();
    }
    // Clients are freed on threads of their own; none may outlive the server.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (smb::live_smb_clients() > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (failure) throw *failure;
    if (smb::live_smb_clients() > 0) fail_run("SMB clients still alive 30 s after the pool was emptied");
}

int positive(const std::string& arg, std::size_t prefix) {
    const int value = std::atoi(arg.c_str() + prefix);
    if (value < 1) die("not a positive count: " + arg);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    std::string smbclient = "smbclient";
    int rounds = 7;
    int cover_fetches = 500;
    std::string library;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--smbclient=")) smbclient = arg.substr(12);
        else if (arg.starts_with("--rounds=")) rounds = positive(arg, 9);
        else if (arg.starts_with("--covers=")) cover_fetches = positive(arg, 9);
        else if (library.empty() && !arg.starts_with("--")) library = arg;
        else die("unknown argument " + arg);
    }
    if (library.empty()) {
        if (const char* from_env = std::getenv("SHELVIX_BENCH_LIBRARY")) library = from_env;
    }
    if (library.empty()) die("usage: smb_bench [--smbclient=PATH] [--rounds=N] [--covers=N] LIBRARY/metadata.db");
    if (!fs::is_regular_file(library)) {
        die("no library at " + library + "; make one with scripts/make-bench-library " + library);
    }
    const std::string database = read_whole(library);

    std::string root_pattern = (fs::temp_directory_path() / "smb-bench-XXXXXX").string();
    if (!mkdtemp(root_pattern.data())) die(std::string("mkdtemp: ") + std::strerror(errno));
    const fs::path root = root_pattern;
    const fs::path auth_file = root / "auth";
    {
        // The password stays off smbclient's command line.
        const int fd = ::open(auth_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const std::string text = "username = " + testing::SmbTestServer::user() + "\npassword = " + kPassword + "\n";
        const bool written =
            fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        if (!written) {
            std::error_code ignored;
            fs::remove_all(root, ignored);
            die("cannot write " + auth_file.string());
        }
    }

    int status = 0;
    try {
        run(auth_file, database, smbclient, rounds, cover_fetches);
    } catch (const BenchFailure& failure) {
        std::fprintf(stderr, "%s: %s\n", kProgram, failure.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return status;
}
