#include "worker_threads.h"

#include <pthread.h>

#include <vector>

namespace shelvix::ffi {

void start_detached_workers(asio::io_context& io, int count, const char* name,
                            const std::function<void()>& on_start, const ThreadStarter& start) {
    const auto body = [&io, on_start] {
        on_start();
        io.run();
    };
    std::vector<std::thread> started;
    try {
        for (int i = 0; i < count; ++i) {
            started.push_back(start ? start(body) : std::thread(body));
            // Named here, so the name is there as soon as the caller goes on.
            pthread_setname_np(started.back().native_handle(), name);
        }
    } catch (...) {
        io.stop();
        for (std::thread& worker : started) worker.join();
        throw;
    }
    for (std::thread& worker : started) worker.detach();
}

}  // namespace shelvix::ffi
