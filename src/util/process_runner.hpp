// Starting an external program: posix_spawn with a fixed argument vector (never a shell),
// standard input fed (or /dev/null) and both outputs read with poll, a time-out, and a stop
// request that ends the program at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pavix {

struct ProcessOptions {
  // What the program reads on its standard input; with none it reads /dev/null.
  std::string input;
  // Environment entries "NAME=value" to set or replace on top of this process's environment.
  std::vector<std::string> environment;
  std::chrono::milliseconds timeout{std::chrono::minutes(10)};
  // When set, a program that writes nothing on either output for this long counts as hung and
  // is killed like one past its time-out: for long work that reports its progress.
  std::optional<std::chrono::milliseconds> idle_timeout;
  std::optional<std::filesystem::path> working_dir;
  // Asked at least every 100 ms while the program runs; when it answers true the program is
  // killed and the result says `stopped` (the run's stop request, say).
  std::function<bool()> stop;
  // How much of each output is kept (the rest is read and dropped).
  std::size_t max_output_bytes = std::size_t(64) << 20;
};

struct ProcessResult {
  // The exit status, or 128 + the signal number when a signal ended the program.
  int exit_code = -1;
  std::string out;
  std::string err;
  bool timed_out = false;
  // Killed because `stop` asked for it.
  bool stopped = false;
};

// Runs `argv` (argv[0] an absolute path) to completion. Throws pavix::Error when the program
// cannot be started; a program that outlives the time-out (or stays silent past the idle
// time-out) is killed and reported timed_out.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Kills every program run_process is running, for a process about to end on a signal: a child
// that ignores the signal must not outlive it. Safe in a signal handler.
void kill_running_processes() noexcept;

}  // namespace pavix
