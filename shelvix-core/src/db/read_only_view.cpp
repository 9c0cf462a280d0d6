#include "db/read_only_view.h"

#include <string>
#include <utility>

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
    if (auto usable = check_database_size(bytes.size()); !usable) return fail(std::move(usable).error());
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
    auto memory = open_memory_connection();
    if (!memory) return fail(std::move(memory).error());
    view.connection_ = std::move(*memory);
    sqlite3* raw = view.connection_.get();
    const auto size = static_cast<sqlite3_int64>(view.bytes_.size());
    // Neither FREEONCLOSE nor RESIZEABLE: the buffer stays the view's, and
    // SQLite refuses every write to it.
    const int served = sqlite3_deserialize(raw, "main", view.bytes_.data(), size, size, SQLITE_DESERIALIZE_READONLY);
    if (served != SQLITE_OK) return fail(DbError::unreadable(std::string("deserialize: ") + sqlite3_errmsg(raw)));
    return view;
}

}  // namespace shelvix::db
