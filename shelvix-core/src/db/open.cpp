#include "db/open.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/data_dir.h"
#include "common/posix_file.h"
#include "common/temp_file.h"
#include "common/utf8.h"
#include "db/temp_sweep.h"

namespace shelvix::db {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                           SQLITE_OPEN_NOMUTEX;  // 32838
constexpr int kBackupPagesPerStep = 100;
constexpr auto kBackupPause = std::chrono::milliseconds(10);
constexpr std::size_t kMaxErrorChars = 300;

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The temporary copy on disk: created exclusively (never an existing file or a
// link someone planted in the shared folder), owner-only, removed when dropped.
class TempDatabaseFile {
public:
    ~TempDatabaseFile() { remove(); }

    // SQLite reads through the descriptor it opened, so the name can go as soon
    // as the connection is open: a process killed during the copy then leaves
    // nothing behind.
    void remove() {
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
    }

    // Empty text on success, else the platform's error text.
    std::string write(const std::filesystem::path& folder, std::span<const std::uint8_t> bytes) {
        // The name's format is what remove_abandoned_temp_files looks for.
        auto created = create_exclusive_temp_file(folder, kTempFilePrefix, ".db");
        if (!created) return errno_text(created.error());
        path_ = std::move(created->path);
        if (!write_all(created->fd.get(), bytes) || !created->fd.close()) return errno_text(errno);
        return {};
    }

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

DbResult<Connection> open_connection(const char* name, const char* failure_prefix) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(name, &raw, kOpenFlags, nullptr);
    Connection connection(raw);
    if (rc != SQLITE_OK) {
        std::string text = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return fail(DbError::unreadable(failure_prefix + text));
    }
    return connection;
}

// A process killed while it wrote leaves its temporary files behind in the
// data folder too. Nothing new of a gone process turns up there later, so
// the first open of the process clears them, and later opens skip the
// listings (the covers folder holds one file per cached cover).
void remove_abandoned_data_files_once() {
    static std::once_flag swept;
    std::call_once(swept, [] { remove_abandoned_data_files(app_data_dir()); });
}

DbResult<Done> copy_database(sqlite3* from, sqlite3* to) {
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup) return fail(DbError::unreadable(std::string("backup init: ") + sqlite3_errmsg(to)));
    for (;;) {
        const int rc = sqlite3_backup_step(backup, kBackupPagesPerStep);
        if (rc == SQLITE_DONE) break;
        if (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            std::this_thread::sleep_for(kBackupPause);
            continue;
        }
        sqlite3_backup_finish(backup);
        return fail(DbError::unreadable(std::string("backup: ") + sqlite3_errstr(rc)));
    }
    if (const int rc = sqlite3_backup_finish(backup); rc != SQLITE_OK) {
        return fail(DbError::unreadable(std::string("backup: ") + sqlite3_errstr(rc)));
    }
    return Done{};
}

}  // namespace

DbResult<Done> check_database_size(std::size_t size) {
    if (size == 0) return fail(DbError::not_found({}, "empty file"));
    if (size >= kMaxDatabaseBytes) return fail(DbError::unreadable("unusable size " + std::to_string(size)));
    return Done{};
}

DbResult<Connection> open_memory_connection() { return open_connection(":memory:", "memory open: "); }

DbResult<Connection> open_in_memory(std::span<const std::uint8_t> bytes) {
    if (auto usable = check_database_size(bytes.size()); !usable) return fail(std::move(usable).error());

    std::error_code ignored;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ignored);
    if (folder.empty()) folder = "/tmp";
    // A process killed while it wrote leaves its temporary files behind, some
    // as large as a library; every open clears those of processes now gone.
    remove_abandoned_temp_files(folder);
    remove_abandoned_data_files_once();

    TempDatabaseFile file;
    if (std::string error = file.write(folder, bytes); !error.empty()) {
        return fail(DbError::unreadable("temp write: " + error));
    }
    auto source = open_connection(file.path().c_str(), "open: ");
    file.remove();
    if (!source) return source;
    auto memory = open_memory_connection();
    if (!memory) return memory;
    if (auto copied = copy_database(source->get(), memory->get()); !copied) {
        return fail(std::move(copied).error());
    }
    return memory;
}

DbResult<Bytes> read_local_metadata(const std::string& library_dir) {
    const std::filesystem::path path = std::filesystem::path(library_dir) / "metadata.db";
    const std::string location = "file://" + path.string();
    const auto not_found = [&](const std::string& why) {
        return DbError::not_found(location, utf8::truncate_chars(why, kMaxErrorChars));
    };

    // A FIFO or a device planted as metadata.db answers at once instead of
    // holding the call until its time limit and a thread for good.
    auto opened = open_regular_file(path);
    if (!opened) {
        if (opened.error() == kNotRegularFile) {
            return fail(DbError::unreadable("metadata.db is not a regular file"));
        }
        return fail(not_found(open_failure_text(opened.error())));
    }
    // A file the open would refuse anyway is not read into memory first.
    if (opened->size >= kMaxDatabaseBytes) {
        return fail(DbError::unreadable("unusable size " + std::to_string(opened->size)));
    }
    auto bytes = read_to_end(opened->fd.get(), opened->size, kMaxDatabaseBytes - 1);
    if (!bytes) {
        // A file that grew past the limit while it was read is refused like one that was that large.
        if (bytes.error() == kFileTooLarge) {
            return fail(DbError::unreadable("unusable size " + std::to_string(kMaxDatabaseBytes)));
        }
        return fail(not_found(open_failure_text(bytes.error())));
    }
    if (bytes->empty()) return fail(DbError::not_found(location, "empty file"));
    return std::move(*bytes);
}

}  // namespace shelvix::db
