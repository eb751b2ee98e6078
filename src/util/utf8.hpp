// UTF-8 decoding and encoding. Invalid sequences decode to U+FFFD, one per bad byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pavix {

std::u32string decode_utf8(std::string_view text);

// Decodes the code point at text[i] and moves `i` past it. A byte that starts no valid sequence
// gives false, and `i` moves one byte on.
bool next_code_point(std::string_view text, std::size_t& i, char32_t& out);

// White space as Unicode and the common text functions count it: blank, tab, the line ends
// (line feed, vertical tab, form feed, carriage return, U+0085, U+2028, U+2029), the
// information separators U+001C to U+001F, the no-break spaces (U+00A0, U+202F) and the other
// space separators of category Zs.
bool is_unicode_white_space(char32_t c);
std::string encode_utf8(char32_t code_point);
std::string encode_utf8(std::u32string_view text);

// Number of code points (what a user counts as characters for padding and cuts).
std::size_t utf8_length(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The offset of the first byte that is no part of a valid sequence; nothing for valid text.
std::optional<std::size_t> invalid_utf8_offset(std::string_view text);

// The first `max_characters` code points of the text (all of it when shorter).
std::string utf8_prefix(std::string_view text, std::size_t max_characters);

// The same, reading bytes of unknown encoding as UTF-8 and dropping every byte that is not part
// of a valid sequence (rather than replacing it).
std::string utf8_prefix_dropping_invalid(std::string_view bytes, std::size_t max_characters);

}  // namespace pavix
