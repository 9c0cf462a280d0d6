// The attempt budget of the reader login as the test reader's server counts
// the attempts: what each key costs, and where the login stops.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kobo/ssh/command_runner.h"
#include "reader_test_fixture.h"

namespace shelvix::kobo::ssh {
namespace {

using namespace shelvix::kobo::ssh::runner_testing;

// Every key costs one attempt, an RSA key too: libssh signs with the hash the
// server announced, so no second hash is tried for it.
TEST_F(RunnerTest, EachKeyCostsOneAttemptWithinABudgetOfFive) {
    struct Case {
        const char* name;
        std::vector<const char*> types;  // keys the reader does not know, named by the configuration
        std::string reasons;
        std::size_t attempts;
    };
    const Case cases[] = {
        {"one RSA key", {"rsa"}, "password rejected; keys tried: b0", 2},
        {"keys of both types beyond the budget", {"rsa", "ed25519", "rsa", "ed25519", "rsa"},
         "password rejected; stopped: attempt budget spent; keys tried: c0, c1, c2, c3", 5},
    };
    char prefix = 'b';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string config = "Host *\n";
        for (std::size_t i = 0; i < c.types.size(); ++i) {
            const std::string name = std::string(1, prefix) + std::to_string(i);
            config += "IdentityFile " + unknown_key(name, c.types[i]).string() + "\n";
        }
        ++prefix;
        std::ofstream(ssh_folder() / "config", std::ios::trunc) << config;
        const std::size_t before = sshd_login_attempts();

        const auto refused = run(Password{"wrong"}, {"true"});
        EXPECT_EQ(refused, (CommandOutput{"SSH auth failed for 127.0.0.1 (" + c.reasons +
                                              ") \u2014 check Settings \u2192 Kobo.",
                                          255}));
        // Dropbear does not log a key it does not know: only sshd's count shows the cost.
        if (attempts_are_logged()) {
            EXPECT_EQ(attempts_logged_since(before, c.attempts), c.attempts) << read_file(env("SHELVIX_TEST_SSHD_LOG"));
        }
    }
}

}  // namespace
}  // namespace shelvix::kobo::ssh
