#include "engine/stop_flag.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace pavix {
namespace {

struct StopState {
  std::atomic<bool> requested{false};
  std::mutex mutex;
  std::condition_variable wake;
};

StopState& stop_state() {
  static StopState state;
  return state;
}

}  // namespace

void request_stop() {
  StopState& s = stop_state();
  {
    std::lock_guard lock(s.mutex);
    s.requested = true;
  }
  s.wake.notify_all();
}

bool stop_requested() {
  return stop_state().requested.load();
}

bool wait_unless_stopped(std::chrono::milliseconds duration) {
  StopState& s = stop_state();
  std::unique_lock lock(s.mutex);
  return s.wake.wait_for(lock, duration, [&] { return s.requested.load(); });
}

void reset_stop_for_testing() {
  std::lock_guard lock(stop_state().mutex);
  stop_state().requested = false;
}

}  // namespace pavix
