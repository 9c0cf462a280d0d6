/*
 * Connects to the SSH agent's Unix socket and exchanges one question and one answer at a time.
 * identities builds its request, sends it through ask and picks the key blobs out of the reply.
 * The socket is non-blocking, so that the message functions can hold to their deadlines.
 */
#include "kobo/ssh/agent_client.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "kobo/ssh/agent_message.h"

namespace shelvix::kobo::ssh {
namespace {

constexpr auto kBusyRetry = std::chrono::milliseconds(50);

}  // namespace

std::optional<AgentConnection> AgentConnection::open(const std::string& socket_path,
                                                     std::chrono::milliseconds limit) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating NUL, which the copy below includes; a NUL
    // inside it would silently name a shorter path.
    if (socket_path.empty() || socket_path.size() >= sizeof address.sun_path ||
        socket_path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const auto deadline = agent::Clock::now() + limit;
    for (;;) {
        FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd.is_open()) return std::nullopt;
        int rc;
        do {
            rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) return AgentConnection(std::move(fd));
        // A Unix socket whose queue of waiting connections is full.
        if (errno != EAGAIN || agent::Clock::now() + kBusyRetry > deadline) return std::nullopt;
        std::this_thread::sleep_for(kBusyRetry);
    }
}

std::optional<std::string> AgentConnection::ask(std::string_view framed_question, std::chrono::milliseconds limit) {
    if (out_of_step_) return std::nullopt;
    const auto deadline = agent::Clock::now() + limit;
    std::optional<std::string> answer;
    if (agent::write_message(fd_.get(), framed_question, deadline)) answer = agent::read_message(fd_.get(), deadline);
    // This covers a failed write too, since part of the question may already have gone out.
    if (!answer) out_of_step_ = true;
    return answer;
}

std::optional<std::vector<std::string>> AgentConnection::identities(std::chrono::milliseconds limit) {
    const auto answer = ask(agent::MessageWriter(agent::kRequestIdentities).framed(), limit);
    if (!answer) return std::nullopt;
    agent::MessageReader reader(*answer);
    if (reader.byte() != agent::kIdentitiesAnswer) return std::vector<std::string>{};
    const auto count = reader.u32();
    if (!count) return std::nullopt;
    std::vector<std::string> keys;
    // The count is the agent's claim, so nothing is reserved from it: a count larger than the list
    // ends at the first missing field.
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto key = reader.string();
        const auto comment = reader.string();  // not used
        if (!key || !comment) return std::nullopt;
        // Copied, because the reader's views point into the answer, which ends with this call.
        keys.emplace_back(*key);
    }
    return keys;
}

}  // namespace shelvix::kobo::ssh
