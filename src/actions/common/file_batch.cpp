/*
 * Collects the done and failed files of one action, logging each failure, and keeps the first
 * reason the loop must stop. result() then turns the counts, both lists and the stop note into an
 * ActionResult.
 */
#include "actions/common/file_batch.hpp"

#include <fmt/format.h>

#include "actions/common/file_rules.hpp"
#include "engine/stop_flag.hpp"
#include "storage/logger.hpp"
#include "util/json.hpp"

namespace pavix {

// Starts as an empty JSON array, so "files" is [] even when nothing was done.
FileBatch::FileBatch() : done_(Json::array()) {}

void FileBatch::done(const std::filesystem::path& file) {
  done_.push_back(file.string());
}

void FileBatch::done(Json record) {
  done_.push_back(std::move(record));
}

void FileBatch::failed(const std::filesystem::path& file, std::string_view verb,
                       std::string_view error) {
  logger().error("Failed to {} {}: {}", verb, file.string(), error);
  failed_.push_back(file.string());
}

void FileBatch::failed(const std::filesystem::path& file, std::string_view verb,
                       const std::exception& error) {
  failed(file, verb, error.what());
  // Only the first stop reason is kept, so a later undo failure does not replace an earlier
  // interruption.
  if (dynamic_cast<const UndoRecordError*>(&error) && stop_reason_.empty()) {
    stop_reason_ = "moves cannot be recorded for undo";
  }
}

bool FileBatch::should_stop() {
  // The run's stop request is polled only here, so it is seen only when the loop asks.
  if (stop_reason_.empty() && stop_requested()) {
    stop_reason_ = "the run was interrupted";
    interrupted_ = true;
  }
  if (stop_reason_.empty()) return false;
  if (!stop_logged_) {
    // The count covers every file handled so far, both done and failed.
    logger().warning("Stopped after {} files: {}", done_.size() + failed_.size(), stop_reason_);
    stop_logged_ = true;
  }
  return true;
}

std::string FileBatch::stop_note() const {
  return stopped() ? ", stopped: " + stop_reason_ : std::string();
}

std::string FileBatch::message(std::string_view verb) const {
  std::string message = fmt::format("{} {} files", verb, done_.size());
  if (!failed_.empty()) message += fmt::format(", {} failed", failed_.size());
  return message + stop_note();
}

ActionResult FileBatch::result(std::string_view verb, std::string_view count_key) const {
  Json data = Json::object();
  data[std::string(count_key)] = done_.size();
  data["failed"] = failed_.size();
  data["files"] = done_;
  data["failed_files"] = failed_;
  if (interrupted_) data["interrupted"] = true;
  // Success needs no failure and no stop. Example: 3 done and 1 failed with verb "Moved" gives
  // "Moved 3 files, 1 failed" and a failed result.
  return ActionResult(failed_.empty() && !stopped(), message(verb), data);
}

}  // namespace pavix
