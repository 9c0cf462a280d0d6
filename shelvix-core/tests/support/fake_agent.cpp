/*
 * Runs the agent on one thread that polls a stop event, the listening socket and the connected
 * clients together. The constructor starts that thread only after the socket listens; otherwise it
 * leaves the reason in failure_. Each question is stored before the answer function is called. The
 * destructor signals the event and joins the thread before closing the descriptors, because run()
 * uses them without a lock.
 */
#include "fake_agent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kobo/ssh/agent_message.h"

namespace shelvix::testing {
namespace {

namespace agent = kobo::ssh::agent;

// Each character adds 6 bits, and a byte is taken from the top as soon as 8 are waiting. After
// "TW" there are 12 bits: the upper 8 give 'M' and 4 stay for the next byte. Old bits left in the
// unsigned value do no harm, as the mask cuts them off.
std::string base64_decoded(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const auto at = alphabet.find(c);
        if (at == std::string::npos) break;  // '=' padding or the end
        bits = (bits << 6) | static_cast<unsigned>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return out;
}

}  // namespace

std::string public_key_blob(const std::filesystem::path& pub_file) {
    std::ifstream in(pub_file);
    std::string type, base64;
    in >> type >> base64;
    return base64_decoded(base64);
}

FakeAgent::FakeAgent(std::filesystem::path socket_path, Answer answer)
    : socket_path_(std::move(socket_path)), answer_(std::move(answer)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path_.string();
    // Equal length is refused too, since the copy below needs room for the terminating NUL.
    if (path.size() >= sizeof address.sun_path) {
        failure_ = "socket path too long: " + path;
        return;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listener_ < 0 || stop_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0) {
        failure_ = std::string("listen on ") + path + ": " + std::strerror(errno);
        return;
    }
    thread_ = std::thread([this] { run(); });
}

FakeAgent::~FakeAgent() {
    // Not joinable when the constructor gave up early, in which case there is no loop to wake.
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stop_, &one, sizeof one);
        thread_.join();
    }
    if (listener_ >= 0) ::close(listener_);
    if (stop_ >= 0) ::close(stop_);
    std::error_code ignored;
    std::filesystem::remove(socket_path_, ignored);
}

std::vector<std::string> FakeAgent::questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
}

void FakeAgent::run() {
    std::vector<int> clients;
    for (;;) {
        // Rebuilt on each pass because the client list changes; the stop event and the listener
        // keep places 0 and 1, so clients start at 2. A client accepted in this pass is first
        // polled in the next.
        std::vector<pollfd> entries{{stop_, POLLIN, 0}, {listener_, POLLIN, 0}};
        for (int client : clients) entries.push_back({client, POLLIN, 0});
        if (::poll(entries.data(), entries.size(), -1) < 0 && errno != EINTR) break;
        if (entries[0].revents != 0) break;
        if (entries[1].revents != 0) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client >= 0) clients.push_back(client);
        }
        for (std::size_t i = 2; i < entries.size(); ++i) {
            if (entries[i].revents == 0) continue;
            const int client = entries[i].fd;
            const auto deadline = agent::Clock::now() + std::chrono::seconds(5);
            const auto question = agent::read_message(client, deadline);
            if (!question) {
                ::close(client);
                // Erasing here does not disturb the loop, which walks entries and not clients.
                std::erase(clients, client);
                continue;
            }
            {
                // The lock ends before answer_ runs, so an answer function may call questions()
                // without a deadlock.
                std::lock_guard lock(mutex_);
                questions_.push_back(*question);
            }
            // Without a reply the connection stays open, and the client is left waiting instead of
            // seeing it close.
            if (const auto reply = answer_(*question)) agent::write_message(client, agent::framed(*reply), deadline);
        }
    }
    for (int client : clients) ::close(client);
}

}  // namespace shelvix::testing
