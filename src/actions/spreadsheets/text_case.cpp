/*
 * Converts UTF-8 text between letter cases with ICU case maps for the root locale, and picks out
 * decimal digits. lower_case and upper_case pass the whole text to append_mapped. title_case cuts
 * the text into runs of letters, copies every other character unchanged, and passes each run to
 * append_mapped with the whole-string title map. append_mapped writes straight into the tail of
 * the output string and retries once at the exact size ICU reports. The two case maps are opened
 * lazily, once per thread, and CaseMapCloser closes them when the thread ends.
 */
#include "actions/spreadsheets/text_case.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

#include "util/errors.hpp"

namespace pavix {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};
using CaseMap = std::unique_ptr<UCaseMap, CaseMapCloser>;

// Root-locale mappings; the title mapping takes its text as one word whose first character is
// the one to title-case.
const UCaseMap* case_map(bool title) {
  // A failed open throws instead of handing back a map, so callers of case_map get no failed map.
  auto open = [](uint32_t options) {
    UErrorCode status = U_ZERO_ERROR;
    CaseMap map(ucasemap_open("", options, &status));
    if (U_FAILURE(status))
      throw Error(std::string("case mapping unavailable: ") + u_errorName(status));
    return map;
  };
  // Both maps are opened on the first call in each thread, whichever one was asked for.
  thread_local CaseMap plain = open(0);
  thread_local CaseMap whole = open(U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT);
  return title ? whole.get() : plain.get();
}

using Utf8Mapping = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Unlike the lower and upper functions, ucasemap_utf8ToTitle takes a non-const map. This wrapper
// gives it the Utf8Mapping signature so append_mapped can take all three.
int32_t to_title(const UCaseMap* map, char* dest, int32_t capacity, const char* src, int32_t length,
                 UErrorCode* status) {
  return ucasemap_utf8ToTitle(const_cast<UCaseMap*>(map), dest, capacity, src, length, status);
}

void append_mapped(std::string& out, std::string_view text, Utf8Mapping mapping, bool title) {
  // Empty text appends nothing and never opens a map.
  if (text.empty()) return;
  const UCaseMap* map = case_map(title);
  const std::size_t at = out.size();
  // A full mapping can grow a character to three.
  std::size_t capacity = text.size() * 3 + 4;
  // Example: 5 bytes of text get a 19-byte buffer on the first try. On overflow ICU returns the
  // length it needs, so the second try is sized exactly, and a second overflow drops out of the
  // loop and throws.
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(at + capacity);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = mapping(map, out.data() + at, static_cast<int32_t>(capacity), text.data(),
                             static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      capacity = static_cast<std::size_t>(length);
      continue;
    }
    if (U_FAILURE(status)) throw Error(std::string("case mapping failed: ") + u_errorName(status));
    // Trims the buffer to the bytes ICU wrote and leaves whatever was in out before `at`
    // untouched.
    out.resize(at + static_cast<std::size_t>(length));
    return;
  }
  throw Error("case mapping failed");
}

}  // namespace

std::string lower_case(std::string_view text) {
  std::string out;
  append_mapped(out, text, &ucasemap_utf8ToLower, false);
  return out;
}

std::string upper_case(std::string_view text) {
  std::string out;
  append_mapped(out, text, &ucasemap_utf8ToUpper, false);
  return out;
}

std::string title_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    // A run of letters: its first takes the title case, the rest the lower case.
    int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    // Non-letters such as digits and apostrophes are copied byte for byte. In o'neil the
    // apostrophe ends the run "o", and the next run starts at n.
    if (!u_isalpha(c)) {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    int32_t end = i;
    // Reads ahead with a scratch index so the first non-letter is not consumed and gets copied on
    // the next pass of the outer loop.
    while (end < length) {
      int32_t next = end;
      U8_NEXT(text.data(), next, length, c);
      if (!u_isalpha(c)) break;
      end = next;
    }
    append_mapped(
        out, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)),
        &to_title, true);
    i = end;
  }
  return out;
}

std::string decimal_digits(std::string_view text) {
  std::string out;
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence, and those bytes are dropped along
    // with every non-digit.
    if (c >= 0 && u_isdigit(c)) {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

std::size_t count_decimal_digits(std::string_view text) {
  std::size_t count = 0;
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (c >= 0 && u_isdigit(c)) ++count;
  }
  return count;
}

}  // namespace pavix
