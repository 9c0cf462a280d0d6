#pragma once
// Small helpers for the test servers that the tests start as child processes.

#include <sys/types.h>

#include <string>

namespace shelvix::testing {

// "exit code N", "signal NAME" or "status N", for a failure message.
std::string wait_status_text(int status);

// waitpid() without blocking, past EINTR: the pid once the child has ended, 0 while it runs.
pid_t reap(pid_t pid, int& status);

// The whole of a /proc file, or "" when it cannot be read. A process that
// ends while its files are read makes read() fail, on which an ifstream
// throws from inside its buffer.
std::string read_proc_file(const std::string& path);

}  // namespace shelvix::testing
