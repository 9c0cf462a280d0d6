#pragma once
// The character classes behind the comparison keys of titles and authors,
// from a fixed Unicode table so that the keys never depend on a locale or on
// the library versions of the machine.

namespace shelvix::kobo {

// ASCII digits and letters, and above U+007F the characters with the
// Alphabetic property or a numeric general category (Nd, Nl, No).
bool is_alphanumeric(char32_t code_point);

// ASCII digits, and above U+007F the numeric general categories (Nd, Nl, No).
bool is_numeric(char32_t code_point);

}  // namespace shelvix::kobo
