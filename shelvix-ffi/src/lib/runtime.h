#pragma once
// The process-wide task runtime on which boundary calls run their work.

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/async.h"
#include "entry_error.h"

namespace shelvix::ffi {

// Four worker threads named "shelvix-ffi" driving I/O and timers. Built on
// first use (concurrent first callers share one); a failed build throws and
// the next call tries again. Never shut down.
asio::any_io_executor runtime();

// True on one of the runtime's worker threads.
bool on_runtime_thread();

// Runs the work on the runtime and blocks the calling thread until it ends.
// Refused on a runtime worker, where waiting would deadlock the runtime.
template <class T>
T block_on(Task<T> work) {
    if (on_runtime_thread()) throw EntryError("a core call cannot be made from a core runtime thread");
    return asio::co_spawn(runtime(), std::move(work), asio::use_future).get();
}

}  // namespace shelvix::ffi
