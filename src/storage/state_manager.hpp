// The per-workflow state store ~/.pavix/state/<id>_state.json: processed files, the execution
// history (newest 100) and the file operations of each execution, which undo reverses.
//
// Durability and cost: every change is appended at once as one line to a journal beside the
// state file (<id>_state.journal), so a killed run loses nothing it recorded, and the state
// file itself is rewritten only when the journal is folded into it (save(), and on
// destruction). Folding takes an exclusive lock on the journal, re-reads the state file and
// the journal from disk and writes the merged result atomically, so two processes working on
// the same workflow keep each other's changes.
//
// Marks that wait for their consumer: an action whose records a later action consumes marks
// its inputs processed before that later action has stored what it made of them. Such marks
// are kept pending, in a batch, until the consumer's outcome is known: they count as processed
// for the store that made them, are journaled with their batch, and become processed entries
// only when the batch commits (the consumer succeeded, or put one of its outputs in place);
// otherwise they are dropped, and the inputs are read again by the next run. An output is put
// in place in two steps: an intent (its temporary file and target) is journaled durably, then
// the temporary file is renamed over the target. A batch left open by a process that died is
// settled by the next run of the workflow, under the run lock: an intent whose temporary file is
// gone was renamed into place, so the batch commits; otherwise its leftovers are removed and it
// is dropped. Pending marks never reach processed_files of the state file, whose format is
// unchanged; a fold keeps the journal while any batch in it is still open.
//
// Moves recorded for undo: a move is journaled as an intent (its operation record, and the
// hidden name a copy to another file system would use) before the file is renamed, and
// confirmed after, so that no move can happen unrecorded. An intent left open by a process that
// died is settled by the next run under the run lock, from what is on disk: the file at its
// destination and not at its source means the move happened (confirmed); otherwise it did not
// (withdrawn, and a leftover copy under the hidden name removed). A fold keeps the journal while
// an intent is open; undo reverses the open intents whose move happened as well.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/json.hpp"

namespace pavix {

// A batch of pending marks as the journal holds it.
struct PendingBatch {
  std::vector<Json> entries;  // processed-file entries, in marking order
  std::unordered_set<std::string> paths;
  std::vector<std::pair<std::string, std::string>> intents;  // target, temporary (stored text)
};
using PendingBatches = std::map<std::string, PendingBatch>;

// A move journaled as an intent, neither confirmed nor withdrawn yet.
struct OpenMove {
  Json operation;         // the tracked operation record it becomes when confirmed
  std::string temporary;  // stored text of the hidden name of a copy to another file system
};
// Per execution id, by destination (stored text).
using OpenMoves = std::map<std::string, std::map<std::string, OpenMove>>;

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
  // Every workflow with a state file or a journal (a run killed before its first fold leaves
  // only the journal), sorted.
  static std::vector<std::string> workflows_with_state();

  const std::string& workflow_id() const { return workflow_id_; }
  const std::filesystem::path& state_file() const { return state_file_; }

  // The running execution's id, set by the engine and never stored.
  std::string current_execution_id;

  // The lock file that keeps two runs of a workflow apart (beside its state file).
  static std::filesystem::path run_lock_file(std::string_view workflow_id);

  // Moves the workflow's state file and journal aside, to "<name>.deleted-<YYYYMMDD-HHMMSS>",
  // so that a new workflow under the same id starts afresh. Returns the new name of the state
  // file, or nothing when the workflow had no state. Throws pavix::Error.
  static std::optional<std::filesystem::path> set_aside(std::string_view workflow_id);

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

  // Journals that the file of `operation` (a "move" record with `source` and `destination` in
  // stored form) is about to be moved; `temporary` is the hidden name a copy to another file
  // system would use. Returns the operation as stamped. Throws pavix::Error when the intent
  // cannot be journaled: the file must then not be moved.
  Json record_move_intent(const std::string& execution_id, Json operation,
                          const std::filesystem::path& temporary);
  // The move happened: the stamped operation becomes a tracked operation of the execution.
  void confirm_move(const std::string& execution_id, const Json& operation);
  // The move did not happen (its name was taken, or it failed).
  void withdraw_move(const std::string& execution_id, const Json& operation);
  // The execution's moves journaled as intents and never confirmed nor withdrawn: a process
  // died between the two. In the order they were journaled.
  Json get_unconfirmed_moves(const std::string& execution_id) const;

