#pragma once
// What the tests of the command runner share: the test reader's settings
// from scripts/with-reader-sshd, and a fixture that gives each test a data
// folder and a home of its own, set before any thread: no default keys, no
// client configuration, no recorded host key, no agent.

#include <gtest/gtest.h>

#include <chrono>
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

// Login attempts as sshd counts them: refused ones ("Failed password",
// "Failed publickey") and RSA signatures with SHA-1, which it turns away.
inline std::size_t sshd_login_attempts() {
    const std::string text = read_file(env("SHELVIX_TEST_SSHD_LOG"));
    return count_of(text, "Failed ") + count_of(text, "not in PubkeyAcceptedAlgorithms");
}

// Waits for sshd to log this many attempts after `before` (its log lags the
// run), then a little longer for one more that must not come.
inline std::size_t attempts_logged_since(std::size_t before, std::size_t expected) {
    for (int wait = 0; wait < 50 && sshd_login_attempts() - before < expected; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return sshd_login_attempts() - before;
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
    void TearDown() override { executor_.reset(); }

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
