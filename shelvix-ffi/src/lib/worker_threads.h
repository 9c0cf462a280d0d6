#pragma once
// Threads that run one io_context, started all together or not at all.

#include <asio/io_context.hpp>
#include <functional>
#include <thread>

namespace shelvix::ffi {

// Starts one thread running the given body; std::thread's own by default.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// Starts `count` threads named `name`, each running `on_start` and then
// `io.run()`, and lets them go: they outlive their starter. When starting one
// throws, `io` is stopped and the threads already started are joined before
// the failure goes on, so none is left running over an io_context that its
// owner is about to destroy.
void start_detached_workers(asio::io_context& io, int count, const char* name,
                            const std::function<void()>& on_start, const ThreadStarter& start = {});

}  // namespace shelvix::ffi