  // Marks made while a marking batch is set are pending in that batch; an empty name makes
  // marks immediate again.
  void set_marking_batch(std::string batch);
  // The batch whose inputs the running action consumes: the outputs it puts in place are
  // journaled as intents of this batch. Empty when the action consumes no pending marks.
  void set_consuming_batch(std::string batch);
  // Commits the batch's marks when its consumer succeeded or put an output in place, else
  // drops them.
  void settle_batch(const std::string& batch, bool consumer_succeeded);

  bool consumes_pending_marks() const { return !consuming_batch_.empty(); }
  // Journals, durably, that `temporary` is about to be renamed over `target` for the consuming
  // batch (nothing to do when there is none). Throws pavix::Error when it cannot be journaled:
  // the output must then not be put in place.
  void record_output_intent(const std::filesystem::path& target,
                            const std::filesystem::path& temporary);
  // The rename of an intent's temporary file succeeded: its batch commits whatever follows.
  void output_placed(const std::filesystem::path& temporary);
  // The rename failed: the intent no longer stands. False when that could not be journaled:
  // the temporary file must then stay, so that the next run finds the output not in place.
  bool output_abandoned(const std::filesystem::path& temporary);

  // Settles the batches and the move intents that runs which died left open (above). Only the
  // holder of the workflow's run lock may call this: another store may be in the middle of its
  // run.
  void recover_interrupted_runs();

  // Throws pavix::Error with the reason when changes of this store could not be journaled.
  void require_saved();
  // How often journaling a change has failed so far, and the last reason.
  std::size_t journal_failures() const { return journal_failures_; }
  const std::string& journal_error() const { return journal_error_; }

  // The whole state object as it stands in memory.
  const Json& state() const { return state_; }

  // Folds the journal into the state file now (merging what other processes recorded).
  void save();

 private:
  void load();
  // Whether a resolved path (stored form) is processed, or pending in a batch of this store.
  bool is_known(const std::string& resolved) const;
  // Applies a change in memory and appends it to the journal; false (the error logged and
  // kept in journal_error_) when it could not be appended.
  bool record(Json change);
  // Appends an operation (already stamped) to an execution, starting its entry when missing.
  void add_operation(const std::string& execution_id, Json operation);
  // Confirms or withdraws an open move from what is on disk (recover_interrupted_runs).
  void settle_open_move(const std::string& execution_id, const OpenMove& move);
  // Writes the lines in unjournaled_ to the journal; keeps whatever could not be written.
  void append_unjournaled_lines();
  // The same with the journal's lock already held.
  void write_unjournaled_lines();
  void open_journal();
  void fold();

  std::string workflow_id_;
  std::filesystem::path state_file_;
  std::filesystem::path journal_file_;
  Json state_;
  // Every processed path, from entry objects and plain-text entries alike.
  std::unordered_set<std::string> processed_paths_;
  // Open batches of the journal: this store's own, and those of runs that died (or, for a
  // reader, of a run still going on, which it leaves alone).
  PendingBatches batches_;
  OpenMoves moves_;
  // Per execution id, the compact text of each of its operations: replaying a journal passes
  // over an operation already there without comparing it with every other. Made for an
  // execution when a change first reaches it.
  std::unordered_map<std::string, std::unordered_set<std::string>> tracked_;
  std::set<std::string> own_batches_;
  std::string marking_batch_;
  std::string consuming_batch_;
  // Own batches one of whose outputs was put in place.
  std::set<std::string> placed_batches_;
  std::string journal_error_;
  std::size_t journal_failures_ = 0;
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
