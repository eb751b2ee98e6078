#include "engine/stop_flag.hpp"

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

thread_local std::shared_ptr<RunStop> t_run_stop;

bool this_run_stopped() {
  return t_run_stop && t_run_stop->requested();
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
  return stop_state().requested.load() || this_run_stopped();
}

bool wait_unless_stopped(std::chrono::milliseconds duration) {
  StopState& s = stop_state();
  std::unique_lock lock(s.mutex);
  return s.wake.wait_for(lock, duration, [&] { return s.requested.load() || this_run_stopped(); });
}

void reset_stop_for_testing() {
  std::lock_guard lock(stop_state().mutex);
  stop_state().requested = false;
}

void RunStop::request() {
  // Set under the sleepers' lock, so that a wait that has just found it unset cannot miss
  // the wake-up.
  StopState& s = stop_state();
  {
    std::lock_guard lock(s.mutex);
    requested_ = true;
  }
  s.wake.notify_all();
}

RunStopScope::RunStopScope(std::shared_ptr<RunStop> stop) : previous_(std::move(t_run_stop)) {
  t_run_stop = std::move(stop);
}

RunStopScope::~RunStopScope() {
  t_run_stop = std::move(previous_);
}

std::shared_ptr<RunStop> current_run_stop() {
  return t_run_stop;
}

}  // namespace pavix
