#pragma once
// A small executor with a couple of threads, like the boundary's runtime, for
// running the core's coroutines to completion in a test or a benchmark.

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <thread>
#include <vector>

#include "common/async.h"

namespace shelvix::testing {

class Executor {
public:
    explicit Executor(int threads = 2) : guard_(asio::make_work_guard(io_)) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~Executor() {
        guard_.reset();
        io_.stop();
        for (auto& thread : threads_) thread.join();
    }
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Blocks the test's thread until the task ends; its exception is rethrown here.
    template <class T>
    T run(Task<T> task) {
        return asio::co_spawn(io_, std::move(task), asio::use_future).get();
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

}  // namespace shelvix::testing
