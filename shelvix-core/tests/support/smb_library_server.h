#pragma once
// A private smbd serving copies of the Calibre fixture library, for tests of
// the library side (load, cached copy, probe, covers, the boundary entries).
// The core's data folder lives in a private XDG_DATA_HOME, and HOME points at
// the server's client setup: both are set before any thread of the test exists.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "db/library_spec.h"
#include "scoped_env.h"
#include "smb_clients.h"
#include "smb_test_server.h"
#include "test_library.h"

namespace shelvix::testing {

class SmbLibraryTest : public ::testing::Test {
protected:
    static constexpr const char* kPassword = "paper and ink 12";

    void SetUp() override {
        data_home_.emplace("XDG_DATA_HOME", home_.path().string());
        server_ = std::make_unique<SmbTestServer>(kPassword);
        ASSERT_TRUE(server_->ok()) << server_->failure();
        client_home_.emplace("HOME", server_->client_home().string());
    }

    void TearDown() override {
        EXPECT_TRUE(wait_until_smb_clients_freed());
        client_home_.reset();
        server_.reset();
        data_home_.reset();
    }

    SmbTestServer& server() { return *server_; }

    // The library in folder of the share, logged in as the server's user.
    db::SmbLibrary library(const std::string& folder = "Calibre", const std::string& password = kPassword) const {
        return db::SmbLibrary::make(server_->host(), SmbTestServer::share(), folder, SmbTestServer::user(),
                                    password, "");
    }

    // The same library reached at another address: a proxy in front of the server.
    db::SmbLibrary library_at(const std::string& host, const std::string& folder = "Calibre") const {
        return db::SmbLibrary::make(host, SmbTestServer::share(), folder, SmbTestServer::user(), kPassword, "");
    }

    // The whole fixture library (books, covers, metadata.db) into folder.
    void put_fixture_library(const std::string& folder = "Calibre") {
        namespace fs = std::filesystem;
        for (const auto& entry : fs::recursive_directory_iterator(fixture_library())) {
            if (!entry.is_regular_file()) continue;
            const fs::path relative = fs::relative(entry.path(), fixture_library());
            ASSERT_TRUE(server_->put_file(fs::path(folder) / relative, read_file(entry.path())));
        }
    }

    // Replaces the server's metadata.db in folder.
    void put_metadata(const db::Bytes& bytes, const std::string& folder = "Calibre") {
        ASSERT_TRUE(server_->put_file(std::filesystem::path(folder) / "metadata.db",
                                      std::string(bytes.begin(), bytes.end())));
    }

    std::filesystem::path data_dir() const { return home_.path() / "marlox" / "Shelvix" / "data"; }

    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    TempDir home_;
    std::optional<ScopedEnv> data_home_;
    std::unique_ptr<SmbTestServer> server_;
    std::optional<ScopedEnv> client_home_;
};

}  // namespace shelvix::testing
