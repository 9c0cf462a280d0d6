#include "db/load.h"

#include <chrono>
#include <optional>
#include <utility>

#include "db/cached_copy.h"
#include "db/copy_source.h"
#include "db/fetch.h"

namespace shelvix::db {
namespace {

// The copy is blocking file I/O, like the local read: it runs on a thread of
// its own so that the runtime's workers never wait on the disk.
Task<std::optional<LoadedLibrary>> read_copy(SmbLibrary library, bool stale) {
    const auto start = std::chrono::steady_clock::now();
    auto read = run_blocking([library = std::move(library)] { return read_library_copy(library); });
    std::optional<CachedCopy> copy = co_await std::move(read);
    if (!copy) co_return std::nullopt;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    LoadFacts facts;
    facts.copy_hit = !stale;
    facts.copy_stale = stale;
    facts.copy_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    facts.copy_age_secs = copy->age_secs;
    co_return LoadedLibrary{std::move(copy->bytes), facts};
}

// Keeps the fetched bytes as the new copy and, beside it, the stamp of the
// server file they were read from. Stamped at the read's open, not listed
// afterwards: a file replaced during the read would give the old bytes the
// new file's stamp, and the probe would never call them stale. A stamp that
// cannot describe these bytes is not kept, nor the old one, so the probe
// answers stale; so too when the bytes could not become the copy, since the
// old copy may still be there. Nothing here can fail the load.
Task<Bytes> keep_copy(SmbLibrary library, Bytes bytes, std::optional<Stamp> stamp) {
    // The bytes travel through the writing thread and back, so they are never copied.
    auto write = run_blocking([library = std::move(library), bytes = std::move(bytes), stamp]() mutable {
        keep_library_copy(library, bytes, stamp);
        return std::move(bytes);
    });
    co_return co_await std::move(write);
}

Task<LibraryLoad> load_smb(SmbLibrary library, smb::FetchSinkPtr sink, bool fresh) {
    // Browsing stays fast when the server is slow: a copy answers without it.
    if (!fresh) {
        std::optional<LoadedLibrary> copy = co_await read_copy(library, false);
        if (copy) co_return LibraryLoad{std::move(*copy), smb::FetchStats{}};
    }

    MetadataFetch fetched = co_await fetch_metadata(library, std::move(sink));
    if (fetched.outcome) {
        Bytes bytes =
            co_await keep_copy(std::move(library), std::move(fetched.outcome).value(), std::move(fetched.stamp));
        co_return LibraryLoad{LoadedLibrary{std::move(bytes), LoadFacts{}}, fetched.figures};
    }
    if (!fresh) {
        std::optional<LoadedLibrary> copy = co_await read_copy(std::move(library), true);
        if (copy) co_return LibraryLoad{std::move(*copy), fetched.figures};
    }
    co_return LibraryLoad{fail(std::move(fetched.outcome).error()), fetched.figures};
}

// A local library is read directly; the data folder is never touched.
Task<LibraryLoad> load_local(LocalLibrary library, smb::FetchSinkPtr sink) {
    MetadataFetch fetched = co_await fetch_metadata(std::move(library), std::move(sink));
    if (!fetched.outcome) co_return LibraryLoad{fail(std::move(fetched.outcome).error()), fetched.figures};
    co_return LibraryLoad{LoadedLibrary{std::move(fetched.outcome).value(), LoadFacts{}}, fetched.figures};
}

}  // namespace

Task<LibraryLoad> load_library(LibrarySpec library, smb::FetchSinkPtr sink, bool fresh) {
    if (auto* local = std::get_if<LocalLibrary>(&library)) {
        co_return co_await load_local(std::move(*local), std::move(sink));
    }
    co_return co_await load_smb(std::get<SmbLibrary>(std::move(library)), std::move(sink), fresh);
}

}  // namespace shelvix::db
