#include "common/async.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "executor.h"

namespace shelvix {
namespace {

using namespace std::chrono_literals;

using testing::Executor;

TEST(Async, BlockingWorkReturnsItsResultAndItsException) {
    Executor executor;
    EXPECT_EQ(executor.run(run_blocking([] { return 42; })), 42);
    EXPECT_THROW(executor.run(run_blocking([]() -> int { throw std::runtime_error("boom"); })),
                 std::runtime_error);
}

TEST(Async, TimeLimitAbandonsBlockingWorkWithoutWaitingForIt) {
    auto executor = std::make_unique<Executor>();
    auto late = std::make_shared<std::atomic<bool>>(false);
    std::promise<void> release;
    auto released = release.get_future().share();

    const auto start = std::chrono::steady_clock::now();
    auto outcome = executor->run(with_timeout(run_blocking([late, released] {
                                                  released.wait();  // hangs until the test lets go
                                                  late->store(true);
                                                  return 1;
                                              }),
                                              50ms));
    EXPECT_FALSE(outcome.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // The abandoned call finishes later, after its context is gone too; its
    // result goes nowhere and nothing breaks.
    executor.reset();
    release.set_value();
    for (int i = 0; i < 200 && !late->load(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(late->load());
}

TEST(Async, WorkWithinTheLimitKeepsItsResult) {
    Executor executor;
    auto outcome = executor.run(with_timeout(run_blocking([] { return std::string("bytes"); }), 10s));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, "bytes");
}

// Found by the sanitizers: asio wakes a thread for a posted completion only
// after letting go of its queue's lock, so a blocking call's thread could still
// be inside the post when the caller, the result already in hand, destroyed
// the context. Each round destroys it as soon as it can: first where the
// caller's own thread drives the context, then where the threads of the
// tests' executor do, which it joins before the context goes.
TEST(Async, TheContextMayGoAwayAsSoonAsTheResultIsIn) {
    for (int round = 0; round < 500; ++round) {
        auto context = std::make_unique<asio::io_context>();
        auto result = asio::co_spawn(*context, run_blocking([round] { return round; }), asio::use_future);
        while (result.wait_for(0s) != std::future_status::ready) context->run_one();
        ASSERT_EQ(result.get(), round);
        context.reset();
    }
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(Executor(1).run(run_blocking([round] { return round; })), round);
    }
}

}  // namespace
}  // namespace shelvix
