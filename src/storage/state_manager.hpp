// The per-workflow state store ~/.pavix/state/<id>_state.json: processed files, the execution
// history (newest 100) and the file operations of each execution, which undo reverses.
//
// Durability and cost: every change is appended at once as one line to a journal beside the
// state file (<id>_state.journal), so a killed run loses nothing it recorded, and the state
// file itself is rewritten only when the journal is folded into it (save(), and on
// destruction). Folding takes an exclusive lock on the journal, re-reads the state file and
// the journal from disk and writes the merged result atomically, so two processes working on
// the same workflow keep each other's changes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "util/json.hpp"

namespace pavix {

class StateManager {
 public:
  static constexpr std::size_t kMaxExecutionHistory = 100;

  // Loads the state (file plus journal). Throws InvalidIdError for an id that cannot be a file
  // name; a missing or damaged state file gives a fresh state (the damage is logged).
  explicit StateManager(std::string workflow_id);
  ~StateManager();
  StateManager(const StateManager&) = delete;
  StateManager& operator=(const StateManager&) = delete;

  // The state file's name for a workflow ("<id>_state.json"), and the workflow a name in the
  // state folder belongs to (nothing for any other file).
  static std::string state_file_name(std::string_view workflow_id);
  static std::optional<std::string> workflow_of_state_file(std::string_view file_name);

  const std::string& workflow_id() const { return workflow_id_; }
  const std::filesystem::path& state_file() const { return state_file_; }

  // The running execution's id, set by the engine and never stored.
  std::string current_execution_id;

  bool is_file_processed(const std::filesystem::path& path) const;
  void mark_file_processed(const std::filesystem::path& path,
                           const Json& metadata = Json::object());
  std::vector<std::string> get_unprocessed_files(const std::vector<std::string>& paths) const;
  std::size_t get_processed_file_count() const;
  void clear_processed_files();

  void add_execution_record(std::string_view status, std::string_view message,
                            const Json& details = Json::object());
  // The newest `limit` records, oldest first.
  Json get_execution_history(std::size_t limit = 10) const;

  // workflow_id, processed_file_count, execution_count, created_at, last_updated.
  Json get_state_summary() const;

  void start_operation_tracking(const std::string& execution_id);
  void track_file_operation(const std::string& execution_id, Json operation);
  std::optional<std::string> get_last_execution_id() const;
  Json get_operations(const std::string& execution_id) const;

  // The whole state object as it stands in memory.
  const Json& state() const { return state_; }

  // Folds the journal into the state file now (merging what other processes recorded).
  void save();

 private:
  void load();
  // Applies a change in memory and appends it to the journal.
  void record(Json change);
  // Writes the lines in unjournaled_ to the journal; keeps whatever could not be written.
  void append_pending_lines();
  void open_journal();
  void fold();

  std::string workflow_id_;
  std::filesystem::path state_file_;
  std::filesystem::path journal_file_;
  Json state_;
  // Every processed path, from entry objects and plain-text entries alike.
  std::unordered_set<std::string> processed_paths_;
  // Journal lines not yet written (the journal could not be opened or written); folded into
  // the state file by the next successful save.
  std::string unjournaled_;
  // created_at of the fresh state made at load (no usable file), reused when the first fold
  // still finds no usable file.
  std::string fresh_created_at_;
  int journal_fd_ = -1;
  // Changes of this object that no fold has written to the state file yet.
  bool dirty_ = false;
};

}  // namespace pavix
