// The process-wide stop request. The daemon sets it when it shuts down; actions that wait
// (polling a folder, pausing between tries) check it, or sleep through wait_unless_stopped, so
// that a shutdown never waits for them forever.
//
// Beside it, each run may have a stop request of its own (RunStop): the daemon gives every job
// one, so that a job past its time limit is asked to stop without touching the others. On the
// thread that runs it (RunStopScope), stop_requested() and wait_unless_stopped() answer to both.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace pavix {

// Asks every waiting action of this process to return as soon as it can. Stays set; safe from
// any thread (not from a signal handler: it takes a lock to wake the sleepers).
void request_stop();

// True when the process, or the run of the calling thread, was asked to stop.
bool stop_requested();

// Sleeps for `duration` or until a stop is requested, whichever comes first. Returns true when
// a stop was requested (before or during the sleep). Inside an InterruptScope of the calling
// thread, an interrupt (Ctrl-C) taken by that scope also ends the sleep and counts as a stop.
bool wait_unless_stopped(std::chrono::milliseconds duration);

// Makes Ctrl-C end the waits of the calling thread instead of the process, for the scope's
// lifetime: an action that runs until the user interrupts it (a folder watch) ends its wait at
// once and returns, and the run goes on. Outside every scope an interrupt ends the process as
// before. Scopes of several threads may live at once; an interrupt reaches all of them.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // Whether an interrupt came since the scope began.
  bool interrupted() const;

 private:
  unsigned long start_;
  const unsigned long* previous_;
};

// For the SIGINT handler: hands the interrupt to the live InterruptScopes and returns true, or
// returns false when none lives. Async-signal-safe.
bool deliver_interrupt() noexcept;

// Makes the first interrupt or termination signal (SIGINT, SIGTERM) ask the process to stop, as
// request_stop does, instead of ending it, for the scope's lifetime: a run then ends after the
// file in hand, with everything it did recorded. A second signal ends the process at once.
class StopOnSignalScope {
 public:
  StopOnSignalScope();
  ~StopOnSignalScope();
  StopOnSignalScope(const StopOnSignalScope&) = delete;
  StopOnSignalScope& operator=(const StopOnSignalScope&) = delete;
};

// For the signal handlers: when a StopOnSignalScope lives and no signal asked for a stop before,
// asks for one, wakes the waits and returns true; otherwise returns false, and the caller ends
// the process. Async-signal-safe.
bool deliver_stop_signal() noexcept;

// Clears the request (and a signal's). Only tests, which run many shutdowns in one process,
// need this.
void reset_stop_for_testing();

// One run's stop request. Stays set once requested; safe from any thread.
class RunStop {
 public:
  // Asks the run to stop and wakes its waits.
  void request();
  bool requested() const { return requested_.load(); }

 private:
  std::atomic<bool> requested_{false};
};

// Makes `stop` the calling thread's run stop for the scope's lifetime (scopes nest; the one
// before comes back at the end). A thread an action starts for its work takes the run's stop
// over with a scope of its own, from current_run_stop().
class RunStopScope {
 public:
  explicit RunStopScope(std::shared_ptr<RunStop> stop);
  ~RunStopScope();
  RunStopScope(const RunStopScope&) = delete;
  RunStopScope& operator=(const RunStopScope&) = delete;

 private:
  std::shared_ptr<RunStop> previous_;
};

// The calling thread's run stop; none outside a RunStopScope.
std::shared_ptr<RunStop> current_run_stop();

}  // namespace pavix
