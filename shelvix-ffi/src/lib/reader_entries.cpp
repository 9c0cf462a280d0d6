// The e-reader entries. The command run and the copy progress work; the
// book actions on the reader are not part of this build yet, and their
// entries answer with an error that says so.

#include "frame.h"
#include "json_argument.h"
#include "kobo/ssh/command_runner.h"
#include "kobo/sync/progress.h"
#include "kobo_params.h"
#include "runtime.h"

namespace shelvix::ffi {
namespace {

constexpr const char* kNotAvailable = "not available yet: this build cannot reach an e-reader";

char* not_available() {
    return run_entry([]() -> Reply { return fail(std::string(kNotAvailable)); });
}

}  // namespace
}  // namespace shelvix::ffi

using namespace shelvix;

extern "C" {

char* shelvix_kobo_handoff_check(const char*) { return ffi::not_available(); }
char* shelvix_kobo_handoff_install(const char*) { return ffi::not_available(); }
char* shelvix_kobo_open_path(const char*) { return ffi::not_available(); }
char* shelvix_kobo_resolve_book(const char*) { return ffi::not_available(); }
// Failures of the run itself come back as its code and output, never as an
// error envelope: only a missing address is one.
char* shelvix_kobo_run_command(const char* kobo_params_json) {
    return ffi::run_entry([&]() -> ffi::Reply {
        auto text = ffi::arg_string(kobo_params_json);
        if (!text) return fail(std::move(text).error());
        auto params = ffi::parse_json_argument(*text, ffi::kBadConfigJson);
        if (!params) return fail(std::move(params).error());
        if (ffi::kobo_ip_missing(*params)) return fail(std::string("missing ip"));
        const kobo::ssh::CommandOutput ran = ffi::block_on(kobo::ssh::run_command(
            ffi::ssh_auth_from_params(*params), ffi::kobo_text(*params, "ip"), ffi::kobo_text(*params, "cmd"),
            ffi::kobo_timeout_secs(*params)));
        return Json{{"code", ran.code}, {"output", ran.output}};
    });
}
char* shelvix_kobo_sync_book(const char*) { return ffi::not_available(); }

char* shelvix_kobo_sync_progress(void) {
    const auto copied = kobo::sync::progress();
    const auto spent = kobo::sync::timings();
    return ffi::reply_text(Json{{"done", copied.done},
                                {"t_auth_ms", spent.auth_ms},
                                {"t_conn_ms", spent.connect_ms},
                                {"t_xfer_ms", spent.transfer_ms},
                                {"total", copied.total}});
}

}
