// The command functions behind the command table; each returns the process exit code.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
  std::vector<std::string> help_topic;  // the command words after `help`
};

int command_run(const std::string& workflow_id, bool preview);

// Stored workflows: list them, show one (or a template of that name), delete one after the
// user types "yes", write one as JSON to standard output or a file, store one from a file.
int command_list();
int command_view(const std::string& workflow_id);
int command_delete(const std::string& workflow_id);
int command_export(const std::string& workflow_id, const std::optional<std::string>& output_file);
int command_import(const std::string& file_path);

// `action` "list" shows the installed templates; "use" makes a stored workflow of one.
int command_templates(const std::string& action, const std::optional<std::string>& template_name);
int command_stats();
int command_setup_autocomplete(const std::optional<std::string>& shell);

// The scheduler daemon: start it (in the background unless `foreground`), stop it, show it.
int command_start_daemon(bool foreground, const std::optional<std::string>& workflow_id);
int command_stop_daemon();
int command_status();

// Undoes the file moves of a workflow's newest run, of one execution, or (without a target) of
// the newest run that moved files; `list` shows the newest such runs instead.
int command_undo(const std::optional<std::string>& target, bool list);

// Problems that keep a loaded workflow from running (missing capabilities), empty when it may
// run.
std::vector<std::string> validate_workflow_before_run(const Json& workflow);

// Runs a command's body; an error escaping it is logged as "<log_prefix>: <error>", shown as a
// red "✗ Error: <error>" line, and becomes exit code 1.
int guarded_command(std::string_view log_prefix, const std::function<int()>& body);

int command_configure(const std::optional<std::string>& service,
                      const std::optional<std::string>& alias);
int configure_slack(const std::optional<std::string>& alias);
int command_slack_list();
int command_slack_remove(const std::string& alias);
int command_slack_default(const std::string& alias);

// The AI commands. `new` screens the instruction, plans a workflow with the AI planner (asking
// its questions through ask_user) and stores it; `explain`, `ai-repair` and `improve` send one
// stored workflow (secrets masked) to the AI assistant.
int command_new(const std::string& instruction, bool no_ai);
int command_explain(const std::string& workflow_id);
int command_ai_repair(const std::string& workflow_id);
int command_improve(const std::string& workflow_id);
// Prints the question (yellow) and the prompt "   > ", and returns the answer without its
// surrounding blanks; throws pavix::Error when standard input has ended.
std::string ask_user(const std::string& question);

// What this installation can do, where things are kept, and whether the stored workflows have
// what they need (exit code 0) or not (1).
int command_doctor();

// For commands this build does not carry yet: a red line and exit code 1.
int command_not_available(const std::string& command);

}  // namespace pavix::cli
