#include "kobo/reader_index.h"

#include <algorithm>
#include <span>

#include "common/data_dir.h"
#include "common/posix_file.h"
#include "common/replace_file.h"
#include "common/utf8.h"
#include "kobo/storage_path.h"

namespace shelvix::kobo {
namespace {

constexpr std::uint64_t kIndexLimit = 64 << 20;
constexpr std::string_view kReaderLine = "# reader: ";

std::filesystem::path index_path() { return app_data_dir() / kReaderIndexFileName; }

}  // namespace

std::optional<std::vector<std::string>> read_index(const std::string& ip) {
    auto file = open_regular_file(index_path());
    if (!file) return std::nullopt;
    const auto bytes = read_to_end(file->fd.get(), file->size, kIndexLimit);
    if (!bytes) return std::nullopt;
    const std::string text(bytes->begin(), bytes->end());
    if (!utf8::is_valid(text)) return std::nullopt;
    std::vector<std::string> lines = utf8::trimmed_lines(text);
    // A list without its reader's line, or another reader's, is no list here.
    if (lines.empty() || lines.front() != std::string(kReaderLine) + ip) return std::nullopt;
    lines.erase(lines.begin());
    // The file is anyone's to write: a line that leads out of the storage,
    // or was cut from a path with a line feed, is no book of the reader.
    std::erase_if(lines, [](const std::string& line) { return !is_storage_path(line); });
    if (lines.empty()) return std::nullopt;
    return lines;
}

void write_index(const std::string& ip, const std::vector<std::string>& paths) {
    std::string text = std::string(kReaderLine) + ip + "\n";
    for (const std::string& path : paths) {
        if (is_storage_path(path)) text += path + "\n";
    }
    replace_file(index_path(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "tmp-kobo-index-");
}

void add_to_index(const std::string& ip, const std::string& path) {
    std::vector<std::string> paths = read_index(ip).value_or(std::vector<std::string>{});
    if (std::find(paths.begin(), paths.end(), path) != paths.end()) return;
    paths.push_back(path);
    write_index(ip, paths);
}

}  // namespace shelvix::kobo
