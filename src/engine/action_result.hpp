// What every handler returns, and the record of one run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/time_text.hpp"

namespace pavix {

// Entries of a result's data that cost much to build, such as the records of a table of a
// million rows: the result keeps a builder for each, shared by its copies, and the value is built
// only when something reads the data whole (`complete_data`), typically the next action.
struct DeferredEntry {
  std::string key;
  std::function<Json()> build;
};
using DeferredEntries = std::vector<DeferredEntry>;

struct ActionResult {
  // `data` that is null, false or empty becomes an empty object.
  ActionResult(bool success, std::string message, Json data = Json::object());

  static ActionResult ok(std::string message, Json data = Json::object()) {
    return ActionResult(true, std::move(message), std::move(data));
  }
  static ActionResult failure(std::string message, Json data = Json::object()) {
    return ActionResult(false, std::move(message), std::move(data));
  }

  // success, message, data, timestamp.
  Json to_dict() const;

  // `data` with the deferred entries built and appended after its own keys.
  Json complete_data() const;

  bool success;
  std::string message;
  Json data;
  std::string timestamp;
  // Entries that belong after `data`'s own; none for most actions.
  std::shared_ptr<const DeferredEntries> deferred;
};

Json complete_data(const Json& data, const std::shared_ptr<const DeferredEntries>& deferred);

enum class ExecutionStatus { pending, running, success, partial, failure };
const char* status_name(ExecutionStatus status);

struct ActionResultRecord {
  std::string action_type;
  bool success;
  std::string message;
  Json data;
  std::string timestamp;
  std::shared_ptr<const DeferredEntries> deferred;
};

class ExecutionResult {
 public:
  explicit ExecutionResult(std::string workflow_id);

  void mark_running() { status = ExecutionStatus::running; }
  // Completion time now; status success (no failure), partial (some of each) or failure,
  // except that a failure already set stays.
  void mark_completed();
  void add_action_result(const std::string& action_type, const ActionResult& result);
  // Seconds from start to completion, or to now while running.
  double get_duration() const;
  Json to_dict() const;
  // "Workflow '<id>' execution <status>\nDuration: <s>s\nActions: <ok>/<n> succeeded[, <f> failed]"
  std::string get_summary() const;

  std::string workflow_id;
  Clock::time_point started_at;
  std::optional<Clock::time_point> completed_at;
  ExecutionStatus status = ExecutionStatus::pending;
  int actions_executed = 0;
  int actions_succeeded = 0;
  int actions_failed = 0;
  std::vector<ActionResultRecord> action_results;
  std::optional<std::string> error_message;
  // The run did not start: the workflow was already running, or its state could not be saved.
  // No action ran and nothing was recorded; error_message says why.
  bool refused = false;
  // The run was asked to stop (Ctrl-C, SIGTERM, the daemon's shutdown or time limit) and ended
  // early, after the file or action in hand; status failure, error_message says where.
  bool interrupted = false;
};

// "<workflow id>_<YYYYMMDD>_<HHMMSS>_<8 hex>".
std::string new_execution_id(const std::string& workflow_id);

}  // namespace pavix
