// The e-reader entries: the command run, the stacking fix, the look-up, the
// open, the copy and its progress. Failed remote work is answered inside
// the data; error envelopes only for a missing address or one that cannot be
// a reader's, other missing parameters, a library that cannot be read for a
// copy, and the stacking fix's install. An address is refused here, before
// any job runs: every message of the jobs names it, and a text of any size
// would come back whole in each.

#include "common/utf8.h"
#include "frame.h"
#include "handoff_commands.h"
#include "json_argument.h"
#include "kobo/open/open_path.h"
#include "kobo/open/resolve_book.h"
#include "kobo/ssh/command_runner.h"
#include "kobo/ssh/link_timings.h"
#include "kobo/sync/progress.h"
#include "kobo/sync/sync_book.h"
#include "kobo_params.h"
#include "library_config.h"
#include "runtime.h"

namespace shelvix::ffi {
namespace {

constexpr std::uint64_t kCheckSecs = 6;
constexpr std::uint64_t kInstallSecs = 30;

// The entry's parameters, or the error envelope's message.
Expected<Json, std::string> reader_params(const char* kobo_params_json) {
    auto text = arg_string(kobo_params_json);
    if (!text) return fail(std::move(text).error());
    auto params = parse_json_argument(*text, kBadConfigJson);
    if (!params) return fail(std::move(params).error());
    return std::move(*params);
}

kobo::ssh::CommandOutput check_handoff(const Json& params) {
    return block_on(kobo::ssh::run_command(ssh_auth_from_params(params), kobo_text(params, "ip"),
                                           handoff_check_command(), kCheckSecs));
}

}  // namespace
}  // namespace shelvix::ffi

using namespace shelvix;

extern "C" {

// A library description that cannot be read is no error here: the look-up
// goes on by title and author, without the size of a missing book.
char* shelvix_kobo_resolve_book(const char* params_json) {
    return ffi::run_entry([&]() -> ffi::Reply {
        auto params = ffi::reader_params(params_json);
        if (!params) return fail(std::move(params).error());
        if (auto problem = ffi::kobo_ip_problem(*params, "missing ip")) return fail(std::move(*problem));
        std::optional<kobo::open::LibraryBook> library_book;
        auto library = ffi::library_config(*params);
        const auto book_id = ffi::kobo_book_id(*params);
        if (library && book_id) library_book = kobo::open::LibraryBook{std::move(*library), *book_id};
        const kobo::open::Resolution resolution = ffi::block_on(kobo::open::resolve_book(
            ffi::ssh_auth_from_params(*params), ffi::kobo_text(*params, "ip"), ffi::kobo_text(*params, "title"),
            ffi::kobo_text(*params, "author"), std::move(library_book)));
        return kobo::open::resolution_to_json(resolution);
    });
}
// Failures of the run itself come back as its code and output, never as an
// error envelope: only a missing or refused address is one.
char* shelvix_kobo_run_command(const char* kobo_params_json) {
    return ffi::run_entry([&]() -> ffi::Reply {
        auto params = ffi::reader_params(kobo_params_json);
        if (!params) return fail(std::move(params).error());
        if (auto problem = ffi::kobo_ip_problem(*params, "missing ip")) return fail(std::move(*problem));
        const kobo::ssh::CommandOutput ran = ffi::block_on(kobo::ssh::run_command(
            ffi::ssh_auth_from_params(*params), ffi::kobo_text(*params, "ip"), ffi::kobo_text(*params, "cmd"),
            ffi::kobo_timeout_secs(*params)));
        return Json{{"code", ran.code}, {"output", ran.output}};
    });
}

char* shelvix_kobo_open_path(const char* kobo_params_json) {
    return ffi::run_entry([&]() -> ffi::Reply {
        auto params = ffi::reader_params(kobo_params_json);
        if (!params) return fail(std::move(params).error());
        if (auto problem = ffi::kobo_ip_problem(*params, "missing ip")) return fail(std::move(*problem));
        const std::string path = ffi::kobo_text(*params, "path");
        if (utf8::trim(path).empty()) return fail(std::string("missing path"));
        const kobo::KoboOutcome outcome = ffi::block_on(
            kobo::open::open_path(ffi::ssh_auth_from_params(*params), ffi::kobo_text(*params, "ip"), path));
        return kobo::outcome_to_json(outcome);
    });
}

char* shelvix_kobo_handoff_check(const char* kobo_params_json) {
    return ffi::run_entry([&]() -> ffi::Reply {
        auto params = ffi::reader_params(kobo_params_json);
        if (!params) return fail(std::move(params).error());
        if (auto problem = ffi::kobo_ip_problem(*params, "not configured: Kobo IP")) return fail(std::move(*problem));
        const kobo::ssh::CommandOutput checked = ffi::check_handoff(*params);
        return Json{{"code", checked.code},
                    {"installed", ffi::handoff_installed(checked.code, checked.output)},
                    {"output", checked.output}};
    });
}

// Each of the three runs (check, install, verify) has a connection of its own.
char* shelvix_kobo_handoff_install(const char* kobo_params_json) {
    return ffi::run_entry([&]() -> ffi::Reply {
        auto params = ffi::reader_params(kobo_params_json);
        if (!params) return fail(std::move(params).error());
        if (auto problem = ffi::kobo_ip_problem(*params, "not configured: Kobo IP")) return fail(std::move(*problem));
        const kobo::ssh::CommandOutput before = ffi::check_handoff(*params);
        if (ffi::handoff_installed(before.code, before.output)) {
            return Json{{"output", before.output}, {"state", "already"}};
        }
        const kobo::ssh::CommandOutput installed =
            ffi::block_on(kobo::ssh::run_commands(ffi::ssh_auth_from_params(*params), ffi::kobo_text(*params, "ip"),
                                                  ffi::handoff_install_commands(), ffi::kInstallSecs));
        if (installed.code != 0) return fail("handoff install failed: " + installed.output);
        const kobo::ssh::CommandOutput verified = ffi::check_handoff(*params);
        if (!ffi::handoff_installed(verified.code, verified.output)) {
            return fail("handoff verify failed: " + verified.output);
        }
        return Json{{"output", verified.output}, {"state", "installed"}};
    });
}

char* shelvix_kobo_sync_book(const char* params_json) {
    return ffi::run_entry([&]() -> ffi::Reply {
        auto params = ffi::reader_params(params_json);
        if (!params) return fail(std::move(params).error());
        auto library = ffi::library_config(*params);
        if (!library) return fail(std::move(library).error());
        if (auto problem = ffi::kobo_ip_problem(*params, "missing ip")) return fail(std::move(*problem));
        const auto book_id = ffi::kobo_book_id(*params);
        if (!book_id) return fail(std::string("missing book_id"));
        const kobo::KoboOutcome outcome = ffi::block_on(kobo::sync::sync_book(
            std::move(*library), ffi::kobo_text(*params, "ip"), ffi::ssh_auth_from_params(*params), *book_id));
        return kobo::outcome_to_json(outcome);
    });
}

char* shelvix_kobo_sync_progress(void) {
    const auto copied = kobo::sync::progress();
    const auto spent = kobo::ssh::link_timings();
    return ffi::reply_text(Json{{"done", copied.done},
                                {"t_auth_ms", spent.auth_ms},
                                {"t_conn_ms", spent.connect_ms},
                                {"t_xfer_ms", spent.transfer_ms},
                                {"total", copied.total}});
}

}
