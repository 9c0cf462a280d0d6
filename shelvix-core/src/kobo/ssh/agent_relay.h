#pragma once
// libssh offers all of an agent's keys at once and picks the RSA signature
// flags from the server's extensions rather than from the algorithm it put in
// the request. The relay stands between libssh and the agent on a socket pair:
// it shows libssh one identity at a time, and passes sign requests for that
// identity on to the agent with the flags of the algorithm being signed for.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/posix_file.h"
#include "kobo/ssh/agent_client.h"

namespace shelvix::kobo::ssh {

// The sign-request flags that ask for the algorithm named in the data to be
// signed (a login request), else the flags given.
std::uint32_t sign_flags_for(std::string_view data, std::uint32_t given);

class AgentRelay {
public:
    // Nothing when the socket pair or the thread cannot be had.
    static std::unique_ptr<AgentRelay> start(AgentConnection agent);
    // Stops and joins the thread; the agent connection closes with it.
    ~AgentRelay();
    AgentRelay(const AgentRelay&) = delete;
    AgentRelay& operator=(const AgentRelay&) = delete;

    // The end of the pair to give libssh, once: whoever takes it closes it.
    int take_client_end() { return client_end_.release(); }

    // The identity offered from now on.
    void show(std::string key_blob);

private:
    AgentRelay(AgentConnection agent, FileDescriptor client_end, FileDescriptor relay_end, FileDescriptor stop);
    void serve();
    std::string answer(std::string_view question);

    AgentConnection agent_;
    FileDescriptor client_end_;
    FileDescriptor relay_end_;
    FileDescriptor stop_;  // an eventfd the destructor signals
    std::mutex mutex_;
    std::string shown_;
    std::thread thread_;
};

}  // namespace shelvix::kobo::ssh
