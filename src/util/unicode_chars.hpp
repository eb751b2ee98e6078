// Unicode character classes and simple case mapping through glibc's C.UTF-8 locale (always
// built in), without touching the process locale: what the core needs of Unicode without
// linking ICU.
#pragma once

#include <string>
#include <string_view>

namespace pavix {

// A letter or digit of any script, or the underscore: what a regular expression's \w takes.
bool is_unicode_word_char(char32_t c);

// White space as the slugs count it: the C0 separators and line ends, U+0085 and whatever the
// locale classes as space.
bool is_unicode_space_char(char32_t c);

// The simple lower-case mapping of one code point.
char32_t unicode_lower(char32_t c);

// The text with every code point mapped to lower case (invalid UTF-8 bytes become U+FFFD).
std::string unicode_lower(std::string_view text);

// The text without Unicode white space (is_unicode_white_space) at either end, as Python's
// str.strip() trims.
std::u32string_view trim_unicode_white_space(std::u32string_view text);
std::string trim_unicode_white_space(std::string_view text);

}  // namespace pavix
