// The process-wide stop request. The daemon sets it when it shuts down; actions that wait
// (polling a folder, pausing between tries) check it, or sleep through wait_unless_stopped, so
// that a shutdown never waits for them forever.
#pragma once

#include <chrono>

namespace pavix {

// Asks every waiting action of this process to return as soon as it can. Stays set; safe from
// any thread (not from a signal handler: it takes a lock to wake the sleepers).
void request_stop();

bool stop_requested();

// Sleeps for `duration` or until a stop is requested, whichever comes first. Returns true when
// a stop was requested (before or during the sleep).
bool wait_unless_stopped(std::chrono::milliseconds duration);

// Clears the request. Only tests, which run many shutdowns in one process, need this.
void reset_stop_for_testing();

}  // namespace pavix
