/*
 * Ranks the listed files against a wanted book by comparing normalised keys rather than raw
 * titles. Every line is parsed, given a tier or dropped, and the survivors are then thinned,
 * sorted and examined for a single clear winner. The order matters: the automatic choice and
 * author_matched both look only at the front of the sorted list.
 */
#include "kobo/book_matching.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <utility>

#include "common/utf8.h"
#include "kobo/comparison_keys.h"

namespace shelvix::kobo {
namespace {

// 1 − distance ÷ longer length at or above this is a near enough title: one
// edit in 7 characters, two in 14, three in 20.
constexpr double kFuzzySimilarity = 0.85;

struct Wanted {
    std::string title_key;
    std::optional<std::string> main_title_key;
    std::string author_key;
};

// Levenshtein distance over characters, two rows of counters.
std::size_t edit_distance(const std::u32string& a, const std::u32string& b) {
    // previous holds the distances from the first i - 1 characters of a to every prefix of b, so
    // memory grows with b alone.
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        // The finished row becomes previous, which is why the result is read from there, even when
        // a is empty.
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// Compares code points, so an accented letter counts as one edit however many bytes it takes. Two
// edits in 13 characters give about 0.846 and fail. One key must be non-empty or the division is
// by zero; match_books skips books with an empty title key.
bool is_near(std::string_view book_key, std::string_view wanted_key) {
    const std::u32string book = utf8::code_points(book_key);
    const std::u32string wanted = utf8::code_points(wanted_key);
    const std::size_t longer = std::max(book.size(), wanted.size());
    const double distance = static_cast<double>(edit_distance(book, wanted));
    return 1.0 - distance / static_cast<double>(longer) >= kFuzzySimilarity;
}

// Full keys agree; else a main title (before ":") agrees with the other's
// whole title when only one of the two has a subtitle. An empty key tells
// nothing and agrees with none.
bool titles_agree(const MatchCandidate& book, const Wanted& wanted) {
    // When both titles have subtitles, only this full comparison can succeed: "A: B" agrees with
    // "A" but not with "A: C".
    if (book.title_key == wanted.title_key) return true;
    if (wanted.main_title_key && !book.main_title_key) return *wanted.main_title_key == book.title_key;
    if (!wanted.main_title_key && book.main_title_key) {
        return !wanted.title_key.empty() && *book.main_title_key == wanted.title_key;
    }
    return false;
}

// Without a wanted author an agreeing title alone is Exact, as there is nothing to contradict it.
// A near title counts only with a matching, non-empty author.
std::optional<MatchTier> tier_of(const MatchCandidate& book, const Wanted& wanted) {
    const bool same_author = !wanted.author_key.empty() && wanted.author_key == book.author_key;
    if (titles_agree(book, wanted)) {
        return wanted.author_key.empty() || same_author ? MatchTier::Exact : MatchTier::TitleOnly;
    }
    if (same_author && is_near(book.title_key, wanted.title_key)) return MatchTier::Fuzzy;
    return std::nullopt;
}

// Needs two passes because an EPUB may be listed before its KEPUB twin. Equal keys also mean an
// equal tier, so no better match is lost.
void drop_epubs_beside_kepubs(std::vector<MatchCandidate>& books) {
    std::set<std::pair<std::string, std::string>> with_kepub;
    for (const MatchCandidate& book : books) {
        if (book.is_kepub) with_kepub.emplace(book.title_key, book.author_key);
    }
    std::erase_if(books, [&](const MatchCandidate& book) {
        return !book.is_kepub && with_kepub.contains({book.title_key, book.author_key});
    });
}

void sort_best_first(std::vector<MatchCandidate>& books) {
    // The order of MatchTier's values decides the rank, with lower ones first.
    std::stable_sort(books.begin(), books.end(), [](const MatchCandidate& a, const MatchCandidate& b) {
        if (a.tier != b.tier) return a.tier < b.tier;
        if (a.is_kepub != b.is_kepub) return a.is_kepub;
        return a.path < b.path;
    });
}

// Opening the wrong volume silently is worse than asking.
std::optional<std::string> auto_path_of(const std::vector<MatchCandidate>& books, const Wanted& wanted) {
    if (books.empty()) return std::nullopt;
    const MatchCandidate& first = books.front();
    if (first.tier == MatchTier::TitleOnly) return std::nullopt;
    const auto same_tier = [&](const MatchCandidate& book) { return book.tier == first.tier; };
    // The count includes the first book itself, so more than one means a tie.
    if (std::count_if(books.begin(), books.end(), same_tier) > 1) return std::nullopt;
    // A volume digit hardly lowers the similarity: one edit in 13 characters still scores about
    // 0.92, so nearness alone cannot tell volumes apart.
    if (first.tier == MatchTier::Fuzzy && differs_in_a_digit(wanted.title_key, first.title_key)) return std::nullopt;
    return first.path;
}

}  // namespace

MatchResult match_books(std::span<const std::string> lines, std::string_view title, std::string_view author) {
    const Wanted wanted{title_key(title), main_title_key(title), author_key(author, author)};

    MatchResult result;
    // Counted before any line is skipped.
    result.books_checked = lines.size();
    for (const std::string& line : lines) {
        std::optional<MatchCandidate> book = parse_book_path(line);
        if (!book || book->title_key.empty()) continue;
        const std::optional<MatchTier> tier = tier_of(*book, wanted);
        if (!tier) continue;
        book->tier = *tier;
        result.candidates.push_back(std::move(*book));
    }
    drop_epubs_beside_kepubs(result.candidates);
    sort_best_first(result.candidates);

    result.author_matched = !result.candidates.empty() && result.candidates.front().tier != MatchTier::TitleOnly;
    result.auto_path = auto_path_of(result.candidates, wanted);
    return result;
}

}  // namespace shelvix::kobo
