#pragma once
// Cover keys whose cover.jpg on a share was refused for its size. A tile asks
// for its cover at every paint; without this, each paint would reach the
// server again for a file we already know we will not read.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace shelvix::covers {

class RefusedCovers {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // As long as the core serves one load's database bytes before it loads
    // again (the boundary's bytes cache): a cover.jpg replaced on the server
    // is seen a minute later at the latest, and a repaint reaches the server
    // at most once a minute for the key.
    static constexpr std::chrono::seconds kSpan{60};

    explicit RefusedCovers(Clock now = std::chrono::steady_clock::now) : now_(std::move(now)) {}

    // Refused less than kSpan ago.
    bool holds(std::string_view key);
    void add(std::string key);
    void clear();
    // Entries in the table, lapsed ones not yet dropped included; for tests.
    std::size_t size();

private:
    // Keys come from a database anyone with write access to the library
    // controls: lapsed ones go, so the table never grows for the life of the
    // process.
    void drop_lapsed(std::chrono::steady_clock::time_point now);

    Clock now_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> refused_;
};

// The one table of the process, shared by every cover call.
RefusedCovers& refused_covers();

}  // namespace shelvix::covers
