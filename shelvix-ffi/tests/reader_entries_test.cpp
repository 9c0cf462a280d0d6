// The command-run entry against the test reader that scripts/with-reader-sshd
// starts beside each test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "data_home.h"
#include "entry_call.h"
#include "scoped_env.h"

namespace shelvix::ffi {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) ADD_FAILURE() << name << " is not set: run through scripts/with-reader-sshd";
    return value ? value : "";
}

Json run(Json params) {
    params["ip"] = "127.0.0.1";
    return testing::ok_of(shelvix_kobo_run_command(to_json_text(params).c_str()));
}

// The host-key record and the default keys stay in the test's own folders.
class ReaderEntries : public testing::DataHomeTest {
protected:
    void SetUp() override {
        DataHomeTest::SetUp();
        home_.emplace("HOME", data_dir().parent_path().string());
    }
    void TearDown() override {
        home_.reset();
        DataHomeTest::TearDown();
    }
    std::optional<testing::ScopedEnv> home_;
};

TEST_F(ReaderEntries, TheCommandRunAnswersTheRunsCodeAndOutput) {
    const std::string password = env("SHELVIX_TEST_SSH_PASSWORD");
    EXPECT_EQ(run({{"cmd", "echo ok"}, {"password", password}, {"timeout_secs", 6}}),
              (Json{{"code", 0}, {"output", "ok"}}));
    EXPECT_EQ(run({{"cmd", "echo key"}, {"key_file", env("SHELVIX_TEST_SSH_KEY_ED25519")}}),
              (Json{{"code", 0}, {"output", "key"}}));
    // A password wins over a key file.
    EXPECT_EQ(run({{"cmd", "exit 4"}, {"password", password}, {"key_file", "/no/such/key"}}),
              (Json{{"code", 4}, {"output", ""}}));
    const Json refused = run({{"cmd", "echo ok"}, {"password", "wrong"}, {"timeout_secs", 6}});
    EXPECT_EQ(refused["code"], 255);
    EXPECT_EQ(refused["output"], "SSH auth failed for 127.0.0.1 (password rejected) \u2014 check Settings \u2192 Kobo.");
    // No password and no key file: the default key, which this home lacks.
    EXPECT_EQ(run({{"cmd", "true"}})["output"],
              "SSH auth failed for 127.0.0.1 (id_ed25519 unreadable) \u2014 check Settings \u2192 Kobo.");
}

}  // namespace
}  // namespace shelvix::ffi
