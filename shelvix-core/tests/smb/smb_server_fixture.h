#pragma once
// Tests against a private smbd: each test gets its own server, HOME pointed
// at the server's client setup before any thread exists (libsmbclient reads
// HOME/.smb/smb.conf whenever it makes a context), and an executor.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "child_process.h"
#include "executor.h"
#include "scoped_env.h"
#include "smb/smb_connection.h"
#include "smb_clients.h"
#include "smb_test_server.h"

namespace shelvix::smb::testing {

inline constexpr const char* kPassword = "ink on paper 7";

// Bytes no compression or caching could fake, the same for the same seed.
inline std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

inline std::string as_text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

class SmbServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<shelvix::testing::SmbTestServer>(kPassword);
        ASSERT_TRUE(server_->ok()) << server_->failure();
        home_.emplace("HOME", server_->client_home().string());
        executor_.emplace(4);
    }

    void TearDown() override {
        executor_.reset();
        EXPECT_TRUE(shelvix::testing::wait_until_smb_clients_freed());
        home_.reset();
        server_.reset();
    }

    shelvix::testing::SmbTestServer& server() { return *server_; }
    shelvix::testing::Executor& executor() { return *executor_; }

    SmbLogin login() const {
        return SmbLogin{server_->host(), shelvix::testing::SmbTestServer::user(), server_->password(), ""};
    }

private:
    std::unique_ptr<shelvix::testing::SmbTestServer> server_;
    std::optional<shelvix::testing::ScopedEnv> home_;
    std::optional<shelvix::testing::Executor> executor_;
};

// A new connection from the login, given its client and its share, the way
// the pool makes them.
inline Task<Expected<std::shared_ptr<SmbConnection>, SmbFailure>> connected(SmbLogin login, std::string share) {
    auto connection = std::make_shared<SmbConnection>(login);
    auto credentials = connect(*connection, login.user, login.password, login.domain);
    if (!credentials) co_return fail(std::move(credentials.error()));
    auto joined = connect_share_retrying(*connection, std::move(share));
    auto outcome = co_await std::move(joined);
    if (!outcome) co_return fail(std::move(outcome.error()));
    co_return connection;
}

// The smbd processes that parent started; one serves each client connection.
inline std::set<pid_t> children_of(pid_t parent) {
    std::set<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = shelvix::testing::read_proc_file(entry.path() / "stat");
        const auto close_paren = text.rfind(')');
        if (close_paren == std::string::npos) continue;
        std::istringstream fields(text.substr(close_paren + 2));
        std::string state;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent) children.insert(std::stoi(name));
    }
    return children;
}

}  // namespace shelvix::smb::testing
