// The agent protocol's client and the relay between libssh and the agent,
// against an agent that answers as each test says.

#include "kobo/ssh/agent_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "fake_agent.h"
#include "kobo/ssh/agent_message.h"
#include "kobo/ssh/agent_relay.h"
#include "test_library.h"

namespace shelvix::kobo::ssh {
namespace {

using shelvix::testing::FakeAgent;
using shelvix::testing::TempDir;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Drops the four-byte length in front of the message, leaving the type byte and the fields, which
// is the form that ask() returns and the fake agent answers with.
std::string body(const agent::MessageWriter& writer) { return writer.framed().substr(4); }

// The count is passed apart from the keys so that a case can announce more identities than it
// sends.
std::string identities_answer(std::uint32_t count, const std::vector<std::string>& keys) {
    agent::MessageWriter writer(agent::kIdentitiesAnswer);
    writer.u32(count);
    for (const std::string& key : keys) writer.string(key).string("comment of " + key);
    return body(writer);
}

// A length-prefixed string, as the protocol writes it.
std::string field(const std::string& text) { return body(agent::MessageWriter(0).string(text)).substr(1); }

// What libssh asks the agent to sign for a public-key login.
std::string login_data(const std::string& algorithm, const std::string& key) {
    // The two raw characters are single bytes without a length, unlike the fields around them.
    // Only the algorithm and the key vary between tests.
    return field("session id") + '\x32' + field("root") + field("ssh-connection") + field("publickey") + '\x01' +
           field(algorithm) + field(key);
}

struct SignRequest {
    std::string key, data;
    std::uint32_t flags = 0;
};

std::optional<SignRequest> parse_sign_request(const std::string& question) {
    agent::MessageReader reader(question);
    // Fields have to be read in the order they were sent, since the reader moves forward with each
    // call.
    if (reader.byte() != agent::kSignRequest) return std::nullopt;
    const auto key = reader.string();
    const auto data = reader.string();
    const auto flags = reader.u32();
    if (!key || !data || !flags) return std::nullopt;
    // The copies let the result outlive the question it was parsed from.
    return SignRequest{std::string(*key), std::string(*data), *flags};
}

std::optional<std::vector<std::string>> identities_from(const std::string& answer) {
    TempDir dir;
    // The lambda refers to the caller's answer, which outlives the fake agent because the agent is
    // destroyed when this function returns.
    FakeAgent fake(dir.path() / "agent", [&](const std::string&) { return answer; });
    EXPECT_EQ(fake.failure(), "");
    auto agent = AgentConnection::open(fake.socket_path(), milliseconds(1000));
    if (!agent) {
        // Some cases expect nullopt, so a failed connection has to be reported here or it would
        // pass for a rejected answer. ASSERT_TRUE cannot be used, as it needs a function returning
        // void.
        ADD_FAILURE() << "no connection to the agent";
        return std::nullopt;
    }
    return agent->identities(milliseconds(2000));
}

TEST(AgentConnection, IdentityListsAndAnswersThatAreNone) {
    using Keys = std::optional<std::vector<std::string>>;
    const std::string whole = identities_answer(2, {"key-a", "key-b"});
    struct Case {
        const char* name;
        std::string answer;
        Keys expected;
    };
    // An empty list means that the agent offered nothing; nullopt means that its list could not be
    // read. The cut case loses three bytes of the last comment while the length before it still
    // promises 16, and the whole list is rejected although both keys arrived complete.
    const Case cases[] = {
        {"two identities in the agent's order", whole, Keys{{"key-a", "key-b"}}},
        {"no identities", identities_answer(0, {}), Keys{std::vector<std::string>{}}},
        {"an answer that is not a list counts as an empty one", "\x05", Keys{std::vector<std::string>{}}},
        {"fewer identities than the count says", identities_answer(3, {"key-a", "key-b"}), std::nullopt},
        {"cut inside the last comment", whole.substr(0, whole.size() - 3), std::nullopt},
        {"no count", std::string(1, '\x0c'), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(identities_from(c.answer), c.expected) << c.name;
}

TEST(AgentConnection, NoAgentAndAnAgentThatNeverAnswers) {
    TempDir dir;
    EXPECT_FALSE(AgentConnection::open((dir.path() / "nobody").string(), milliseconds(500)));
    // A path of 201 characters does not fit in a Unix socket address, which holds about a hundred,
    // so opening must fail rather than connect to a shortened path.
    EXPECT_FALSE(AgentConnection::open("/" + std::string(200, 'a'), milliseconds(500)));
    EXPECT_FALSE(AgentConnection::open("", milliseconds(500)));

    FakeAgent silent(dir.path() / "silent", [](const std::string&) { return std::nullopt; });
    auto agent = AgentConnection::open(silent.socket_path(), milliseconds(1000));
    ASSERT_TRUE(agent);
    const auto start = Clock::now();
    EXPECT_FALSE(agent->identities(milliseconds(300)));
    // The bound is ten times the 300 ms allowed, enough for a slow machine, yet it still catches a
    // call that ignores its timeout.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    // Its answer might still come and would then be taken for the next one's.
    EXPECT_FALSE(agent->identities(milliseconds(300)));
    // One question for two calls shows that the second failed without sending anything: a
    // connection is not used again after a timeout.
    EXPECT_EQ(silent.questions().size(), 1u);
}

// The relay as libssh sees it: a socket that speaks the agent protocol.
class RelayTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use relay_ and
    // libssh_end_ without checking them.
    void SetUp() override {
        ASSERT_EQ(agent_.failure(), "");
        auto connection = AgentConnection::open(agent_.socket_path(), milliseconds(1000));
        ASSERT_TRUE(connection);
        relay_ = AgentRelay::start(std::move(*connection));
        ASSERT_TRUE(relay_);
        libssh_end_ = FileDescriptor(relay_->take_client_end());
    }

    std::string ask(const std::string& framed_question) {
        // One deadline covers both the write and the read, so a relay that stalls costs five
        // seconds at the most and gives "(no answer)", which matches no expected reply.
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        EXPECT_TRUE(agent::write_message(libssh_end_.get(), framed_question, deadline));
        return agent::read_message(libssh_end_.get(), deadline).value_or("(no answer)");
    }
    std::string sign(const std::string& key, const std::string& data, std::uint32_t flags) {
        return ask(agent::MessageWriter(agent::kSignRequest).string(key).string(data).u32(flags).framed());
    }

    // The order of these members matters. The agent's socket path needs the directory first, and
    // destruction runs backwards: the client end goes before the relay, and the relay before the
    // agent it talks to.
    TempDir dir_;
    FakeAgent agent_{dir_.path() / "agent", [](const std::string&) {
                         // This agent gives the same signature to whatever it is asked, so a
                         // refusal seen by a test can only come from the relay.
                         return body(agent::MessageWriter(agent::kSignResponse).string("the signature"));
                     }};
    std::unique_ptr<AgentRelay> relay_;
    FileDescriptor libssh_end_;
};

TEST_F(RelayTest, OffersTheShownIdentityAlone) {
    const std::string list = agent::MessageWriter(agent::kRequestIdentities).framed();
    // Until show() is called the relay answers with a valid list of no identities, not with a
    // failure.
    EXPECT_EQ(ask(list), identities_answer(0, {}));
    relay_->show("key-b");
    const std::string one = ask(list);
    agent::MessageReader answer(one);
    EXPECT_EQ(answer.byte(), agent::kIdentitiesAnswer);
    EXPECT_EQ(answer.u32(), 1u);
    EXPECT_EQ(answer.string(), "key-b");
    // The comment field is sent empty but must be present, since the protocol pairs each key with
    // one.
    EXPECT_EQ(answer.string(), "");
    EXPECT_TRUE(answer.at_end());
    EXPECT_TRUE(agent_.questions().empty()) << "the list is the relay's own";
}

TEST_F(RelayTest, SignsForTheShownIdentityWithTheFlagsOfTheAlgorithmSignedFor) {
    relay_->show("key-b");
    struct Case {
        const char* algorithm;
        std::uint32_t asked_flags;
        std::uint32_t forwarded_flags;
    };
    // In the RSA cases the flags asked for contradict the algorithm named inside the data, and the
    // algorithm wins: "rsa-sha2-256" asked with the 512 flag is forwarded with the 256 flag, and
    // "ssh-rsa" loses its flag altogether.
    const Case cases[] = {
        {"rsa-sha2-256", agent::kRsaSha2_512, agent::kRsaSha2_256},
        {"rsa-sha2-512", 0, agent::kRsaSha2_512},
        {"ssh-rsa", agent::kRsaSha2_512, 0},
        {"ssh-ed25519", 0, 0},
    };
    for (const Case& c : cases) {
        const std::string data = login_data(c.algorithm, "key-b");
        EXPECT_EQ(sign("key-b", data, c.asked_flags), body(agent::MessageWriter(agent::kSignResponse).string("the signature")))
            << c.algorithm;
        // The last question is the one just relayed, because sign() returns only after the answer
        // has come back.
        const auto forwarded = parse_sign_request(agent_.questions().back());
        ASSERT_TRUE(forwarded) << c.algorithm;
        EXPECT_EQ(forwarded->key, "key-b");
        // The signature covers these bytes, so the relay may correct the flags but must pass the
        // data on unchanged.
        EXPECT_EQ(forwarded->data, data);
        EXPECT_EQ(forwarded->flags, c.forwarded_flags) << c.algorithm;
    }
    // Data that is no login request keeps the flags it came with.
    sign("key-b", "other data", agent::kRsaSha2_256);
    EXPECT_EQ(parse_sign_request(agent_.questions().back())->flags, agent::kRsaSha2_256);
}

TEST_F(RelayTest, RefusesWhatIsNotASignatureForTheShownIdentity) {
    const std::string failure(1, static_cast<char>(agent::kFailure));
    EXPECT_EQ(sign("key-b", login_data("ssh-ed25519", "key-b"), 0), failure) << "nothing shown yet";
    relay_->show("key-b");
    // The key and the login data agree with each other, so the only ground for refusal is that
    // key-a is not the identity shown.
    EXPECT_EQ(sign("key-a", login_data("ssh-ed25519", "key-a"), 0), failure);
    EXPECT_EQ(ask(agent::MessageWriter(17).string("a key to add").framed()), failure);
    // Refusals are answered by the relay itself; none of the three requests reached the agent.
    EXPECT_TRUE(agent_.questions().empty());
}

}  // namespace
}  // namespace shelvix::kobo::ssh
