/*
 * Fetches PCRE2's message for an error code into a fixed buffer, with fixed words when it cannot
 * be fetched.
 */
#include "util/pcre2_error.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace pavix {

std::string pcre2_error_message(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "unknown error";
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace pavix
