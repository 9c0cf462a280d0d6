#include "db/read_only_view.h"

#include <string>

#include "db/open.h"

namespace shelvix::db {
namespace {

// Bytes 18 and 19 of the header: the file format versions, 2 for WAL.
constexpr std::size_t kWriteVersionAt = 18;
constexpr std::size_t kReadVersionAt = 19;
constexpr std::uint8_t kWalVersion = 2;
constexpr std::uint8_t kRollbackVersion = 1;

}  // namespace

DbResult<ReadOnlyView> ReadOnlyView::open(Bytes bytes) {
    if (bytes.empty()) return fail(DbError::not_found({}, "empty file"));
    if (bytes.size() >= kMaxDatabaseBytes) {
        return fail(DbError::unreadable("unusable size " + std::to_string(bytes.size())));
    }
    // A database in WAL mode would look for its -wal file beside a buffer
    // that has none, and every query would fail "unable to open database
    // file". The fetched file is all there is: read it as a rollback one.
    if (bytes.size() > kReadVersionAt && bytes[kWriteVersionAt] == kWalVersion &&
        bytes[kReadVersionAt] == kWalVersion) {
        bytes[kWriteVersionAt] = kRollbackVersion;
        bytes[kReadVersionAt] = kRollbackVersion;
    }

    ReadOnlyView view;
    view.bytes_ = std::move(bytes);
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    view.connection_.reset(raw);
    if (opened != SQLITE_OK) {
        const char* why = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened);
        return fail(DbError::unreadable(std::string("memory open: ") + why));
    }
    const auto size = static_cast<sqlite3_int64>(view.bytes_.size());
    // Neither FREEONCLOSE nor RESIZEABLE: the buffer stays the view's, and
    // SQLite refuses every write to it.
    const int served = sqlite3_deserialize(raw, "main", view.bytes_.data(), size, size, SQLITE_DESERIALIZE_READONLY);
    if (served != SQLITE_OK) return fail(DbError::unreadable(std::string("deserialize: ") + sqlite3_errmsg(raw)));
    return view;
}

}  // namespace shelvix::db
