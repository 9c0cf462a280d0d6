/*
 * Builds the path of a book on the reader from its title and author names. expected_path derives
 * the folder and file forms of one author name and hands them to target_path, which moves the
 * title's article, sanitizes each part, joins them and shortens the title when the path is too
 * long. The result depends on the arguments alone, so a change to any step changes where a lookup
 * first looks for a book copied earlier.
 */
#include "kobo/reader_naming.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/ascii.h"
#include "common/utf8.h"

namespace shelvix::kobo {
namespace {

// A path below the reader's storage may take 344 bytes of UTF-16, 172 code
// units; with "/mnt/onboard/" that makes 185.
constexpr std::size_t kMaxRelativeUnits = 172;
constexpr std::size_t kMaxPathUnits = kMaxRelativeUnits + 13;
// A title that is shortened at all loses at least this many characters.
constexpr std::size_t kMinTitleCut = 10;
constexpr std::string_view kAuthorSeparator = " - ";
constexpr std::string_view kBookSuffix = ".kepub.epub";

std::string joined(const std::vector<std::string_view>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

std::string with_apostrophes_replaced(std::string text) {
    std::replace(text.begin(), text.end(), '\'', '_');
    return text;
}

// Every ".." as "_", left to right, so no run of dots can name a parent.
std::string with_double_dots_replaced(std::string_view stem) {
    std::string out;
    for (std::size_t i = 0; i < stem.size(); ++i) {
        if (stem[i] == '.' && i + 1 < stem.size() && stem[i + 1] == '.') {
            out += '_';
            ++i;
        } else {
            out += stem[i];
        }
    }
    return out;
}

// An empty text does not count, so ".epub" keeps its empty stem and becomes "_epub" at the end of
// sanitize_component.
bool is_dots_only(std::string_view text) {
    return !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
}

// The parts come in sanitized, but the joined name goes through again, since cutting the middle
// out of a title can bring two dots or two spaces together. The last dot is now the one before
// "epub", so everything ahead of it is treated as the stem.
std::string file_name(std::string_view title, std::string_view author) {
    std::string name(title);
    name += kAuthorSeparator;
    name += author;
    name += kBookSuffix;
    return sanitize_component(name);
}

// The first and the last keep/2 characters (the first one alone for keep 1):
// the middle goes, so a moved article at the end stays.
std::string title_shortened(std::string_view title, std::size_t cut) {
    const std::u32string chars = utf8::code_points(title);
    if (chars.size() <= cut) return std::string(title);
    const std::size_t keep = chars.size() - cut;
    if (keep == 1) return utf8::encode(chars.substr(0, 1));
    // An odd keep loses one character more: 15 characters with a cut of 10 leave keep 5 and half
    // 2, so 4 remain. For keep 1 the half would be 0 and the title empty, hence the case above.
    const std::size_t half = keep / 2;
    return utf8::encode(chars.substr(0, half) + chars.substr(chars.size() - half));
}

}  // namespace

std::string sanitize_component(std::string_view component) {
    // This needs a name of its own: the pieces split from it are views into its characters.
    const std::string cleaned = replace_reserved_chars(with_apostrophes_replaced(fold_accents(component)));
    const std::string text = joined(utf8::split_at_white_space(cleaned), " ");

    // Without a dot the whole text is the stem. A final dot leaves an empty extension and is
    // dropped, so "J.R.R." gives "J.R.R".
    const std::size_t last_dot = text.rfind('.');
    const std::string_view stem = std::string_view(text).substr(0, last_dot);
    const std::string_view extension =
        last_dot == std::string::npos ? std::string_view() : std::string_view(text).substr(last_dot + 1);

    // For ".." the stem is "." and the result "_"; for "a.." the stem is "a.", whose last dot
    // becomes "_" below.
    std::string result = is_dots_only(stem) ? std::string("_") : with_double_dots_replaced(stem);
    if (!extension.empty()) {
        result += '.';
        result += extension;
    }
    // The reader's storage drops a trailing dot or space, and a leading dot
    // hides the file.
    if (!result.empty()) {
        if (result.back() == '.' || result.back() == ' ') result.back() = '_';
        if (result.front() == '.') result.front() = '_';
    }
    return result;
}

std::string move_leading_article(std::string_view title) {
    const std::string_view trimmed = utf8::trim(title);
    for (const std::string_view article : {"A", "An", "The"}) {
        const std::size_t length = article.size();
        // The test for a space keeps "Another" from matching "A" or "An", and a title that is just
        // "The" stays as it is. The article is appended in the list's spelling: "the Hobbit" gives
        // "Hobbit, The".
        if (ascii::starts_with_ignoring_case(trimmed, article) && trimmed.size() > length && trimmed[length] == ' ') {
            std::string moved(utf8::trim(trimmed.substr(length + 1)));
            moved += ", ";
            moved += article;
            return moved;
        }
    }
    return std::string(trimmed);
}

std::string author_sort_form(std::string_view author) {
    const std::string_view trimmed = utf8::trim(author);
    if (trimmed.find(',') != std::string_view::npos) return std::string(trimmed);
    std::vector<std::string_view> words = utf8::split_at_white_space(trimmed);
    if (words.size() < 2) return std::string(trimmed);
    std::string sort_form(words.back());
    words.pop_back();
    sort_form += ", ";
    sort_form += joined(words, " ");
    return sort_form;
}

std::string author_display_form(std::string_view author) {
    const std::size_t comma = author.find(',');
    if (comma == std::string_view::npos) return std::string(author);
    // Later commas stay with the given names: "Smith, John, Jr." gives "John, Jr. Smith".
    std::string display(utf8::trim(author.substr(comma + 1)));
    display += ' ';
    display += utf8::trim(author.substr(0, comma));
    return display;
}

std::string target_path(std::string_view title, std::string_view folder_author, std::string_view file_author) {
    const std::string folder = sanitize_component(folder_author);
    const std::string book_title = sanitize_component(move_leading_article(title));
    const std::string author = sanitize_component(file_author);

    const std::string relative = folder + "/" + file_name(book_title, author);
    const std::size_t units = utf8::utf16_length(relative);
    if (units <= kMaxRelativeUnits) return std::string(kReaderStorage) + relative;

    // The folder and the author stay whole: only the title gives way, once.
    const std::size_t excess = units + kReaderStorage.size() - kMaxPathUnits;
    // A relative path of 180 units is 8 over, which is raised to a cut of 10; one of 200 units is
    // cut by 28. The excess counts UTF-16 units and the cut counts characters, which is enough
    // because a character takes at least one unit.
    const std::string shortened = title_shortened(book_title, std::max(excess, kMinTitleCut));
    return std::string(kReaderStorage) + folder + "/" + file_name(shortened, author);
}

// Both spellings of a name lead to one path: "John Tolkien" and "Tolkien, John" each give the
// folder form "Tolkien, John" and the file form "John Tolkien".
std::string expected_path(std::string_view title, std::string_view author) {
    const std::string_view name = utf8::trim(author);
    return target_path(utf8::trim(title), author_sort_form(name), author_display_form(name));
}

}  // namespace shelvix::kobo

namespace shelvix::kobo::open {

std::string author_surname(std::string_view author) {
    const std::string_view trimmed = utf8::trim(author);
    const std::size_t comma = trimmed.find(',');
    if (comma != std::string_view::npos) return std::string(utf8::trim(trimmed.substr(0, comma)));
    const std::vector<std::string_view> words = utf8::split_at_white_space(trimmed);
    // A blank name has no words, and back() on an empty vector is undefined.
    return words.empty() ? std::string() : std::string(words.back());
}

}  // namespace shelvix::kobo::open
