// Runs the built pavix executable with HOME in a temporary folder, given input and extra
// environment, and returns its exit code and both outputs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json_fwd.hpp"
#include "util/process_runner.hpp"

namespace pavix::testing {

struct CliRun {
  int exit_code;
  std::string out;
  std::string err;
};

std::filesystem::path pavix_binary();

// Runs `pavix <args>` with HOME=home (and no colours: output is a pipe).
CliRun run_pavix(const std::filesystem::path& home, const std::vector<std::string>& args,
                 const std::string& input = "", const std::vector<std::string>& environment = {});

// The same with another copy of the program.
CliRun run_pavix_binary(const std::filesystem::path& binary, const std::filesystem::path& home,
                        const std::vector<std::string>& args, const std::string& input = "",
                        const std::vector<std::string>& environment = {});

// A copy of the program in `folder`/bin with the modules of the build beside it, less one: the
// actions that module serves are a capability this copy lacks. Returns its path.
std::filesystem::path pavix_binary_without_module(const std::filesystem::path& folder,
                                                  const std::string& module);

// A pavix process started in the background, for tests that run two at once or stop one from
// outside (SIGINT, SIGKILL). Its standard output and error go to `output`. Killed (SIGKILL)
// and reaped on destruction if still running.
class SpawnedPavix {
 public:
  SpawnedPavix(const std::filesystem::path& home, const std::vector<std::string>& args,
               const std::vector<std::string>& environment = {});
  ~SpawnedPavix();
  SpawnedPavix(const SpawnedPavix&) = delete;
  SpawnedPavix& operator=(const SpawnedPavix&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) const;
  // Waits for the end; the exit code, or 128 + the signal that ended it.
  int wait();
  // What it printed (complete once wait() returned).
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::filesystem::path output_;
};

// Stores a workflow of these actions as ~/.pavix/workflows/<id>.json under `home`.
void store_workflow(const std::filesystem::path& home, const std::string& id, const Json& actions);

// The process running `pavix run <id>` (found by its exact command line); -1 when none.
pid_t find_run_process(const std::string& id);

}  // namespace pavix::testing
