/*
 * Builds one io_context with its detached workers on the first call to runtime(), and marks those
 * threads so that block_on can refuse to wait on one of them.
 */
#include "runtime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <mutex>

#include "worker_threads.h"

namespace shelvix::ffi {
namespace {

constexpr int kWorkerThreads = 4;

thread_local bool is_runtime_worker = false;

class Runtime {
public:
    Runtime() : guard_(asio::make_work_guard(io_)) {
        start_detached_workers(io_, kWorkerThreads, "shelvix-ffi", [] { is_runtime_worker = true; });
    }
    asio::any_io_executor executor() { return io_.get_executor(); }

private:
    asio::io_context io_{kWorkerThreads};
    // Keeps io_.run() from returning while nothing is queued; without it the workers could end
    // before the first task. It must be declared after io_, from which it is made.
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

std::mutex build_mutex;
std::atomic<Runtime*> built{nullptr};

}  // namespace

asio::any_io_executor runtime() {
    if (Runtime* ready = built.load(std::memory_order_acquire)) return ready->executor();
    std::lock_guard lock(build_mutex);
    // Checked again under the lock, since another caller may have finished building while this one
    // waited.
    if (!built.load(std::memory_order_relaxed)) {
        try {
            // Kept for the life of the process: its threads must outlive every call.
            built.store(new Runtime(), std::memory_order_release);
        } catch (const std::exception& failure) {
            throw std::runtime_error(std::string("the core's task runtime could not be built: ") +
                                     failure.what());
        }
    }
    return built.load(std::memory_order_relaxed)->executor();
}

bool on_runtime_thread() { return is_runtime_worker; }

}  // namespace shelvix::ffi
