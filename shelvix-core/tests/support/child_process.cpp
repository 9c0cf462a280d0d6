#include "child_process.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>

namespace shelvix::testing {

std::string wait_status_text(int status) {
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

pid_t reap(pid_t pid, int& status) {
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done >= 0 || errno != EINTR) return done;
    }
}

}  // namespace shelvix::testing
