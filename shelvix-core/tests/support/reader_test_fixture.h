#pragma once
// What the tests of the command runner share: the test reader's settings
// from scripts/with-reader-sshd (OpenSSH or Dropbear), and a fixture that
// gives each test a data folder and a home of its own, set before any
// thread: no default keys, no client configuration, no recorded host key,
// no agent.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "executor.h"
#include "kobo/ssh/command_runner.h"
#include "scoped_env.h"
#include "test_library.h"

namespace shelvix::kobo::ssh::runner_testing {

namespace fs = std::filesystem;

inline std::string env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) ADD_FAILURE() << name << " is not set: run through scripts/with-reader-sshd";
    return value ? value : "";
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::size_t count_of(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

// Which server scripts/with-reader-sshd runs: OpenSSH's sshd, or Dropbear as
// on a Kobo.
enum class ReaderServer { OpenSsh, Dropbear };

inline ReaderServer reader_server() {
    const std::string name = env("SHELVIX_TEST_READER_SERVER");
    if (name != "openssh" && name != "dropbear") ADD_FAILURE() << "unknown reader server '" << name << "'";
    return name == "dropbear" ? ReaderServer::Dropbear : ReaderServer::OpenSsh;
}

// Whether the server's log names every refused login attempt. sshd's does.
// Dropbear logs a refused password and a key whose signature fails, but not
// a key that authorized_keys lacks; nor does it count that key against its
// limit of attempts. Where this is false, sshd_login_attempts() is short of
// those keys and a test of the count has nothing to compare.
inline bool attempts_are_logged() { return reader_server() == ReaderServer::OpenSsh; }

// Refused login attempts in the server's log. sshd: "Failed password",
// "Failed publickey", and RSA signatures with SHA-1, which it turns away.
// Dropbear: what it logs of them (see attempts_are_logged()).
inline std::size_t sshd_login_attempts() {
    const std::string text = read_file(env("SHELVIX_TEST_SSHD_LOG"));
    if (reader_server() == ReaderServer::Dropbear) {
        return count_of(text, "Bad password attempt for ") + count_of(text, "Too-long password attempt for ") +
               count_of(text, "Pubkey auth bad signature for ");
    }
    return count_of(text, "Failed ") + count_of(text, "not in PubkeyAcceptedAlgorithms");
}

// Waits for the server to log this many attempts after `before` (its log
// lags the run), then a little longer for one more that must not come.
inline std::size_t attempts_logged_since(std::size_t before, std::size_t expected) {
    for (int wait = 0; wait < 50 && sshd_login_attempts() - before < expected; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return sshd_login_attempts() - before;
}

// Threads of this process still running a blocking job, such as a run of
// the command runner (they are named by name_blocking_thread).
inline std::size_t blocking_threads() {
    std::size_t count = 0;
    std::error_code error;
    for (fs::directory_iterator task("/proc/self/task", error), end; !error && task != end; task.increment(error)) {
        // Not read_file: a thread that ends meanwhile makes the read fail,
        // which a stream reports by throwing.
        char name[32] = {};
        if (std::FILE* comm = std::fopen((task->path() / "comm").c_str(), "r")) {
            if (std::fgets(name, sizeof name, comm) != nullptr && std::string(name) == "shelvix-block\n") ++count;
            std::fclose(comm);
        }
    }
    return count;
}

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        data_.emplace("XDG_DATA_HOME", (dir_.path() / "data").string());
        home_.emplace("HOME", (dir_.path() / "home").string());
        agent_.emplace("SSH_AUTH_SOCK", std::nullopt);
        fs::create_directories(dir_.path() / "home" / ".ssh");
        executor_.emplace(2);
    }
    void TearDown() override {
        executor_.reset();
        // A run hands over its result before its thread ends. The test ends
        // with those threads: one still running when the process exits would
        // leave what OpenSSL keeps per thread to the leak check.
        for (int wait = 0; wait < 200 && blocking_threads() > 0; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    CommandOutput run(SshAuth auth, std::vector<std::string> commands, std::uint64_t timeout = 20,
                      std::string ip = "127.0.0.1") {
        return executor_->run(run_commands(std::move(auth), std::move(ip), std::move(commands), timeout));
    }
    Password password() const { return Password{env("SHELVIX_TEST_SSH_PASSWORD")}; }
    fs::path ssh_folder() const { return dir_.path() / "home" / ".ssh"; }

    // A new key pair at ssh_folder()/name that the reader does not know.
    fs::path unknown_key(const std::string& name, const char* type = "ed25519") {
        const fs::path key = ssh_folder() / name;
        const std::string make = std::string("ssh-keygen -q -t ") + type + " -N '' -f '" + key.string() +
                                 "' </dev/null >/dev/null";
        EXPECT_EQ(std::system(make.c_str()), 0) << make;
        return key;
    }

    shelvix::testing::TempDir dir_;
    std::optional<shelvix::testing::ScopedEnv> data_;
    std::optional<shelvix::testing::ScopedEnv> home_;
    std::optional<shelvix::testing::ScopedEnv> agent_;
    std::optional<shelvix::testing::Executor> executor_;
};

}  // namespace shelvix::kobo::ssh::runner_testing
