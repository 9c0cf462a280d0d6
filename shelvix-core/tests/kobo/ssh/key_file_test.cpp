#include "kobo/ssh/key_file.h"

#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>

#include "test_library.h"

namespace shelvix::kobo::ssh {
namespace {

namespace fs = std::filesystem;
using shelvix::testing::TempDir;

// ssh-keygen's key file, quietly, with stdin closed: it must not prompt.
fs::path make_key(const fs::path& dir, const std::string& name, const std::string& options) {
    const fs::path path = dir / name;
    const std::string command =
        "ssh-keygen -q " + options + " -f '" + path.string() + "' -C test </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

TEST(LoadPrivateKey, KeysWithoutAPassphraseLoadAndNothingElseDoes) {
    TempDir dir;
    const fs::path keys = dir.path();
    struct Case {
        const char* name;
        fs::path path;
        bool loads;
        int type;
    };
    const Case cases[] = {
        {"ed25519", make_key(keys, "id_ed25519", "-t ed25519 -N ''"), true, SSH_KEYTYPE_ED25519},
        {"RSA, OpenSSH form", make_key(keys, "id_rsa", "-t rsa -b 2048 -N ''"), true, SSH_KEYTYPE_RSA},
        {"RSA, PEM PKCS#1", make_key(keys, "rsa_pem", "-t rsa -b 2048 -m PEM -N ''"), true, SSH_KEYTYPE_RSA},
        {"ECDSA, PKCS#8", make_key(keys, "ec_pkcs8", "-t ecdsa -m PKCS8 -N ''"), true, SSH_KEYTYPE_ECDSA_P256},
        {"ed25519 with a passphrase", make_key(keys, "locked", "-t ed25519 -N 'a secret'"), false, 0},
        {"PEM RSA with a passphrase", make_key(keys, "locked_pem", "-t rsa -b 2048 -m PEM -N 'a secret'"), false,
         0},
        {"a public key", keys / "id_ed25519.pub", false, 0},
        {"missing", keys / "no_such_key", false, 0},
        {"a folder", keys, false, 0},
    };
    for (const auto& c : cases) {
        // An encrypted PEM key makes OpenSSL ask on the terminal unless told
        // no: the load must come back at once either way.
        auto loading = std::async(std::launch::async, [&] { return load_private_key(c.path); });
        ASSERT_EQ(loading.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.name;
        const PrivateKey key = loading.get();
        EXPECT_EQ(key != nullptr, c.loads) << c.name;
        if (key) {
            EXPECT_EQ(ssh_key_type(key.get()), c.type) << c.name;
        }
    }

    const fs::path not_utf8 = keys / "not_utf8";
    std::ofstream(not_utf8, std::ios::binary) << "-----BEGIN OPENSSH PRIVATE KEY-----\n\xff\xfe\n";
    EXPECT_FALSE(load_private_key(not_utf8));
}

TEST(PathDisplay, TheLastPlainNameElseTheWholePath) {
    EXPECT_EQ(path_display("/root/.ssh/id_ed25519"), "id_ed25519");
    EXPECT_EQ(path_display("/root/.ssh/"), ".ssh");
    EXPECT_EQ(path_display("keys/kobo key"), "kobo key");
    EXPECT_EQ(path_display("/"), "/");
    EXPECT_EQ(path_display("/root/.."), "/root/..");
    EXPECT_EQ(path_display("/k/caf\xc3"), "caf\xef\xbf\xbd");
}

}  // namespace
}  // namespace shelvix::kobo::ssh
