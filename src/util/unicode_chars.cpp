#include "util/unicode_chars.hpp"

#include <locale.h>
#include <wctype.h>

#include "util/utf8.hpp"

namespace pavix {
namespace {

locale_t unicode_locale() {
  static locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l ? l : ::newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return loc;
}

}  // namespace

bool is_unicode_word_char(char32_t c) {
  return c == U'_' || ::iswalnum_l(static_cast<wint_t>(c), unicode_locale());
}

bool is_unicode_space_char(char32_t c) {
  return c == U' ' || (c >= U'\t' && c <= U'\r') || (c >= 0x1C && c <= 0x1F) || c == 0x85 ||
         ::iswspace_l(static_cast<wint_t>(c), unicode_locale());
}

char32_t unicode_lower(char32_t c) {
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), unicode_locale()));
}

std::string unicode_lower(std::string_view text) {
  std::u32string lowered = decode_utf8(text);
  for (char32_t& c : lowered) c = unicode_lower(c);
  return encode_utf8(lowered);
}

std::u32string_view trim_unicode_white_space(std::u32string_view text) {
  while (!text.empty() && is_unicode_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_unicode_white_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string trim_unicode_white_space(std::string_view text) {
  const std::u32string decoded = decode_utf8(text);
  return encode_utf8(trim_unicode_white_space(std::u32string_view(decoded)));
}

}  // namespace pavix
