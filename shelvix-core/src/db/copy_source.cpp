#include "db/copy_source.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/data_dir.h"
#include "common/file_lock.h"
#include "common/posix_file.h"

namespace shelvix::db {
namespace {

namespace fs = std::filesystem;

// A record is a few hundred bytes; anything larger is not one of ours.
constexpr std::uint64_t kRecordLimit = 64 * 1024;

std::atomic<std::uint64_t> generation_counter{0};

// Tells one writing of the record from every other, also across processes
// and restarts, so that a reader sees when the copy was replaced meanwhile.
std::string new_generation() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(::getpid()) + "-" +
           std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + "-" +
           std::to_string(generation_counter.fetch_add(1));
}

nlohmann::json library_identity(const SmbLibrary& library) {
    return {{"host", library.host}, {"share", library.share}, {"folder", library.remote_dir}};
}

std::optional<std::string> read_record(const fs::path& path) {
    auto file = open_regular_file(path);
    if (!file) return std::nullopt;
    auto bytes = read_to_end(file->fd.get(), file->size, kRecordLimit);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

bool record_names(const std::string& record, const SmbLibrary& library) {
    const auto parsed = nlohmann::json::parse(record, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("library")) return false;
    return parsed["library"] == library_identity(library);
}

// True once these bytes are the copy, under this library's record. The
// record goes first, so a reader never takes the new bytes for the old library's.
bool replace_copy(const SmbLibrary& library, const Bytes& bytes) {
    if (bytes.empty()) return false;
    const fs::path record_path = copy_source_path();
    if (::unlink(record_path.c_str()) != 0 && errno != ENOENT) return false;
    if (!write_cache_copy(cache_db_path(), bytes)) return false;
    const std::string record =
        nlohmann::json{{"library", library_identity(library)}, {"generation", new_generation()}}.dump();
    return write_cache_copy(record_path, Bytes(record.begin(), record.end()));
}

std::mutex& writers() {
    static std::mutex in_process;
    return in_process;
}

}  // namespace

fs::path copy_source_path() { return app_data_dir() / "smb-metadata.source"; }

std::optional<CachedCopy> read_library_copy(const SmbLibrary& library) {
    const fs::path record_path = copy_source_path();
    const auto before = read_record(record_path);
    if (!before || !record_names(*before, library)) return std::nullopt;
    auto copy = read_cache_copy(cache_db_path());
    // A writer removes the record before it replaces the copy and writes a new
    // one after: an unchanged record means the copy read is the one it names.
    const auto after = read_record(record_path);
    if (!copy || after != before) return std::nullopt;
    return copy;
}

void keep_library_copy(const SmbLibrary& library, const Bytes& bytes, const std::optional<Stamp>& stamp) {
    std::error_code ignored;
    fs::create_directories(app_data_dir(), ignored);
    const WriterTurn turn(writers(), app_data_dir() / "smb-metadata.lock");
    // The stamp is written or removed within the same turn as the copy: a
    // writer that came between the two would leave its copy beside this stamp.
    const bool kept = turn.across_processes() && replace_copy(library, bytes);
    if (kept && stamp && stamp->size == bytes.size()) {
        write_stamp(stamp_path(), *stamp);
    } else {
        fs::remove(stamp_path(), ignored);
    }
}

}  // namespace shelvix::db
