#pragma once
// The last list of the reader's books, kept in kobo_index.txt in the core's
// data folder so that a lookup can match against it without listing the
// reader again. The list belongs to one reader: its first line names the
// address it was taken from ("# reader: <ip>"), then one path per line.

#include <optional>
#include <string>
#include <vector>

namespace shelvix::kobo {

inline constexpr const char* kReaderIndexFileName = "kobo_index.txt";

// The paths the file holds for this reader, or nothing when the file is
// missing, unreadable, not UTF-8, of another reader or holds no path. Lines
// are trimmed; blank ones, and those that are no file below the reader's
// storage (kobo::is_storage_path), are skipped.
std::optional<std::vector<std::string>> read_index(const std::string& ip);

// Replaces the file whole (a temporary file renamed over it) with this
// reader's list, without the paths that read_index would skip. A failure is
// not reported: the caller goes on with its list.
void write_index(const std::string& ip, const std::vector<std::string>& paths);

// Appends the path to this reader's list unless an entry equals it exactly.
void add_to_index(const std::string& ip, const std::string& path);

}  // namespace shelvix::kobo
