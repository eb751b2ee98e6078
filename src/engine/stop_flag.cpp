#include "engine/stop_flag.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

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

// Interrupts: the signal handler may only write to a pipe, so a relay thread, started with the
// first scope and kept for the process's life, reads the pipe and wakes the sleepers. Each
// interrupt counts one generation; a scope was interrupted when the count moved since it began.
// A stop asked by a signal sets the stop request itself (a lock-free atomic) and only needs the
// relay to wake the sleepers.
struct InterruptState {
  std::atomic<int> live_scopes{0};
  std::atomic<int> stop_scopes{0};
  std::atomic<bool> stopped_by_signal{false};
  std::atomic<int> write_fd{-1};
  unsigned long generation = 0;  // guarded by StopState::mutex
  std::once_flag started;
};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr char kInterruptByte = 1;
constexpr char kWakeByte = 2;

// Constant-initialised, so that the signal handler never runs a static initialiser.
constinit InterruptState g_interrupts;

InterruptState& interrupt_state() {
  return g_interrupts;
}

// The start generation of the calling thread's innermost scope; none outside scopes.
thread_local const unsigned long* t_interrupt_start = nullptr;

bool this_thread_interrupted() {
  return t_interrupt_start && interrupt_state().generation != *t_interrupt_start;
}

void start_interrupt_relay() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;  // interrupts then end the process as before
  std::thread([read_fd = fds[0]] {
    for (;;) {
      char byte;
      ssize_t n = ::read(read_fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      StopState& s = stop_state();
      {
        std::lock_guard lock(s.mutex);
        if (byte == kInterruptByte) ++interrupt_state().generation;
      }
      s.wake.notify_all();
    }
  }).detach();
  interrupt_state().write_fd = fds[1];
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
  return s.wake.wait_for(lock, duration, [&] {
    return s.requested.load() || this_run_stopped() || this_thread_interrupted();
  });
}

InterruptScope::InterruptScope() : previous_(t_interrupt_start) {
  InterruptState& state = interrupt_state();
  std::call_once(state.started, start_interrupt_relay);
  {
    std::lock_guard lock(stop_state().mutex);
    start_ = state.generation;
  }
  t_interrupt_start = &start_;
  ++state.live_scopes;
}

InterruptScope::~InterruptScope() {
  --interrupt_state().live_scopes;
  t_interrupt_start = previous_;
}

bool InterruptScope::interrupted() const {
  std::lock_guard lock(stop_state().mutex);
  return interrupt_state().generation != start_;
}

bool deliver_interrupt() noexcept {
  InterruptState& state = interrupt_state();
  const int fd = state.write_fd.load();
  if (state.live_scopes.load() <= 0 || fd < 0) return false;
  return ::write(fd, &kInterruptByte, 1) == 1;
}

StopOnSignalScope::StopOnSignalScope() {
  InterruptState& state = interrupt_state();
  std::call_once(state.started, start_interrupt_relay);
  stop_state();  // made now: the signal handler must not be the first to touch it
  ++state.stop_scopes;
}

StopOnSignalScope::~StopOnSignalScope() {
  --interrupt_state().stop_scopes;
}

bool deliver_stop_signal() noexcept {
  InterruptState& state = interrupt_state();
  if (state.stop_scopes.load() <= 0) return false;
  if (state.stopped_by_signal.exchange(true)) return false;
  stop_state().requested = true;
  // Without the relay the waits still see the request when they next wake.
  if (const int fd = state.write_fd.load(); fd >= 0) {
    ssize_t ignored = ::write(fd, &kWakeByte, 1);
    (void)ignored;
  }
  return true;
}

void reset_stop_for_testing() {
  std::lock_guard lock(stop_state().mutex);
  stop_state().requested = false;
  interrupt_state().stopped_by_signal = false;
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
