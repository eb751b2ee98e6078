#include "util/system_error.hpp"

#include <fmt/format.h>

#include <cstring>

#include "util/errors.hpp"

namespace pavix {

std::string system_error_text(int err) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be the buffer; thread-safe.
  return ::strerror_r(err, buffer, sizeof buffer);
}

std::string system_failure_text(std::string_view what, const std::filesystem::path& path, int err) {
  return fmt::format("cannot {} {}: {}", what, path.string(), system_error_text(err));
}

void throw_system_failure(std::string_view what, const std::filesystem::path& path, int err) {
  throw Error(system_failure_text(what, path, err));
}

}  // namespace pavix
