// Starting an external program: posix_spawn with a fixed argument vector (never a shell),
// standard input fed and both outputs read with poll, and a time-out.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pavix {

struct ProcessOptions {
  std::string input;
  // Environment entries "NAME=value" to set or replace on top of this process's environment.
  std::vector<std::string> environment;
  std::chrono::milliseconds timeout{std::chrono::minutes(10)};
  std::optional<std::filesystem::path> working_dir;
};

struct ProcessResult {
  // The exit status, or 128 + the signal number when a signal ended the program.
  int exit_code = -1;
  std::string out;
  std::string err;
  bool timed_out = false;
};

// Runs `argv` (argv[0] an absolute path) to completion. Throws pavix::Error when the program
// cannot be started; a program that outlives the time-out is killed and reported timed_out.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace pavix
