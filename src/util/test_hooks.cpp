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
  std::atomic<unsigned long> reached{0};
};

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
    return parsed;
  }();
  return point;
}

}  // namespace

void crash_point(std::string_view name) {
  AbortPoint* point = abort_point();
  if (!point || point->name != name) return;
  if (++point->reached == point->at) ::kill(::getpid(), SIGKILL);
}

}  // namespace pavix
