// The outcome of a file-by-file action: the files it handled and those that failed (each
// failure logged, the others going on), and the result every such action returns:
// "<Verb> N files[, M failed]" with the counts and both lists in its data.
//
// A loop asks should_stop() before each file: it ends early when the run is asked to stop
// (Ctrl-C, SIGTERM, the daemon's shutdown or time limit), so that the file in hand is always
// finished, or when a move could not be recorded for undo (every later one would fail alike).
// The result then fails and says so: "..., stopped: <why>".
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/action_result.hpp"
#include "util/json.hpp"

namespace pavix {

class FileBatch {
 public:
  FileBatch();

  void done(const std::filesystem::path& file);
  // A file done, listed as a record rather than its path ({"old": ..., "new": ...}).
  void done(Json record);
  // Logs "Failed to <verb> <file>: <error>" and lists the file as failed.
  void failed(const std::filesystem::path& file, std::string_view verb, std::string_view error);
  // The same for a caught exception; an UndoRecordError also ends the loop (should_stop).
  void failed(const std::filesystem::path& file, std::string_view verb,
              const std::exception& error);

  // True when the loop must end before the next file (above); logged once.
  bool should_stop();
  bool stopped() const { return !stop_reason_.empty(); }
  // Whether the run's stop ended the loop.
  bool interrupted() const { return interrupted_; }
  // ", stopped: <why>" once the loop ended early, else empty.
  std::string stop_note() const;

  std::size_t done_count() const { return done_.size(); }
  std::size_t failed_count() const { return failed_.size(); }
  const Json& done_files() const { return done_; }
  const std::vector<std::string>& failed_files() const { return failed_; }

  // "<verb> N files", with ", M failed" when any did, and the stop note.
  std::string message(std::string_view verb) const;

  // Success when nothing failed and the loop was not stopped; data {<count_key>: N, "failed": M,
  // "files": [done...], "failed_files": [failed...]}, and "interrupted": true when the run's
  // stop ended it.
  ActionResult result(std::string_view verb, std::string_view count_key) const;

 private:
  Json done_;
  std::vector<std::string> failed_;
  std::string stop_reason_;
  bool interrupted_ = false;
  bool stop_logged_ = false;
};

}  // namespace pavix
