#pragma once
// The client side of the SSH agent protocol over the agent's Unix socket
// (SSH_AUTH_SOCK): its list of identities and its signatures. Every answer
// is awaited for a bounded time; an agent that let one pass is not asked
// again, since its next answer could belong to the question before.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/posix_file.h"

namespace shelvix::kobo::ssh {

class AgentConnection {
public:
    // The agent listening at the socket path, or nothing when none takes the
    // connection. A socket whose queue is full is tried again every 50 ms
    // until the limit.
    static std::optional<AgentConnection> open(const std::string& socket_path, std::chrono::milliseconds limit);

    // The public-key blobs the agent holds, in its order; an empty list for
    // an answer that is not a list of identities; nothing when no answer
    // comes or it cannot be read in full.
    std::optional<std::vector<std::string>> identities(std::chrono::milliseconds limit);

    // One question (a framed message) and the body of its answer.
    std::optional<std::string> ask(std::string_view framed_question, std::chrono::milliseconds limit);

private:
    explicit AgentConnection(FileDescriptor fd) : fd_(std::move(fd)) {}

    FileDescriptor fd_;
    bool out_of_step_ = false;
};

}  // namespace shelvix::kobo::ssh
