// Runs the built pavix executable with HOME in a temporary folder, given input and extra
// environment, and returns its exit code and both outputs.
#pragma once

#include <sys/types.h>

#include <filesystem>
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

// Stores a workflow of these actions as ~/.pavix/workflows/<id>.json under `home`.
void store_workflow(const std::filesystem::path& home, const std::string& id, const Json& actions);

// The process running `pavix run <id>` (found by its exact command line); -1 when none.
pid_t find_run_process(const std::string& id);

}  // namespace pavix::testing
