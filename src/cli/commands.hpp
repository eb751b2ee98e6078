// The command functions behind the command table; each returns the process exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace pavix::cli {

// The values of one parsed command line, by name.
struct CommandLine {
  std::string command;  // empty when none was given
  std::string instruction;
  bool no_ai = false;
  std::string workflow_id;
  std::optional<std::string> optional_workflow_id;
  bool preview = false;
  bool foreground = false;
  std::optional<std::string> service;
  std::optional<std::string> alias;
  std::string slack_action;  // list, remove, default, or empty
  std::string slack_alias;
  std::optional<std::string> shell;
  std::string templates_action = "list";
  std::optional<std::string> template_name;
  std::optional<std::string> output;
  std::string file;
  std::optional<std::string> execution_id;
  bool list = false;
};

int command_run(const std::string& workflow_id, bool preview);

// Problems that keep a loaded workflow from running (missing capabilities), empty when it may
// run.
std::vector<std::string> validate_workflow_before_run(const Json& workflow);

// For commands this build does not carry yet: a red line and exit code 1.
int command_not_available(const std::string& command);

}  // namespace pavix::cli
