#pragma once
// The thread that makes the process's libsmbclient calls, one after another
// in the order they were asked for. The library takes one call at a time
// anyway (see smb_context.h); a thread kept for a burst of calls (a file's
// chunks, a screenful of covers) saves starting one per call. It ends after
// a short idle spell and is started again by the next call.

#include <functional>
#include <memory>
#include <utility>

namespace shelvix::smb {

void run_on_call_thread(std::function<void()> job);

// A launcher for run_launched (common/async.h).
struct CallThread {
    template <class Job>
    void operator()(Job job) const {
        // std::function wants a copyable job; the job itself may not be.
        auto shared = std::make_shared<Job>(std::move(job));
        run_on_call_thread([shared] { (*shared)(); });
    }
};

}  // namespace shelvix::smb
