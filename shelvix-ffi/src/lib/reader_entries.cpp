// The e-reader entries. The reader link itself is not part of this build
// yet: every entry that needs it answers with an error that says so.

#include "frame.h"
#include "kobo/sync/progress.h"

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
char* shelvix_kobo_run_command(const char*) { return ffi::not_available(); }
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
