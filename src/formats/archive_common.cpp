/*
 * Small helpers shared by the archive code: a scoped UTF-8 locale for the calling thread, the
 * library's error text with a fallback, a status check that throws, and an entry's name.
 */
#include "formats/archive_common.hpp"

#include <fmt/format.h>

#include "util/errors.hpp"

namespace pavix::archive_detail {

Utf8Locale::Utf8Locale() {
  // Tries the full C.UTF-8 locale first, then only the character type from C.utf8; if both fail,
  // the thread's locale is left as it was.
  own_ = ::newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
  if (!own_) own_ = ::newlocale(LC_CTYPE_MASK, "C.utf8", nullptr);
  if (own_) previous_ = ::uselocale(own_);
}

Utf8Locale::~Utf8Locale() {
  if (!own_) return;
  ::uselocale(previous_);
  ::freelocale(own_);
}

// A null archive, or an empty error string, gives the fallback.
std::string library_error(struct archive* a, std::string_view fallback) {
  const char* text = a ? ::archive_error_string(a) : nullptr;
  return text && *text ? std::string(text) : std::string(fallback);
}

void check(struct archive* a, int status, std::string_view what) {
  // Warnings pass; every other status, ARCHIVE_EOF included, throws with the library's message.
  if (status == ARCHIVE_OK || status == ARCHIVE_WARN) return;
  throw Error(fmt::format("{}: {}", what, library_error(a)));
}

// The plain pathname is preferred; the UTF-8 form is the fallback, and an entry with neither gives
// an empty name.
std::string entry_name(struct archive_entry* entry) {
  if (const char* name = ::archive_entry_pathname(entry)) return name;
  if (const char* name = ::archive_entry_pathname_utf8(entry)) return name;
  return {};
}

}  // namespace pavix::archive_detail
