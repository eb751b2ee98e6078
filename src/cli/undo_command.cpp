// `pavix undo`: puts back the files that a run moved, newest move first, never replacing a file.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <variant>

#include "actions/common/file_rules.hpp"
#include "cli/commands.hpp"
#include "cli/interactive_input.hpp"
#include "engine/stop_flag.hpp"
#include "engine/workflow_engine.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "storage/workflow_store.hpp"
#include "util/control_chars.hpp"
#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/file_lock.hpp"
#include "util/path_text.hpp"
#include "util/terminal.hpp"

namespace pavix::cli {
namespace fs = std::filesystem;
namespace {

std::string text_of(const Json& record, const char* key) {
  auto it = record.find(key);
  return (it != record.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// A recorded path: stored text (a name that is not UTF-8 in its escaped form), or plain text in
// records written before paths were stored so.
fs::path recorded_path(const Json& record, const char* key) {
  return path_from_stored_text(text_of(record, key));
}

// A path as the user sees it: its stored form (escaped where it is not UTF-8), with control
// characters escaped.
std::string shown(const fs::path& path) {
  return escape_control_chars(path_to_stored_text(path));
}

bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether a move journaled as an intent and never confirmed happened: the file is at its
// destination and not at its source, or at both with the same bytes (a copy from another file
// system put in place, the original not yet removed).
bool unconfirmed_move_happened(const Json& operation) {
  const fs::path source = recorded_path(operation, "source");
  const fs::path destination = recorded_path(operation, "destination");
  if (source.empty() || destination.empty() || !exists_no_follow(destination)) return false;
  return !exists_no_follow(source) || same_file_content(source, destination);
}

// What undo reverses for one execution: its tracked operations, then the moves a process that
// died made without confirming them.
struct ExecutionMoves {
  Json operations = Json::array();
  std::size_t confirmed = 0;
};

ExecutionMoves moves_of(const StateManager& state, const std::string& execution_id) {
  ExecutionMoves moves;
  moves.operations = state.get_operations(execution_id);
  moves.confirmed = moves.operations.size();
  for (Json& operation : state.get_unconfirmed_moves(execution_id)) {
    if (unconfirmed_move_happened(operation)) moves.operations.push_back(std::move(operation));
  }
  return moves;
}

// One execution that recorded operations, from any workflow's state.
struct RecordedExecution {
  std::string workflow_id;
  std::string execution_id;
  std::string started_at;
  std::size_t operations = 0;
};

// Executions that moved something, newest first; also those of runs killed before their state
// was folded, known from a journal only.
std::vector<RecordedExecution> recorded_executions() {
  std::vector<RecordedExecution> found;
  for (const std::string& id : StateManager::workflows_with_state()) {
    try {
      StateManager state(id);
      auto ops = state.state().find("file_operations");
      if (ops == state.state().end() || !ops->is_object()) continue;
      for (const auto& [execution_id, entry] : ops->items()) {
        const std::size_t count = moves_of(state, execution_id).operations.size();
        if (count == 0) continue;
        std::string started;
        if (entry.is_object() && entry.contains("started_at") && entry["started_at"].is_string()) {
          started = entry["started_at"].get<std::string>();
        }
        found.push_back({id, execution_id, started, count});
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

// Shows, confirms and reverses the operations of one execution (the first `confirmed` of them
// tracked, the others moves that happened unconfirmed).
int undo_operations(const ExecutionMoves& moves) {
  const Json& operations = moves.operations;
  print_line(
      colored(fmt::format("Found {} file operation(s) to undo:\n", operations.size()), "white"));
  std::size_t k = 0;
  for (const Json& op : operations) {
    ++k;
    if (!op.is_object() || !op.contains("type")) throw Error("a recorded operation has no 'type'");
    if (text_of(op, "type") != "move") continue;
    print_line(
        colored(fmt::format("  {}. MOVE: {} → {}", k, shown(recorded_path(op, "destination")),
                            shown(recorded_path(op, "source"))),
                "yellow"));
  }
  print_line();
  std::string answer = ask(colored("Do you want to undo these operations? (y/n): ", "cyan"));
  if (answer != "y" && answer != "Y") {
    print_line(colored("\n✗ Undo cancelled.", "yellow"));
    return 0;
  }
  print_line();

  // Ctrl-C from here on ends the undo after the file in hand.
  StopOnSignalScope stop_on_signal;
  int undone = 0;
  std::vector<std::string> not_restored;
  std::size_t left = 0;
  for (std::size_t i = operations.size(); i-- > 0;) {
    const Json& op = operations[i];
    if (text_of(op, "type") != "move") continue;
    if (stop_requested()) {
      ++left;
      continue;
    }
    const bool confirmed = i < moves.confirmed;
    const fs::path source = recorded_path(op, "source");
    const fs::path destination = recorded_path(op, "destination");
    auto skipped = [&](const fs::path& name, std::string_view why) {
      print_line(
          colored(fmt::format("  ⚠ Skipped: {} ({})", shown(name.filename()), why), "yellow"));
      not_restored.push_back(fmt::format("{} → {} ({})", shown(destination), shown(source), why));
    };
    try {
      if (destination.empty() || source.empty())
        throw Error("the record has no source or destination");
      if (!exists_no_follow(destination)) {
        skipped(destination, "file no longer exists");
        continue;
      }
      if (exists_no_follow(source)) {
        // A copy from another file system put in place before the run died, its original
        // still there: taking the copy away restores the file as it was.
        if (!confirmed && same_file_content(source, destination) &&
            ::unlink(destination.c_str()) == 0) {
          print_line(colored(fmt::format("  ✓ Restored: {}", shown(source.filename())), "green"));
          ++undone;
          continue;
        }
        skipped(source, "original location occupied");
        continue;
      }
      fs::create_directories(source.parent_path());
      // Claimed without replacing: a file that appears at the source meanwhile still wins.
      if (!move_file_if_free(destination, source)) {
        skipped(source, "original location occupied");
        continue;
      }
      print_line(colored(fmt::format("  ✓ Restored: {}", shown(source.filename())), "green"));
      ++undone;
    } catch (const std::exception& e) {
      logger().error("Failed to undo operation: {}", e.what());
      const std::string where = destination.empty() ? "unknown" : shown(destination);
      print_line(colored(fmt::format("  ✗ Failed: {} - {}", where, escape_control_chars(e.what())),
                         "red"));
      not_restored.push_back(
          fmt::format("{} → {} ({})", where, shown(source), escape_control_chars(e.what())));
    }
  }
  print_line();
  if (undone > 0)
    print_line(colored(fmt::format("✓ Successfully undid {} operation(s)!", undone), "green"));
  if (!not_restored.empty()) {
    print_line(colored(fmt::format("⚠ {} operation(s) could not be undone.", not_restored.size()),
                       "yellow"));
    print_line(colored("Files not restored:", "yellow"));
    for (const std::string& line : not_restored) print_line("  • " + line);
  }
  if (left > 0) {
    print_line(colored(
        fmt::format("⚠ Undo interrupted: {} operation(s) not attempted; run it again to finish",
                    left),
        "yellow"));
    print_line(colored("\n✗ Cancelled by user", "yellow"));
    return 130;
  }
  print_line();
  return not_restored.empty() ? 0 : 1;
}

// Undo and a run of the same workflow never overlap: undo refuses while a run goes on. A lock
// that cannot be made (a read-only state folder) does not stop it: undo only reads the state.
std::optional<FileLock> lock_for_undo(const std::string& workflow_id, bool& refused) {
  refused = false;
  std::optional<FileLock> lock;
  try {
    lock = FileLock::try_acquire(StateManager::run_lock_file(workflow_id));
  } catch (const Error& e) {
    logger().warning("Undoing without the run lock of '{}': {}", workflow_id, e.what());
    return std::nullopt;
  }
  if (lock) return lock;
  refused = true;
  std::string refusal = fmt::format("Workflow '{}' is running", workflow_id);
  if (auto taken = take_run_lock(workflow_id); auto* message = std::get_if<std::string>(&taken))
    refusal = *message;
  print_line(colored("✗ " + refusal, "red"));
  print_line(colored("Undo it once that run has ended.", "yellow"));
  return std::nullopt;
}

// The newest execution of one workflow: only that entry is looked at.
int undo_workflow(const std::string& workflow_id) {
  check_workflow_id(workflow_id);
  bool refused = false;
  std::optional<FileLock> lock = lock_for_undo(workflow_id, refused);
  if (refused) return 1;
  print_line(colored(fmt::format("\n🔄 Undoing last execution of '{}'...\n", workflow_id), "cyan"));
  StateManager state(workflow_id);
  std::optional<std::string> last = state.get_last_execution_id();
  if (!last) {
    print_line(colored(fmt::format("✗ No execution history found for workflow '{}'.", workflow_id),
                       "red"));
    print_line(colored("The workflow has not been run yet or tracking was not enabled.", "yellow"));
    return 1;
  }
  ExecutionMoves moves = moves_of(state, *last);
  if (moves.operations.empty()) {
    print_line(colored("✗ No file operations found for last execution.", "red"));
    print_line(colored("Nothing to undo.", "yellow"));
    return 1;
  }
  return undo_operations(moves);
}

int undo_execution(const std::string& workflow_id, const std::string& execution_id) {
  bool refused = false;
  std::optional<FileLock> lock = lock_for_undo(workflow_id, refused);
  if (refused) return 1;
  print_line(colored(
      fmt::format("\n🔄 Undoing execution '{}' of '{}'...\n", execution_id, workflow_id), "cyan"));
  StateManager state(workflow_id);
  ExecutionMoves moves = moves_of(state, execution_id);
  if (moves.operations.empty()) {
    print_line(colored("✗ No file operations found for that execution.", "red"));
    print_line(colored("Nothing to undo.", "yellow"));
    return 1;
  }
  return undo_operations(moves);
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
