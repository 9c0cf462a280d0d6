#include "worker_threads.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace shelvix::ffi {
namespace {

// The third thread cannot be started (as when the process is at its thread
// limit): the failure goes on to the caller, and the two threads already
// running the context have left it before the context is destroyed.
TEST(WorkerThreads, AFailedStartStopsAndJoinsTheWorkersAlreadyStarted) {
    auto io = std::make_unique<asio::io_context>();
    auto guard = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
        asio::make_work_guard(*io));
    auto returned = std::make_shared<std::atomic<int>>(0);
    int attempts = 0;
    const ThreadStarter refuse_the_third = [&](std::function<void()> body) {
        if (++attempts == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread([body = std::move(body), returned] {
            body();
            ++*returned;
        });
    };

    EXPECT_THROW(start_detached_workers(*io, 4, "shelvix-test", [] {}, refuse_the_third), std::system_error);
    EXPECT_EQ(attempts, 3);
    // Joined, not left running: both have returned from run() already.
    EXPECT_EQ(returned->load(), 2);
    guard.reset();
    io.reset();
}

}  // namespace
}  // namespace shelvix::ffi
