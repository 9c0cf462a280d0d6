#include "runtime.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "entry_call.h"
#include "test_library.h"

namespace shelvix::ffi {
namespace {

int threads_named(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++count;
    }
    return count;
}

TEST(Runtime, ConcurrentFirstCallersShareOneRuntimeOfFourWorkers) {
    std::vector<std::thread> callers;
    std::vector<asio::any_io_executor> executors(8);
    for (int i = 0; i < 8; ++i) callers.emplace_back([&, i] { executors[i] = runtime(); });
    for (auto& caller : callers) caller.join();
    for (const auto& executor : executors) EXPECT_TRUE(executor == executors[0]);
    EXPECT_EQ(threads_named("shelvix-ffi"), 4);
}

TEST(Runtime, ACallFromARuntimeWorkerIsRefusedInsteadOfDeadlocking) {
    testing::TempDir dir;
    const std::string config =
        testing::local_config(testing::copy_fixture_library(dir).string(), Json{{"fresh", "1"}});
    std::promise<std::string> answer;
    asio::post(runtime(), [&] { answer.set_value(testing::take_text(shelvix_test_library(config.c_str()))); });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(future.get(), R"({"error":"a core call cannot be made from a core runtime thread"})");
}

}  // namespace
}  // namespace shelvix::ffi
