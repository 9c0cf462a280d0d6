/*
 * Fetches metadata.db by one of two routes, chosen by the library's variant: a blocking local read
 * moved to its own thread, or an SMB transfer. Both end in the same result type, so callers need
 * not know which ran. Only the SMB route uses the sink and can supply a stamp.
 */
#include "db/fetch.h"

#include <chrono>
#include <utility>

#include "db/open.h"
#include "smb/smb_client.h"

namespace shelvix::db {
namespace {

std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// On a thread of its own: a hanging file system (a dead network mount)
// must not hold a runtime worker, and the caller's time limit must still fire.
Task<MetadataFetch> fetch_local(std::string dir) {
    // Taken before the thread is asked for, so read_ms also covers the wait until the read starts.
    const auto start = std::chrono::steady_clock::now();
    auto read = run_blocking([dir = std::move(dir)] { return read_local_metadata(dir); });
    DbResult<Bytes> outcome = co_await std::move(read);
    smb::FetchStats figures;
    figures.read_ms = whole_ms_since(start);
    figures.bytes = outcome ? outcome->size() : 0;
    co_return MetadataFetch{std::move(outcome), figures};
}

Task<MetadataFetch> fetch_smb(SmbLibrary library, smb::FetchSinkPtr sink) {
    // The limit is the largest size accepted, hence the minus one: read_local_metadata refuses a
    // file of exactly kMaxDatabaseBytes as well.
    smb::FileFetch fetched = co_await smb::fetch_file(smb::clone_smb_settings(library.login), library.share,
                                                      library.metadata_path, std::move(sink), kMaxDatabaseBytes - 1);
    if (!fetched.outcome) {
        co_return MetadataFetch{fail(located_fetch_error(library, fetched.outcome.error())), fetched.figures};
    }
    std::optional<Stamp> stamp;
    // Without a version from the fetch the stamp stays empty, and the bytes are still returned as
    // a success.
    if (fetched.version) stamp = Stamp{fetched.version->size, fetched.version->mtime};
    co_return MetadataFetch{std::move(fetched.outcome).value(), fetched.figures, stamp};
}

}  // namespace

std::string smb_database_location(const SmbLibrary& library) {
    return "smb://" + library.host + "/" + library.share + "/" + library.metadata_path;
}

DbError located_fetch_error(const SmbLibrary& library, const smb::SmbFailure& failure) {
    DbError error = DbError::from_fetch(failure);
    switch (error.kind) {
        case DbError::Kind::NotFound:
        case DbError::Kind::LoginFailed:
        case DbError::Kind::Unreachable:
            // from_fetch left this empty; the other two kinds have no place for a location in
            // their message.
            error.location = smb_database_location(library);
            break;
        case DbError::Kind::Message:
        case DbError::Kind::Unreadable: break;
    }
    return error;
}

Task<MetadataFetch> fetch_metadata(LibrarySpec library, smb::FetchSinkPtr sink) {
    if (auto* local = std::get_if<LocalLibrary>(&library)) {
        co_return co_await fetch_local(std::move(local->dir));
    }
    co_return co_await fetch_smb(std::get<SmbLibrary>(std::move(library)), std::move(sink));
}

Task<DbResult<Bytes>> fetch_metadata_bytes(LibrarySpec library) {
    // A private sink: an e-reader job's figures go nowhere.
    MetadataFetch fetched = co_await fetch_metadata(std::move(library), std::make_shared<smb::FetchSink>());
    // A member of a local is not moved implicitly on return; without the move the whole database
    // would be copied.
    co_return std::move(fetched.outcome);
}

}  // namespace shelvix::db
