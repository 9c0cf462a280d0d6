/*
 * Turns the text printed by remote commands into numbers, tagged values and free space. The
 * searches split the output into lines and, except for has_line, go through them backwards, so
 * later output wins over earlier. Lines and tagged texts are views into the given output, which
 * must outlive them.
 */
#include "kobo/sync/reader_replies.h"

#include "common/utf8.h"

namespace shelvix::kobo::sync {
namespace {

constexpr std::uint64_t kRoomMargin = 1 << 20;

}  // namespace

std::optional<std::uint64_t> parse_reader_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value can't wrap: after 1844674407370955161 a digit 5
        // still fits and gives 2^64 - 1, but a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<std::string_view> reader_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Only a line ended by a newline loses its "\r": "a\r\nb\r" gives "a" and "b\r".
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::uint64_t> last_number_line(std::string_view output) {
    const std::vector<std::string_view> lines = reader_lines(output);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (auto value = parse_reader_number(utf8::trim(*line))) return value;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> last_tagged_number(std::string_view output, std::string_view tag) {
    const std::vector<std::string_view> lines = reader_lines(output);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const std::string_view trimmed = utf8::trim(*line);
        if (!trimmed.starts_with(tag)) continue;
        // A tagged line without a valid number doesn't end the search; an earlier one may still
        // answer.
        if (auto value = parse_reader_number(utf8::trim(trimmed.substr(tag.size())))) return value;
    }
    return std::nullopt;
}

std::optional<std::string_view> last_tagged_text(std::string_view output, std::string_view tag) {
    const std::vector<std::string_view> lines = reader_lines(output);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const std::string_view trimmed = utf8::trim(*line);
        // Here the last tagged line decides even when nothing follows the tag: the result is then
        // an empty text, not nullopt.
        if (trimmed.starts_with(tag)) return utf8::trim(trimmed.substr(tag.size()));
    }
    return std::nullopt;
}

bool has_line(std::string_view output, std::string_view line) {
    for (const std::string_view each : reader_lines(output)) {
        if (utf8::trim(each) == line) return true;
    }
    return false;
}

std::optional<std::uint64_t> reported_kib(std::string_view df_output) {
    const std::vector<std::string_view> lines = reader_lines(df_output);
    if (lines.empty()) return std::nullopt;
    const std::vector<std::string_view> fields = utf8::split_at_white_space(lines.back());
    // A last line of "/dev/x 1000 400 600 40% /mnt" reports 600; a heading alone has a word in the
    // fourth place and reports nothing.
    if (fields.size() < 4) return std::nullopt;
    return parse_reader_number(fields[3]);
}

std::uint64_t available_kib(std::string_view df_output) { return reported_kib(df_output).value_or(0); }

bool has_room_for(std::uint64_t available_kib, std::uint64_t bytes) {
    // available_kib * 1024 >= bytes + margin, without a product or sum that
    // could wrap and let a full reader pass.
    if (bytes > UINT64_MAX - kRoomMargin) return false;
    const std::uint64_t needed = bytes + kRoomMargin;
    // Rounds up to whole KiB, so a partly used one counts in full: 0 bytes need 1024 KiB, 1 byte
    // needs 1025.
    return available_kib >= needed / 1024 + (needed % 1024 != 0 ? 1 : 0);
}

}  // namespace shelvix::kobo::sync
