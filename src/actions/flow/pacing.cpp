/*
 * Keeps the process-wide Pacing in a function-local static. The real pacing waits on the run's
 * stop flag and samples /proc/stat. A PacingOverride swaps in other pacing for its lifetime and
 * restores the pacing it saved when it is destroyed. sample_processor_use reads the cumulative
 * counters on both sides of a wait and turns their difference into a percentage.
 */
#include "actions/flow/pacing.hpp"

#include <fstream>
#include <optional>
#include <string>

#include "engine/stop_flag.hpp"

namespace pavix::actions {
namespace {

Pacing real_pacing() {
  return Pacing{[](std::chrono::milliseconds duration) { return wait_unless_stopped(duration); },
                [](std::chrono::milliseconds window) { return sample_processor_use(window); }};
}

Pacing& current() {
  static Pacing pacing = real_pacing();
  return pacing;
}

struct CpuTimes {
  unsigned long long busy = 0;
  unsigned long long total = 0;
};

// The first line of /proc/stat: "cpu user nice system idle iowait irq softirq steal ...".
std::optional<CpuTimes> read_cpu_times() {
  std::ifstream in("/proc/stat");
  std::string label;
  if (!(in >> label) || label != "cpu") return std::nullopt;
  unsigned long long values[8] = {};
  for (auto& value : values) {
    if (!(in >> value)) return std::nullopt;
  }
  CpuTimes times;
  for (auto value : values) times.total += value;
  // idle and iowait both count as not busy; the sum of all eight fields is the total.
  const unsigned long long idle = values[3] + values[4];
  times.busy = times.total - idle;
  return times;
}

}  // namespace

const Pacing& pacing() {
  return current();
}

PacingOverride::PacingOverride(Pacing replacement) : previous_(current()) {
  Pacing real = real_pacing();
  // Empty members are filled from the real pacing, so a test can replace just one of the two.
  if (!replacement.wait) replacement.wait = real.wait;
  if (!replacement.processor_use) replacement.processor_use = real.processor_use;
  current() = std::move(replacement);
}

PacingOverride::~PacingOverride() {
  current() = std::move(previous_);
}

double sample_processor_use(std::chrono::milliseconds window) {
  std::optional<CpuTimes> before = read_cpu_times();
  wait_unless_stopped(window);
  std::optional<CpuTimes> after = read_cpu_times();
  // Also returns 0 when the total did not grow, which avoids a division by zero. Example: busy up
  // by 30 ticks and total up by 120 gives 25 percent.
  if (!before || !after || after->total <= before->total) return 0;
  const double busy = static_cast<double>(after->busy - before->busy);
  return 100.0 * busy / static_cast<double>(after->total - before->total);
}

}  // namespace pavix::actions
