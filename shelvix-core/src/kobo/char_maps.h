#pragma once
// The two character maps of reader file names, applied one character at a
// time; every character they do not name is copied. They also feed the
// comparison keys, so a title matches whether or not its accents survived.

#include <string>
#include <string_view>

namespace shelvix::kobo {

// Latin-1 letters with an accent (and œ) as one plain ASCII letter: É gives E,
// œ gives e. Æ, Ø, ß, the capital Ý and everything from U+0100 on but œ stay.
std::string fold_accents(std::string_view text);

// Control characters U+0000 to U+001F and " * + / : < > ? \ | as "_": the
// reader's FAT storage refuses them in names ("+" in short names), and "/"
// would split the path.
std::string replace_reserved_chars(std::string_view text);

}  // namespace shelvix::kobo
