#include "runtime.h"

#include <pthread.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <mutex>
#include <thread>

namespace shelvix::ffi {
namespace {

constexpr int kWorkerThreads = 4;

thread_local bool is_runtime_worker = false;

class Runtime {
public:
    Runtime() : guard_(asio::make_work_guard(io_)) {
        for (int i = 0; i < kWorkerThreads; ++i) {
            std::thread worker([this] {
                is_runtime_worker = true;
                io_.run();
            });
            // Named here, so the name is there as soon as the runtime is.
            pthread_setname_np(worker.native_handle(), "shelvix-ffi");
            worker.detach();
        }
    }
    asio::any_io_executor executor() { return io_.get_executor(); }

private:
    asio::io_context io_{kWorkerThreads};
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

std::mutex build_mutex;
std::atomic<Runtime*> built{nullptr};

}  // namespace

asio::any_io_executor runtime() {
    if (Runtime* ready = built.load(std::memory_order_acquire)) return ready->executor();
    std::lock_guard lock(build_mutex);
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
