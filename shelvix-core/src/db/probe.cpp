/*
 * Decides whether a cached copy is out of date by comparing a size and time from a folder listing
 * with the text of the local stamp file, so the database itself is not read. Control runs from
 * probe_stale, which sets the time limit, through probe_server to current_stamp,
 * list_library_folder and find_metadata_stamp, and ends in stamp_differs.
 */
#include "db/probe.h"

#include <string_view>
#include <utility>

#include "common/ascii.h"
#include "db/fetch.h"

namespace shelvix::db {
namespace {

bool is_metadata_name(std::string_view name) { return ascii::equal_ignoring_case(name, "metadata.db"); }

Task<DbResult<StaleProbe>> probe_server(SmbLibrary library) {
    DbResult<Stamp> current = co_await current_stamp(std::move(library));
    if (!current) co_return fail(std::move(current).error());
    // The server is asked first, so a failed listing returns before the stamp file is read.
    auto read = run_blocking([] { return read_stamp_text(stamp_path()); });
    std::optional<std::string> recorded = co_await std::move(read);
    co_return StaleProbe{stamp_differs(recorded, *current), current->text(), recorded.value_or("")};
}

}  // namespace

Task<DbResult<StaleProbe>> probe_stale(LibrarySpec library, std::chrono::milliseconds limit) {
    auto* smb = std::get_if<SmbLibrary>(&library);
    if (!smb) co_return StaleProbe{};

    // Taken before the library is moved into the probe, because the timeout message still needs
    // it.
    const std::string location = smb_database_location(*smb);
    auto timed = with_timeout(probe_server(std::move(*smb)), limit);
    std::optional<DbResult<StaleProbe>> probed = co_await std::move(timed);
    if (!probed) {
        // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2, and 1 ms reads as 1 s, not 0.
        const auto seconds = (limit.count() + 999) / 1000;
        co_return fail(DbError::unreachable(
            location, "timed out: the server did not answer within " + std::to_string(seconds) + " s"));
    }
    co_return std::move(*probed);
}

Task<DbResult<Stamp>> current_stamp(SmbLibrary library) {
    DbResult<std::vector<FolderEntry>> entries = co_await list_library_folder(std::move(library));
    if (!entries) co_return fail(std::move(entries).error());
    if (auto stamp = find_metadata_stamp(*entries)) co_return *stamp;
    co_return fail(DbError::not_found("metadata.db", "metadata.db not listed in the library folder"));
}

Task<DbResult<std::vector<FolderEntry>>> list_library_folder(SmbLibrary library) {
    auto listed = co_await smb::list_dir_pooled(std::move(library.login), std::move(library.share),
                                                std::move(library.remote_dir));
    if (!listed) co_return fail(DbError::from_fetch(listed.error()));
    co_return std::move(listed).value();
}

std::optional<Stamp> find_metadata_stamp(const std::vector<FolderEntry>& entries) {
    for (const auto& entry : entries) {
        if (is_metadata_name(entry.name)) return Stamp{entry.size, entry.mtime};
    }
    return std::nullopt;
}

bool stamp_differs(const std::optional<std::string>& recorded, const Stamp& current) {
    if (!recorded) return true;
    const auto parsed = parse_stamp(*recorded);
    // Text that does not parse counts as different, so a damaged stamp file makes the copy stale
    // instead of failing the probe.
    return !parsed || *parsed != current;
}

}  // namespace shelvix::db
