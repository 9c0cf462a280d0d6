#include "runtime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <asio/post.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "data_home.h"
#include "entry_call.h"
#include "test_library.h"

namespace shelvix::ffi {
namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

std::string thread_name(const std::filesystem::path& task) {
    std::ifstream comm(task / "comm");
    std::string line;
    std::getline(comm, line);
    return line;
}

// The names of the process's threads other than the main one, sorted.
std::vector<std::string> other_thread_names() {
    const std::string main_thread = std::to_string(getpid());
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() != main_thread) names.push_back(thread_name(task.path()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

int threads_named(const std::string& name) {
    const auto names = other_thread_names();
    return static_cast<int>(std::count(names.begin(), names.end(), name));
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

// Counts every thread of the process, so it relies on running in a process of
// its own (as ctest runs each case).
class RuntimeThreads : public testing::DataHomeTest {};

TEST_F(RuntimeThreads, CallsOfEveryKindLeaveNothingButTheFourWorkers) {
    testing::TempDir dir;
    const auto library = testing::copy_fixture_library(dir);
    const std::string local = testing::local_config(library.string());
    // Nothing listens on port 1.
    const std::string share = R"({"source":"smb","host":"127.0.0.1:1","share":"books","remote_dir":"Calibre"})";
    const std::string dune = (library / "Frank Herbert" / "Dune (6)").string();

    // The probe first: a process's first call once built asio's system pool.
    EXPECT_EQ(testing::take_text(shelvix_probe_metadata_stale(local.c_str())),
              R"({"ok":{"recorded":"","stale":0,"stamp":""}})");
    (void)testing::take_text(shelvix_probe_metadata_stale(share.c_str()));
    EXPECT_TRUE(testing::ok_of(shelvix_browse(local.c_str(), "authors", false, false)).is_array());
    const ShelvixBytes cover = shelvix_fetch_cover(local.c_str(), dune.c_str(), 187, 240);
    EXPECT_NE(cover.ptr, nullptr);
    shelvix_free_bytes(cover);
    EXPECT_EQ(testing::ok_of(shelvix_test_library(local.c_str())), (Json{{"books", 14}}));
    (void)testing::take_text(shelvix_test_library(share.c_str()));

    // Blocking reads run on threads of their own that end soon after their call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (threads_named("shelvix-block") > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // libvips keeps its own pool of idle decoding threads for the process.
    auto names = other_thread_names();
    std::erase(names, "libvips worker");
    // ThreadSanitizer's background thread, started with the process's first
    // thread, carries the main thread's name.
    if (kThreadSanitizer) {
        const auto tsan = std::find(names.begin(), names.end(), thread_name("/proc/self"));
        if (tsan != names.end()) names.erase(tsan);
    }
    EXPECT_EQ(names, std::vector<std::string>(4, "shelvix-ffi"));
}

}  // namespace
}  // namespace shelvix::ffi
