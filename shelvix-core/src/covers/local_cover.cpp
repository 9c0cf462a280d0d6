#include "covers/local_cover.h"

#include <filesystem>
#include <system_error>

#include "common/ascii.h"
#include "covers/file_bytes.h"
#include "epub/epub.h"

namespace shelvix::covers {
namespace {

namespace fs = std::filesystem;

// The text after the last "." of the file name is "epub", in any case.
bool has_epub_extension(const fs::path& file) {
    return ascii::ends_with_ignoring_case(file.filename().string(), ".epub");
}

// The folder that holds a file: "/a/b/" and "/a/b" both lie in "/a".
fs::path holding_folder(std::string_view path) {
    std::string_view text = path;
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    return fs::path(text).parent_path();  // "/" stays "/"
}

std::optional<Bytes> first_epub_cover(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return std::nullopt;
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) break;
        const fs::path entry = entries->path();
        if (!has_epub_extension(entry)) continue;
        if (auto cover = epub::cover_image(entry)) return cover;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Bytes> find_local_cover(std::string_view path) {
    const fs::path given(path);
    std::error_code error;
    const bool is_folder = fs::is_directory(given, error);
    const fs::path folder = is_folder ? given : holding_folder(path);

    if (auto cover = read_regular_file(folder / "cover.jpg"); cover && !cover->empty()) return cover;
    if (is_folder) return first_epub_cover(given);
    if (has_epub_extension(given)) return epub::cover_image(given);
    return std::nullopt;
}

}  // namespace shelvix::covers
