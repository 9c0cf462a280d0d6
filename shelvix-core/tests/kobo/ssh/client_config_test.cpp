/*
 * Checks which identity files a client configuration gives for an address, how Host patterns
 * match, and which key paths and configuration text come from the home folder. The first two tests
 * are tables of strings that need no files. The ClientFiles tests write a .ssh folder inside a
 * temporary home and set HOME or USERPROFILE before calling the path functions, so that these look
 * there and not in the account's own folder.
 */
#include "kobo/ssh/client_config.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include "scoped_env.h"
#include "test_library.h"

namespace shelvix::kobo::ssh {
namespace {

namespace fs = std::filesystem;
using shelvix::testing::ScopedEnv;
using shelvix::testing::TempDir;
using Files = std::vector<std::string>;

// Values are compared as written and in line order: ~/.ssh/kobo keeps its tilde here, and
// expand_tilde has its checks further down.
TEST(ConfigIdentityFiles, OnlyTheLinesThatApplyToTheAddressCount) {
    struct Case {
        const char* name;
        const char* config;
        const char* address;
        Files expected;
    };
    const Case cases[] = {
        {"before any Host line", "IdentityFile ~/.ssh/kobo\n", "192.168.1.50", {"~/.ssh/kobo"}},
        {"plain and negated patterns", "Host 192.168.1.* !192.168.1.9\n  IdentityFile /k/a\n", "192.168.1.50",
         {"/k/a"}},
        {"the negated address", "Host 192.168.1.* !192.168.1.9\n  IdentityFile /k/a\n", "192.168.1.9", {}},
        {"only a negated pattern", "Host !192.168.1.9\nIdentityFile /k/a\n", "192.168.1.50", {}},
        {"a Host line without patterns", "Host\nIdentityFile /k/a\n", "192.168.1.50", {}},
        {"Match, then Host *", "Match all\nIdentityFile /k/m\nHost *\nIdentityFile /k/h\n", "10.0.0.2", {"/k/h"}},
        {"each Host line decides afresh", "Host 10.*\nIdentityFile /k/a\nHost 11.*\nIdentityFile /k/b\n",
         "10.0.0.2", {"/k/a"}},
        {"? is one character", "Host 10.0.0.?\nIdentityFile /k/a\nHost 10.0.0.??\nIdentityFile /k/b\n",
         "10.0.0.2", {"/k/a"}},
        {"names never match an address", "Host kobo kobo.local\nIdentityFile /k/a\n", "192.168.1.50", {}},
        {"keyword case and separators",
         "IDENTITYFILE /k/1\nidentityfile=/k/2\nIdentityFile = /k/3\r\nIdentityFile\t/k/4\n", "1.2.3.4",
         {"/k/1", "/k/2", "/k/3", "/k/4"}},
        {"quotes", "IdentityFile \"/k/my key\"\nIdentityFile '/k/b'\nIdentityFile \"\nIdentityFile \"/k/c'\n"
                   "IdentityFile \"\"\n", "1.2.3.4", {"/k/my key", "/k/b", "\"", "\"/k/c'"}},
        {"a quoted list of patterns", "Host \"10.* 11.*\"\nIdentityFile /k/a\n", "11.0.0.1", {"/k/a"}},
        {"comments and repeats", "# IdentityFile /k/x\nIdentityFile /k/a # not a comment\nIdentityFile /k/a\n",
         "1.2.3.4", {"/k/a # not a comment", "/k/a"}},
        {"other keywords are ignored", "Include other\nHostName 10.0.0.9\nIdentityAgent none\nIdentityFile /k/a\n",
         "1.2.3.4", {"/k/a"}},
        {"Unicode white space", "\xe2\x80\x83IdentityFile\xc2\xa0/k/a\xe3\x80\x80\n", "1.2.3.4", {"/k/a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(config_identity_files(c.config, c.address), c.expected) << c.name;
}

TEST(HostPattern, WildcardsMatchTheWholeAddress) {
    struct Case {
        const char* pattern;
        const char* address;
        bool matches;
    };
    const Case cases[] = {
        {"*", "10.0.0.1", true},       {"10.0.0.1", "10.0.0.1", true},  {"10.0.0.1", "10.0.0.10", false},
        {"10.*.1", "10.0.0.1", true},  {"10.*.1", "10.0.0.12", false},  {"*.*.*.1*", "10.0.0.12", true},
        {"?0.0.0.1", "10.0.0.1", true}, {"", "10.0.0.1", false},        {"FE80::*", "fe80::1", true},
        {"10.0.0.1*", "10.0.0.1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(host_pattern_matches(c.pattern, c.address), c.matches) << c.pattern;
}

// Starts each test with an empty .ssh folder. HOME is left to the tests, since one of them needs
// it missing or empty.
class ClientFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home_.path() / ".ssh");
    }
    // Replaces a file of the same name. The stream is a temporary that closes with the statement,
    // so the text is written out before the next line reads it.
    void put(const std::string& name, const std::string& text) {
        std::ofstream(home_.path() / ".ssh" / name, std::ios::binary) << text;
    }
    TempDir home_;
};

TEST_F(ClientFiles, TheHomeFolderGivesTheKeysAndTheConfiguration) {
    ScopedEnv home("HOME", home_.path().string());
    const fs::path ssh = home_.path() / ".ssh";
    // The default path is given although no such file exists yet; default_key_files lists only
    // files that are there.
    EXPECT_EQ(default_key_path(), ssh / "id_ed25519");
    EXPECT_TRUE(default_key_files().empty());
    EXPECT_FALSE(read_ssh_config());

    put("id_ecdsa", "key");
    fs::create_directory(ssh / "id_rsa");  // a folder is no key
    EXPECT_EQ(default_key_files(), std::vector<fs::path>{ssh / "id_ecdsa"});
    put("id_ed25519", "key");
    // The order is fixed: id_ecdsa was written first and sorts first by name, yet id_ed25519
    // leads.
    EXPECT_EQ(default_key_files(), (std::vector<fs::path>{ssh / "id_ed25519", ssh / "id_ecdsa"}));

    put("config", "Host *\nIdentityFile ~/.ssh/kobo\n");
    EXPECT_EQ(read_ssh_config(), "Host *\nIdentityFile ~/.ssh/kobo\n");
    // The byte 0xff occurs nowhere in valid UTF-8, and one such byte makes the whole read give
    // nothing.
    put("config", "IdentityFile /k/\xff\n");
    EXPECT_FALSE(read_ssh_config()) << "not UTF-8";

    EXPECT_EQ(expand_tilde("~"), home_.path());
    EXPECT_EQ(expand_tilde("~/.ssh/kobo"), ssh / "kobo");
    EXPECT_EQ(expand_tilde("/etc/kobo key"), fs::path("/etc/kobo key"));
    // The tilde counts only alone or before a slash, so ~root is not taken for this user's home.
    // Whatever is then still relative gives an empty path.
    for (const char* relative : {"~\\keys\\kobo", "~root/.ssh/id_rsa", "keys/kobo", ""}) {
        EXPECT_EQ(expand_tilde(relative), fs::path()) << relative << ": nothing relative to the current folder";
    }
}

TEST_F(ClientFiles, AnEmptyOrMissingHomeFallsBackAndNeverToTheCurrentFolder) {
    {
        // USERPROFILE is asked only when HOME gives nothing.
        ScopedEnv home("HOME", std::nullopt);
        ScopedEnv profile("USERPROFILE", home_.path().string());
        EXPECT_EQ(home_folder(), home_.path());
        EXPECT_EQ(default_key_path(), home_.path() / ".ssh" / "id_ed25519");
    }
    const struct passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    // An empty value has to count as missing: joined as it stands, it would give the relative path
    // .ssh/id_ed25519, which the absolute checks below rule out.
    for (const std::optional<std::string>& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
        ScopedEnv home("HOME", value);
        ScopedEnv profile("USERPROFILE", std::string(""));
        EXPECT_EQ(home_folder(), fs::path(account->pw_dir));
        EXPECT_TRUE(default_key_path().is_absolute());
        EXPECT_TRUE(expand_tilde("~/.ssh/kobo").is_absolute());
    }
}

}  // namespace
}  // namespace shelvix::kobo::ssh
