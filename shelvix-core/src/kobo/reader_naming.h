#pragma once
// Where a library book lives on the reader: "/mnt/onboard/<author folder>/
// <title> - <author>.kepub.epub". A copy writes the book there and a lookup
// tests that path first, so the same inputs must always give the same path,
// byte for byte. Pure functions of their texts.

#include <string>
#include <string_view>

#include "kobo/char_maps.h"

namespace shelvix::kobo {

// The reader's user storage, the root of every book path.
inline constexpr std::string_view kReaderStorage = "/mnt/onboard/";

// The full path: the folder named by folder_author (Calibre's author sort),
// the file named by the title with its article moved to the end and by
// file_author. A path over 185 UTF-16 code units loses the middle of its title.
std::string target_path(std::string_view title, std::string_view folder_author, std::string_view file_author);

// The path of a book known only by the title and the author a request names:
// the author's sort form derived from the name for the folder, given names
// first in the file name. A library book's own names give the path a copy
// takes (sync::library_target).
std::string expected_path(std::string_view title, std::string_view author);

// One path component made safe for the reader's storage: accents folded,
// apostrophes and reserved characters as "_", white space collapsed, and no
// "." or ".." of its own. Never holds "/", never is "." or ".."; "" for the
// empty text, white space alone or a lone ".".
std::string sanitize_component(std::string_view component);

// "The Hobbit" gives "Hobbit, The"; likewise for "A" and "An" (any ASCII
// case, one U+0020 after the article). The text trimmed.
std::string move_leading_article(std::string_view title);

// Given names first to the sort form: "John Ronald Reuel Tolkien" gives
// "Tolkien, John Ronald Reuel". A name with a comma, or of one word, stays
// (trimmed).
std::string author_sort_form(std::string_view author);

// The sort form back to given names first: "Tolkien, J.R.R." gives
// "J.R.R. Tolkien", split at the first comma. A name without a comma is
// returned as given, untrimmed.
std::string author_display_form(std::string_view author);

}  // namespace shelvix::kobo

namespace shelvix::kobo::open {

// The surname: the part before the first comma when there is one, else the
// last word; "" for a blank name.
std::string author_surname(std::string_view author);

}  // namespace shelvix::kobo::open
