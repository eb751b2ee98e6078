// `pavix undo`: puts back the files that a run moved, newest move first, never replacing a file.
#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "actions/common/file_rules.hpp"
#include "cli/commands.hpp"
#include "cli/interactive_input.hpp"
#include "storage/app_dirs.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "storage/workflow_store.hpp"
#include "util/errors.hpp"
#include "util/terminal.hpp"

namespace pavix::cli {
namespace fs = std::filesystem;
namespace {

// One execution that recorded operations, from any workflow's state.
struct RecordedExecution {
  std::string workflow_id;
  std::string execution_id;
  std::string started_at;
  std::size_t operations = 0;
};

// Every workflow that has a state file.
std::vector<std::string> workflows_with_state() {
  std::vector<std::string> ids;
  fs::path dir = get_state_dir();
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) return ids;
  while (const dirent* entry = ::readdir(handle)) {
    if (auto id = StateManager::workflow_of_state_file(entry->d_name)) ids.push_back(*id);
  }
  ::closedir(handle);
  return ids;
}

// Executions that moved something, newest first.
std::vector<RecordedExecution> recorded_executions() {
  std::vector<RecordedExecution> found;
  for (const std::string& id : workflows_with_state()) {
    try {
      StateManager state(id);
      auto ops = state.state().find("file_operations");
      if (ops == state.state().end() || !ops->is_object()) continue;
      for (const auto& [execution_id, entry] : ops->items()) {
        Json operations = state.get_operations(execution_id);
        if (operations.empty()) continue;
        std::string started;
        if (entry.is_object() && entry.contains("started_at") && entry["started_at"].is_string()) {
          started = entry["started_at"].get<std::string>();
        }
        found.push_back({id, execution_id, started, operations.size()});
      }
    } catch (const std::exception& e) {
      logger().warning("Skipping the state of '{}': {}", id, e.what());
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.started_at > b.started_at; });
  return found;
}

// "2025-01-15T14:30:45.123456" as "2025-01-15 14:30:45".
std::string display_time(std::string iso) {
  if (iso.size() >= 19) iso = iso.substr(0, 19);
  std::replace(iso.begin(), iso.end(), 'T', ' ');
  return iso;
}

std::string text_of(const Json& record, const char* key) {
  auto it = record.find(key);
  return (it != record.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Shows, confirms and reverses the operations of one execution.
int undo_operations(const Json& operations) {
  print_line(
      colored(fmt::format("Found {} file operation(s) to undo:\n", operations.size()), "white"));
  std::size_t k = 0;
  for (const Json& op : operations) {
    ++k;
    if (!op.is_object() || !op.contains("type")) throw Error("a recorded operation has no 'type'");
    if (text_of(op, "type") != "move") continue;
    print_line(colored(
        fmt::format("  {}. MOVE: {} → {}", k, text_of(op, "destination"), text_of(op, "source")),
        "yellow"));
  }
  print_line();
  std::string answer = ask(colored("Do you want to undo these operations? (y/n): ", "cyan"));
  if (answer != "y" && answer != "Y") {
    print_line(colored("\n✗ Undo cancelled.", "yellow"));
    return 0;
  }
  print_line();

  int undone = 0, not_undone = 0;
  for (auto it = operations.rbegin(); it != operations.rend(); ++it) {
    const Json& op = *it;
    if (text_of(op, "type") != "move") continue;
    const std::string destination_text = text_of(op, "destination");
    try {
      const fs::path source = text_of(op, "source");
      const fs::path destination = destination_text;
      if (destination.empty() || source.empty())
        throw Error("the record has no source or destination");
      struct stat st {};
      if (::lstat(destination.c_str(), &st) != 0) {
        print_line(colored(
            fmt::format("  ⚠ Skipped: {} (file no longer exists)", destination.filename().string()),
            "yellow"));
        ++not_undone;
        continue;
      }
      if (::lstat(source.c_str(), &st) == 0) {
        print_line(colored(
            fmt::format("  ⚠ Skipped: {} (original location occupied)", source.filename().string()),
            "yellow"));
        ++not_undone;
        continue;
      }
      fs::create_directories(source.parent_path());
      // Claimed without replacing: a file that appears at the source meanwhile still wins.
      if (!move_file_if_free(destination, source)) {
        print_line(colored(
            fmt::format("  ⚠ Skipped: {} (original location occupied)", source.filename().string()),
            "yellow"));
        ++not_undone;
        continue;
      }
      print_line(colored(fmt::format("  ✓ Restored: {}", source.filename().string()), "green"));
      ++undone;
    } catch (const std::exception& e) {
      logger().error("Failed to undo operation: {}", e.what());
      print_line(
          colored(fmt::format("  ✗ Failed: {} - {}",
                              destination_text.empty() ? "unknown" : destination_text, e.what()),
                  "red"));
      ++not_undone;
    }
  }
  print_line();
  if (undone > 0)
    print_line(colored(fmt::format("✓ Successfully undid {} operation(s)!", undone), "green"));
  if (not_undone > 0) {
    print_line(
        colored(fmt::format("⚠ {} operation(s) could not be undone.", not_undone), "yellow"));
  }
  print_line();
  return not_undone == 0 ? 0 : 1;
}

// The newest execution of one workflow: only that entry is looked at.
int undo_workflow(const std::string& workflow_id) {
  print_line(colored(fmt::format("\n🔄 Undoing last execution of '{}'...\n", workflow_id), "cyan"));
  StateManager state(workflow_id);
  std::optional<std::string> last = state.get_last_execution_id();
  if (!last) {
    print_line(colored(fmt::format("✗ No execution history found for workflow '{}'.", workflow_id),
                       "red"));
    print_line(colored("The workflow has not been run yet or tracking was not enabled.", "yellow"));
    return 1;
  }
  Json operations = state.get_operations(*last);
  if (operations.empty()) {
    print_line(colored("✗ No file operations found for last execution.", "red"));
    print_line(colored("Nothing to undo.", "yellow"));
    return 1;
  }
  return undo_operations(operations);
}

int undo_execution(const std::string& workflow_id, const std::string& execution_id) {
  print_line(colored(
      fmt::format("\n🔄 Undoing execution '{}' of '{}'...\n", execution_id, workflow_id), "cyan"));
  StateManager state(workflow_id);
  Json operations = state.get_operations(execution_id);
  if (operations.empty()) {
    print_line(colored("✗ No file operations found for that execution.", "red"));
    print_line(colored("Nothing to undo.", "yellow"));
    return 1;
  }
  return undo_operations(operations);
}

int list_executions() {
  std::vector<RecordedExecution> executions = recorded_executions();
  if (executions.empty()) {
    print_line(colored("\n✗ No executions found to undo", "red"));
    print_line(colored("Runs that move files with move_files can be undone.", "yellow"));
    return 0;
  }
  print_line(colored("\n🔄 Undoable executions (newest first):\n", "cyan"));
  for (std::size_t i = 0; i < executions.size() && i < 10; ++i) {
    const auto& e = executions[i];
    print_line(fmt::format("  {}. {}", i + 1, e.execution_id));
    print_line(fmt::format("     Time: {}", display_time(e.started_at)));
    print_line(fmt::format("     Operations: {}", e.operations));
    print_line();
  }
  print_line(colored("To undo an execution, run:", "white"));
  print_line(colored("  pavix undo <execution_id>", "cyan"));
  print_line(colored("To undo the last run of a workflow, run:", "white"));
  print_line(colored("  pavix undo <workflow_id>", "cyan"));
  print_line();
  return 0;
}

// The workflow id of an execution id "<workflow id>_<YYYYMMDD>_<HHMMSS>_<8 hex>", when the text
// has that form.
std::optional<std::string> workflow_of_execution(const std::string& text) {
  constexpr std::string_view kShape = "_dddddddd_dddddd_hhhhhhhh";
  if (text.size() <= kShape.size()) return std::nullopt;
  std::string_view tail = std::string_view(text).substr(text.size() - kShape.size());
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    char c = tail[i];
    bool ok = kShape[i] == '_'   ? c == '_'
              : kShape[i] == 'd' ? (c >= '0' && c <= '9')
                                 : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!ok) return std::nullopt;
  }
  return text.substr(0, text.size() - kShape.size());
}

bool has_execution(const StateManager& state, const std::string& execution_id) {
  auto ops = state.state().find("file_operations");
  return ops != state.state().end() && ops->is_object() && ops->contains(execution_id);
}

}  // namespace

int command_undo(const std::optional<std::string>& target, bool list) {
  try {
    if (list) return list_executions();
    if (!target) {
      std::vector<RecordedExecution> executions = recorded_executions();
      if (executions.empty()) {
        print_line(colored("\n✗ No executions found to undo", "red"));
        return 1;
      }
      return undo_execution(executions.front().workflow_id, executions.front().execution_id);
    }
    if (auto workflow = workflow_of_execution(*target)) {
      check_workflow_id(*workflow);
      if (has_execution(StateManager(*workflow), *target))
        return undo_execution(*workflow, *target);
    }
    return undo_workflow(*target);
  } catch (const std::exception& e) {
    logger().error_with_trace(fmt::format("Error undoing workflow: {}", e.what()), e);
    print_line(colored(fmt::format("✗ Error: {}", e.what()), "red"));
    return 1;
  }
}

}  // namespace pavix::cli
