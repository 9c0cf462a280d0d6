#include "smb/call_thread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/async.h"

namespace shelvix::smb {
namespace {

// Long enough to carry a fetch's chunks and a view's covers, short enough
// that an idle program keeps no thread for it.
constexpr auto kIdleLimit = std::chrono::seconds(2);

struct CallQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    bool running = false;
};

// Never destroyed: a call may still be queued or running when the process ends.
CallQueue& queue() {
    static auto* calls = new CallQueue;
    return *calls;
}

void serve(CallQueue& calls) {
    std::unique_lock lock(calls.mutex);
    for (;;) {
        if (!calls.ready.wait_for(lock, kIdleLimit, [&] { return !calls.jobs.empty(); })) {
            calls.running = false;
            return;
        }
        std::function<void()> job = std::move(calls.jobs.front());
        calls.jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // what the job held goes before the next one starts
        lock.lock();
    }
}

}  // namespace

void run_on_call_thread(std::function<void()> job) {
    CallQueue& calls = queue();
    std::lock_guard lock(calls.mutex);
    calls.jobs.push_back(std::move(job));
    if (calls.running) {
        calls.ready.notify_one();
        return;
    }
    calls.running = true;
    std::thread thread([&calls] { serve(calls); });
    detail::name_blocking_thread(thread);
    thread.detach();
}

}  // namespace shelvix::smb
