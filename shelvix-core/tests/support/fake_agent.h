#pragma once
// An SSH agent for the tests that answers as the test says: listens on a
// Unix socket, reads each question (a message body) and sends back what the
// answer function gives, or nothing at all when it gives nothing. Every
// question is kept for the test to look at. One thread, plain sockets.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace shelvix::testing {

class FakeAgent {
public:
    // Runs on the agent's thread.
    using Answer = std::function<std::optional<std::string>(const std::string& question)>;

    FakeAgent(std::filesystem::path socket_path, Answer answer);
    ~FakeAgent();
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    // Empty while it listens, else why it does not.
    const std::string& failure() const { return failure_; }
    const std::filesystem::path& socket_path() const { return socket_path_; }
    std::vector<std::string> questions() const;

private:
    void run();

    std::filesystem::path socket_path_;
    Answer answer_;
    std::string failure_;
    int listener_ = -1;
    int stop_ = -1;
    mutable std::mutex mutex_;
    std::vector<std::string> questions_;
    std::thread thread_;
};

// The public-key blob of an OpenSSH ".pub" file's line, decoded.
std::string public_key_blob(const std::filesystem::path& pub_file);

}  // namespace shelvix::testing
