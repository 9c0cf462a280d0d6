/*
 * Reads a book's title and author back from its path on the reader and turns candidates into JSON.
 * The path is cut at its last "/": the name after it is checked, loses its suffix and is split
 * into title and author, while the folder before it supplies the author key and stands in for an
 * author the name lacks. The comparison keys are derived last, from the parts found.
 */
#include "kobo/match_candidate.h"

#include "common/utf8.h"
#include "kobo/comparison_keys.h"
#include "kobo/reader_naming.h"

namespace shelvix::kobo {
namespace {

constexpr std::string_view kKepubSuffix = ".kepub.epub";
constexpr std::string_view kEpubSuffix = ".epub";
constexpr std::string_view kAuthorSeparator = " - ";

// The part of the path before its last "/", from its own last "/" on.
std::string_view folder_of(std::string_view path, std::size_t last_slash) {
    if (last_slash == std::string_view::npos) return {};
    const std::string_view parent = path.substr(0, last_slash);
    const std::size_t slash = parent.rfind('/');
    return utf8::trim(slash == std::string_view::npos ? parent : parent.substr(slash + 1));
}

}  // namespace

std::string_view tier_name(MatchTier tier) {
    switch (tier) {
        case MatchTier::Exact: return "exact";
        case MatchTier::Fuzzy: return "fuzzy";
        case MatchTier::TitleOnly: return "title_only";
    }
    // Reached only by a value outside the enumerators; without a default case a compiler can still
    // warn of an unhandled tier.
    return "exact";
}

std::optional<MatchCandidate> parse_book_path(std::string_view path) {
    const std::size_t last_slash = path.rfind('/');
    const std::string_view name =
        utf8::trim(last_slash == std::string_view::npos ? path : path.substr(last_slash + 1));
    if (name.empty() || name.front() == '.') return std::nullopt;

    MatchCandidate book;
    std::string_view stem;
    // The longer suffix is tested first: a kepub name also ends in ".epub" and would otherwise
    // keep ".kepub" in its title.
    if (name.ends_with(kKepubSuffix)) {
        stem = name.substr(0, name.size() - kKepubSuffix.size());
        book.is_kepub = true;
    } else if (name.ends_with(kEpubSuffix)) {
        stem = name.substr(0, name.size() - kEpubSuffix.size());
    } else {
        return std::nullopt;
    }

    // Split at the last separator, so a title may hold " - " itself: "Dune - Part 2 - Herbert"
    // gives the title "Dune - Part 2" and the author "Herbert".
    const std::size_t separator = stem.rfind(kAuthorSeparator);
    if (separator == std::string_view::npos) {
        book.title = utf8::trim(stem);
    } else {
        book.title = utf8::trim(stem.substr(0, separator));
        book.author = utf8::trim(stem.substr(separator + kAuthorSeparator.size()));
    }
    if (book.title.empty()) return std::nullopt;

    const std::string_view folder = folder_of(path, last_slash);
    if (book.author.empty()) book.author = author_display_form(folder);
    book.path = path;
    // The author from the file name counts here only when the folder name is empty, as for a path
    // without "/".
    book.author_key = author_key(folder, book.author);
    book.title_key = title_key(book.title);
    book.main_title_key = main_title_key(book.title);
    return book;
}

Json candidate_to_json(const MatchCandidate& candidate) {
    return Json{{"author", candidate.author},
                {"path", candidate.path},
                {"tier", tier_name(candidate.tier)},
                {"title", candidate.title}};
}

Json candidates_to_json(const std::vector<MatchCandidate>& candidates) {
    Json list = Json::array();
    // The order of the candidates is kept.
    for (const MatchCandidate& candidate : candidates) list.push_back(candidate_to_json(candidate));
    return list;
}

}  // namespace shelvix::kobo
