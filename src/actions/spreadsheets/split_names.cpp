/*
 * Builds the file-name form of a cell value in three passes: it decodes the UTF-8 text and keeps
 * only word characters (judged by ICU character properties), white space and hyphens, then trims
 * white space at both ends, then turns each run of hyphens and white space into one hyphen before
 * encoding back to UTF-8.
 */
#include "actions/spreadsheets/split_names.hpp"

#include <unicode/uchar.h>

#include "util/utf8.hpp"

namespace pavix {
namespace {

// A word character as regular expressions on Unicode text know it: letters, digits and other
// numbers, and the underscore.
bool is_word(char32_t c) {
  if (c == U'_') return true;
  const UChar32 u = static_cast<UChar32>(c);
  if (u_isalpha(u)) return true;
  const std::int8_t type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string clean_split_value(std::string_view value) {
  std::u32string kept;
  std::size_t i = 0;
  char32_t c;
  while (i < value.size()) {
    if (!next_code_point(value, i, c)) continue;
    if (is_word(c) || is_unicode_white_space(c) || c == U'-') kept.push_back(c);
  }
  // The trim strips only white space, so a leading or trailing hyphen survives and still becomes
  // one hyphen: "-a " gives "-a".
  std::size_t begin = 0;
  std::size_t end = kept.size();
  while (begin < end && is_unicode_white_space(kept[begin])) ++begin;
  while (end > begin && is_unicode_white_space(kept[end - 1])) --end;
  std::u32string out;
  bool in_run = false;
  for (std::size_t k = begin; k < end; ++k) {
    // Hyphens and white space count as one kind here, so " a - b " trims to "a - b" and its run "
    // - " becomes a single hyphen, giving "a-b".
    const bool joiner = kept[k] == U'-' || is_unicode_white_space(kept[k]);
    if (!joiner) {
      out.push_back(kept[k]);
    } else if (!in_run) {
      out.push_back(U'-');
    }
    in_run = joiner;
  }
  return encode_utf8(out);
}

}  // namespace pavix
