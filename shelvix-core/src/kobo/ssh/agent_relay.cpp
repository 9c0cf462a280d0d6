/*
 * Stands between libssh and the real agent so that libssh sees just one chosen key. start makes a
 * socket pair and a thread; libssh gets one end, and the thread answers on the other. Requests for
 * the list are answered from the shown key, while signature requests for that key go on to the
 * agent with corrected flags. The shown key is shared between show and the thread under a mutex,
 * and an eventfd ends the thread when the relay is destroyed.
 */
#include "kobo/ssh/agent_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "kobo/ssh/agent_message.h"

namespace shelvix::kobo::ssh {
namespace {

// libssh writes a question in two pieces without pausing between them.
constexpr auto kQuestionLimit = std::chrono::seconds(5);
// An agent may ask its user to confirm a signature.
constexpr auto kSignatureLimit = std::chrono::seconds(30);
constexpr std::uint8_t kUserAuthRequest = 50;

// On the wire this is five bytes: the length 0 0 0 1 and the type 5.
std::string failure() { return agent::MessageWriter(agent::kFailure).framed(); }

}  // namespace

// Picks the flags from the algorithm named inside the data to be signed, so the signature matches
// what the login request announces. With "rsa-sha2-512" in the data, given flags of 0 become 4;
// data that is no public-key login keeps the given flags.
std::uint32_t sign_flags_for(std::string_view data, std::uint32_t given) {
    // The data of a public-key login: session id, request type, user,
    // service, method, "has signature", algorithm, key.
    agent::MessageReader reader(data);
    // Each call consumes one field, so the order of the terms is the order of the data. The last
    // byte only has to be present; its value is not looked at.
    const bool login_request = reader.string() && reader.byte() == kUserAuthRequest && reader.string() &&
                               reader.string() && reader.string() == "publickey" && reader.byte();
    const auto algorithm = reader.string();
    if (!login_request || !algorithm) return given;
    if (*algorithm == "rsa-sha2-512") return agent::kRsaSha2_512;
    if (*algorithm == "rsa-sha2-256") return agent::kRsaSha2_256;
    if (*algorithm == "ssh-rsa") return 0;
    return given;
}

std::unique_ptr<AgentRelay> AgentRelay::start(AgentConnection agent) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    FileDescriptor client_end(pair[0]);
    FileDescriptor relay_end(pair[1]);
    FileDescriptor stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop.is_open()) return nullptr;
    // Only the relay's end is non-blocking: libssh reads its own end plainly.
    if (::fcntl(relay_end.get(), F_SETFL, O_NONBLOCK) != 0) return nullptr;
    std::unique_ptr<AgentRelay> relay(
        new AgentRelay(std::move(agent), std::move(client_end), std::move(relay_end), std::move(stop)));
    try {
        // The thread uses the relay through a plain pointer, so the object is complete before it
        // starts. If starting fails, the relay is destroyed with no thread to join.
        relay->thread_ = std::thread([raw = relay.get()] { raw->serve(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return relay;
}

AgentRelay::AgentRelay(AgentConnection agent, FileDescriptor client_end, FileDescriptor relay_end,
                       FileDescriptor stop)
    : agent_(std::move(agent)),
      client_end_(std::move(client_end)),
      relay_end_(std::move(relay_end)),
      stop_(std::move(stop)) {}

AgentRelay::~AgentRelay() {
    // The write wakes the endless poll in serve. The join must finish before the members go, since
    // the thread uses them, and it can last as long as a signature in progress.
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
}

void AgentRelay::show(std::string key_blob) {
    std::lock_guard lock(mutex_);
    shown_ = std::move(key_blob);
}

void AgentRelay::serve() {
    for (;;) {
        pollfd entries[2] = {{relay_end_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        const int ready = ::poll(entries, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop signal is looked at first, so a question waiting at the same time is left
        // unanswered.
        if (entries[1].revents != 0) return;
        if (entries[0].revents == 0) continue;
        const auto question = agent::read_message(relay_end_.get(), agent::Clock::now() + kQuestionLimit);
        if (!question) return;  // libssh's end closed, or it sent garbage
        const std::string reply = answer(*question);
        if (!agent::write_message(relay_end_.get(), reply, agent::Clock::now() + kQuestionLimit)) return;
    }
}

std::string AgentRelay::answer(std::string_view question) {
    // The key is copied so that the lock is not held while the agent signs; otherwise show could
    // block for up to 30 seconds.
    std::string shown;
    {
        std::lock_guard lock(mutex_);
        shown = shown_;
    }
    agent::MessageReader reader(question);
    const auto type = reader.byte();
    if (type == agent::kRequestIdentities) {
        if (shown.empty()) return agent::MessageWriter(agent::kIdentitiesAnswer).u32(0).framed();
        return agent::MessageWriter(agent::kIdentitiesAnswer).u32(1).string(shown).string("").framed();
    }
    if (type != agent::kSignRequest) return failure();
    const auto key = reader.string();
    const auto data = reader.string();
    const auto flags = reader.u32();
    // A key other than the shown one is refused here and never reaches the agent.
    if (!key || !data || !flags || shown.empty() || *key != shown) return failure();
    const std::string forwarded =
        agent::MessageWriter(agent::kSignRequest).string(*key).string(*data).u32(sign_flags_for(*data, *flags)).framed();
    const auto signature = agent_.ask(forwarded, kSignatureLimit);
    // A failure message is sent instead of silence, so that libssh is not left waiting for a
    // reply.
    if (!signature) return failure();
    return agent::framed(*signature);  // the agent's answer as it gave it
}

}  // namespace shelvix::kobo::ssh
