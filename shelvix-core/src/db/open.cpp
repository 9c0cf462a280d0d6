#include "db/open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/utf8.h"

namespace shelvix::db {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                           SQLITE_OPEN_NOMUTEX;  // 32838
constexpr int kBackupPagesPerStep = 100;
constexpr auto kBackupPause = std::chrono::milliseconds(10);
constexpr int kTempNameAttempts = 8;
constexpr std::size_t kMaxErrorChars = 300;

std::atomic<std::uint64_t> open_counter{0};

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::filesystem::path next_temp_path() {
    const std::uint64_t count = open_counter.fetch_add(1);
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = since_epoch.count() < 0
                           ? 0
                           : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() %
                                 1000000000;
    std::error_code ignored;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ignored);
    if (folder.empty()) folder = "/tmp";
    return folder / (std::string(kTempFilePrefix) + std::to_string(::getpid()) + "-" +
                     std::to_string(count) + "-" + std::to_string(nanos) + ".db");
}

// The temporary copy on disk: created exclusively (never an existing file or a
// link someone planted in the shared folder), owner-only, removed when dropped.
class TempDatabaseFile {
public:
    ~TempDatabaseFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    // Empty text on success, else the platform's error text.
    std::string write(std::span<const std::uint8_t> bytes) {
        int fd = -1;
        int error = 0;
        for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
            std::filesystem::path candidate = next_temp_path();
            fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
            if (fd >= 0) {
                path_ = std::move(candidate);
            } else {
                error = errno;
                if (error != EEXIST) break;
            }
        }
        if (fd < 0) return errno_text(error);

        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                ::close(fd);
                return errno_text(error);
            }
            written += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0) return errno_text(errno);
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

DbResult<Connection> open_in_memory(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return fail(DbError::not_found({}, "empty file"));
    if (bytes.size() >= kMaxDatabaseBytes) {
        return fail(DbError::unreadable("unusable size " + std::to_string(bytes.size())));
    }

    TempDatabaseFile file;
    if (std::string error = file.write(bytes); !error.empty()) {
        return fail(DbError::unreadable("temp write: " + error));
    }
    auto source = open_connection(file.path().c_str(), "open: ");
    if (!source) return source;
    auto memory = open_connection(":memory:", "memory open: ");
    if (!memory) return memory;
    if (auto copied = copy_database(source->get(), memory->get()); !copied) {
        return fail(std::move(copied).error());
    }
    return memory;
}

DbResult<Bytes> read_local_metadata(const std::string& library_dir) {
    const std::filesystem::path path = std::filesystem::path(library_dir) / "metadata.db";
    const std::string location = "file://" + path.string();
    const auto not_found = [&](int error) {
        return DbError::not_found(location, utf8::truncate_chars(errno_text(error), kMaxErrorChars));
    };

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(not_found(errno));
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(not_found(errno));
    if (S_ISDIR(info.st_mode)) return fail(not_found(EISDIR));
    // A file the open would refuse anyway is not read into memory first.
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) >= kMaxDatabaseBytes) {
        return fail(DbError::unreadable("unusable size " + std::to_string(info.st_size)));
    }

    Bytes bytes;
    if (S_ISREG(info.st_mode)) bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(not_found(errno));
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() >= kMaxDatabaseBytes) {
            return fail(DbError::unreadable("unusable size " + std::to_string(bytes.size())));
        }
    }
    if (bytes.empty()) return fail(DbError::not_found(location, "empty file"));
    return bytes;
}

}  // namespace shelvix::db
