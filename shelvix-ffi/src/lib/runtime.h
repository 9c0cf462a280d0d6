#pragma once
// The process-wide task runtime on which boundary calls run their work.

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <exception>
#include <future>

#include "common/async.h"
#include "entry_error.h"

namespace shelvix::ffi {

// Four worker threads named "shelvix-ffi" driving I/O and timers. Built on
// first use (concurrent first callers share one); a failed build throws and
// the next call tries again. Never shut down.
asio::any_io_executor runtime();

// True on one of the runtime's worker threads.
bool on_runtime_thread();

namespace detail {

// Hands a spawned coroutine's outcome to a waiting thread. It has no executor
// of its own, so co_spawn completes it on the runtime: asio::use_future's
// handler would run on the system executor, whose first use starts a pool of
// 2 × cores threads that live as long as the process.
template <class T>
class PromiseCompletion {
public:
    explicit PromiseCompletion(std::promise<T> promise) : promise_(std::move(promise)) {}

    // co_spawn passes a default-made T beside an exception.
    void operator()(std::exception_ptr failure, T value) {
        if (failure) promise_.set_exception(failure);
        else promise_.set_value(std::move(value));
    }

private:
    std::promise<T> promise_;
};

}  // namespace detail

// Runs the work on the runtime and blocks the calling thread until it ends.
// Refused on a runtime worker, where waiting would deadlock the runtime.
template <class T>
T block_on(Task<T> work) {
    if (on_runtime_thread()) throw EntryError("a core call cannot be made from a core runtime thread");
    std::promise<T> promise;
    auto outcome = promise.get_future();
    asio::co_spawn(runtime(), std::move(work), detail::PromiseCompletion<T>(std::move(promise)));
    return outcome.get();
}

}  // namespace shelvix::ffi
