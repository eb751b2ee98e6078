#include "util/time_text.hpp"

#include <fmt/format.h>

#include <ctime>

namespace pavix {
namespace {

struct LocalParts {
  std::tm tm{};
  long micros = 0;
};

LocalParts split_local(Clock::time_point when) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch());
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  LocalParts parts;
  parts.micros = static_cast<long>((since_epoch - seconds).count());
  std::time_t t = static_cast<std::time_t>(seconds.count());
  ::localtime_r(&t, &parts.tm);
  return parts;
}

}  // namespace

std::string iso_local(Clock::time_point when) {
  LocalParts p = split_local(when);
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                  p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
  if (p.micros != 0) text += fmt::format(".{:06}", p.micros);
  return text;
}

std::string iso_now() {
  return iso_local(Clock::now());
}

std::string log_stamp(Clock::time_point when) {
  LocalParts p = split_local(when);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02},{:03}", p.tm.tm_year + 1900,
                     p.tm.tm_mon + 1, p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec,
                     p.micros / 1000);
}

std::string local_strftime(Clock::time_point when, const char* format) {
  LocalParts p = split_local(when);
  char buffer[256];
  std::size_t n = std::strftime(buffer, sizeof buffer, format, &p.tm);
  return std::string(buffer, n);
}

}  // namespace pavix
