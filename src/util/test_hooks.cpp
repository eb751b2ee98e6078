#include "util/test_hooks.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string>

namespace pavix {
namespace {

struct AbortPoint {
  std::string name;
  unsigned long at = 1;
  int signal_number = SIGKILL;
  std::atomic<unsigned long> reached{0};
};

int signal_named(std::string_view name) {
  if (name == "INT") return SIGINT;
  if (name == "TERM") return SIGTERM;
  return SIGKILL;
}

AbortPoint* abort_point() {
  static AbortPoint* const point = []() -> AbortPoint* {
    const char* value = std::getenv("PAVIX_TEST_ABORT_AT");
    if (!value || !*value) return nullptr;
    auto* parsed = new AbortPoint;
    std::string_view text = value;
    std::size_t colon = text.rfind(':');
    parsed->name = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) {
      std::string_view count = text.substr(colon + 1);
      std::from_chars(count.data(), count.data() + count.size(), parsed->at);
    }
    if (const char* signal_name = std::getenv("PAVIX_TEST_ABORT_SIGNAL")) {
      parsed->signal_number = signal_named(signal_name);
    }
    return parsed;
  }();
  return point;
}

}  // namespace

void crash_point(std::string_view name) {
  AbortPoint* point = abort_point();
  if (!point || point->name != name) return;
  // To the calling thread, so that an interrupt lands exactly here.
  if (++point->reached == point->at) ::raise(point->signal_number);
}

}  // namespace pavix
