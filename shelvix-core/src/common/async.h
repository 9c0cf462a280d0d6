#pragma once
// The core's asynchronous work: C++20 coroutines on an Asio executor, with a
// way out for blocking calls and a time limit for any piece of work.

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace shelvix {

template <class T>
using Task = asio::awaitable<T>;

// GCC 12 destroys a lambda written inside a co_await expression twice (its
// captures are freed twice). Name the lambda, or the awaitable, first:
//     auto read = run_blocking([dir] { return read_local_metadata(dir); });
//     auto bytes = co_await std::move(read);

namespace detail {

// Not the name of the worker that started it: only runtime workers carry that.
void name_blocking_thread(std::thread& thread);

// Completes an awaiting coroutine exactly once: with the work's result, or
// with operation_aborted as soon as the coroutine is cancelled.
template <class Handler, class R>
class BlockingCompletion : public std::enable_shared_from_this<BlockingCompletion<Handler, R>> {
public:
    explicit BlockingCompletion(Handler handler)
        : handler_(std::move(handler)), guard_(asio::make_work_guard(asio::get_associated_executor(*handler_))) {}

    void finish(std::exception_ptr error, std::optional<R> result) {
        // Held until the post has returned, and taken by the completion before
        // it resumes the coroutine: asio lets go of its queue's lock before it
        // wakes a thread, so without this the coroutine could resume, its owner
        // see the result and destroy the context while this thread is still
        // signalling the context's condition variable.
        std::lock_guard lock(mutex_);
        if (!handler_) return;  // already completed (cancelled): the late result is dropped
        // Every copy of the executor ends under the lock or on the context:
        // the last copy of a strand touches the context's service as it goes.
        auto work = std::move(*guard_);
        guard_.reset();
        const auto executor = work.get_executor();
        asio::post(executor, [self = this->shared_from_this(), handler = std::move(*handler_), work = std::move(work),
                              error, result = std::move(result)]() mutable {
            { std::lock_guard posted(self->mutex_); }
            asio::get_associated_cancellation_slot(handler).clear();
            std::move(handler)(error, std::move(result));
            work.reset();
        });
        handler_.reset();
    }

    auto cancellation_slot() {
        std::lock_guard lock(mutex_);
        return asio::get_associated_cancellation_slot(*handler_);
    }

private:
    using Executor = asio::associated_executor_t<Handler>;
    std::mutex mutex_;
    std::optional<Handler> handler_;
    std::optional<asio::executor_work_guard<Executor>> guard_;
};

}  // namespace detail

namespace detail {

// Starts a job on a new thread of its own, which ends with the job.
struct OwnThread {
    template <class Job>
    void operator()(Job job) const {
        std::thread blocking(std::move(job));
        name_blocking_thread(blocking);
        blocking.detach();
    }
};

// The work run by launch (a callable taking a job, which it must run exactly
// once, elsewhere), awaited with the cancellation of run_blocking.
template <class Launch, class F>
Task<std::invoke_result_t<F>> run_launched(Launch launch, F work) {
    using R = std::invoke_result_t<F>;
    auto operation = asio::async_initiate<const asio::use_awaitable_t<>,
                                          void(std::exception_ptr, std::optional<R>)>(
        [](auto handler, Launch launch, F work) {
            using Completion = BlockingCompletion<decltype(handler), R>;
            auto completion = std::make_shared<Completion>(std::move(handler));
            auto slot = completion->cancellation_slot();
            if (slot.is_connected()) {
                slot.assign([completion](asio::cancellation_type) {
                    completion->finish(std::make_exception_ptr(asio::system_error(asio::error::operation_aborted)),
                                       std::nullopt);
                });
            }
            launch([completion, work = std::move(work)]() mutable {
                try {
                    completion->finish(nullptr, work());
                } catch (...) {
                    completion->finish(std::current_exception(), std::nullopt);
                }
            });
        },
        asio::use_awaitable, std::move(launch), std::move(work));
    auto result = co_await std::move(operation);
    co_return std::move(*result);
}

}  // namespace detail

// Runs a blocking call on a thread of its own, so that it can neither starve
// the runtime's workers nor hold up a caller that gives up on it: when the
// awaiting coroutine is cancelled (a time limit), it resumes at once and the
// call's late result is dropped. The call must own everything it touches.
template <class F>
Task<std::invoke_result_t<F>> run_blocking(F work) {
    return detail::run_launched(detail::OwnThread{}, std::move(work));
}

// The work's result, or nothing when the limit passed first; the work is then
// cancelled and dropped where it stands.
template <class T>
Task<std::optional<T>> with_timeout(Task<T> work, std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto expiry = timer.async_wait(asio::use_awaitable);
    auto race = std::move(work) || std::move(expiry);
    auto outcome = co_await std::move(race);
    if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
    co_return std::nullopt;
}

}  // namespace shelvix
