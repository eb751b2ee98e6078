// How the flow actions pause and read the processor load. The real forms sleep on the stop flag
// and sample /proc/stat; tests put instant stand-ins in place, so that a watch or a throttled
// walk runs without waiting.
#pragma once

#include <chrono>
#include <functional>

namespace pavix::actions {

struct Pacing {
  // Pauses for the duration unless the run is asked to stop (or, inside an InterruptScope, the
  // user presses Ctrl-C); true when it ended early for that reason.
  std::function<bool(std::chrono::milliseconds)> wait;
  // The system-wide processor use in percent (0 to 100), measured over the window.
  std::function<double(std::chrono::milliseconds)> processor_use;
};

// The pacing in force: the real one unless a PacingOverride lives.
const Pacing& pacing();

// Puts other pacing in force for the object's lifetime (tests). Members left empty keep the
// real ones.
class PacingOverride {
 public:
  explicit PacingOverride(Pacing replacement);
  ~PacingOverride();
  PacingOverride(const PacingOverride&) = delete;
  PacingOverride& operator=(const PacingOverride&) = delete;

 private:
  Pacing previous_;
};

// Processor use measured from /proc/stat over the window (the busy share of all processors'
// time); 0 when the figures cannot be read.
double sample_processor_use(std::chrono::milliseconds window);

}  // namespace pavix::actions
