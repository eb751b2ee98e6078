/*
 * Builds the results that handlers return and the record of a whole workflow run. An ActionResult
 * normalises its data and takes its timestamp at construction. Expensive entries can be held back
 * as deferred builders and merged into the data only when it is read whole. ExecutionResult
 * collects one record per action plus success and failure counts. mark_completed derives the final
 * status from those counts, and to_dict and get_summary render the run.
 */
#include "engine/action_result.hpp"

#include <fmt/format.h>

#include "engine/action_settings.hpp"
#include "util/random_id.hpp"

namespace pavix {

// Any falsy data (null, false, 0, "", [] or {}) is replaced by an empty object; a non-empty list
// or number is kept as it is.
ActionResult::ActionResult(bool success_, std::string message_, Json data_)
    : success(success_),
      message(std::move(message_)),
      data(is_truthy(data_) ? std::move(data_) : Json::object()),
      timestamp(iso_now()) {}

Json ActionResult::to_dict() const {
  Json out = Json::object();
  out["success"] = success;
  out["message"] = message;
  out["data"] = complete_data();
  out["timestamp"] = timestamp;
  return out;
}

Json ActionResult::complete_data() const {
  return pavix::complete_data(data, deferred);
}

Json complete_data(const Json& data, const std::shared_ptr<const DeferredEntries>& deferred) {
  // With nothing deferred, the data comes back as it is, even if it is not an object.
  if (!deferred || deferred->empty()) return data;
  // Once deferred entries exist, non-object data is dropped: data [1,2] with a deferred "records"
  // entry yields {"records": ...}.
  Json out = data.is_object() ? data : Json::object();
  // Every builder runs on each call, so each to_dict rebuilds the entries, and a deferred key
  // overwrites a key of the same name in data.
  for (const auto& entry : *deferred) out[entry.key] = entry.build();
  return out;
}

const char* status_name(ExecutionStatus status) {
  switch (status) {
    case ExecutionStatus::pending:
      return "pending";
    case ExecutionStatus::running:
      return "running";
    case ExecutionStatus::success:
      return "success";
    case ExecutionStatus::partial:
      return "partial";
    case ExecutionStatus::failure:
      return "failure";
  }
  // Reached only for a value outside the enumerators, e.g. one produced by a cast.
  return "failure";
}

ExecutionResult::ExecutionResult(std::string workflow_id_)
    : workflow_id(std::move(workflow_id_)), started_at(Clock::now()) {}

// The completion time is set before the early return, so a run already marked failed still records
// when it ended.
void ExecutionResult::mark_completed() {
  completed_at = Clock::now();
  if (status == ExecutionStatus::failure) return;
  // Worked cases: 4 succeeded and 0 failed gives success, and so does a run with no actions; 3
  // succeeded and 1 failed gives partial; 0 succeeded and 2 failed gives failure.
  if (actions_failed == 0) {
    status = ExecutionStatus::success;
  } else if (actions_succeeded > 0) {
    status = ExecutionStatus::partial;
  } else {
    status = ExecutionStatus::failure;
  }
}

void ExecutionResult::add_action_result(const std::string& action_type,
                                        const ActionResult& result) {
  // Each call raises actions_executed and exactly one of the other two counters, so executed
  // equals succeeded plus failed while only this method updates them.
  ++actions_executed;
  if (result.success) {
    ++actions_succeeded;
  } else {
    ++actions_failed;
  }
  // The record shares the result's deferred builders rather than building them, so their cost is
  // paid only when to_dict runs.
  action_results.push_back({action_type, result.success, result.message, result.data,
                            result.timestamp, result.deferred});
}

double ExecutionResult::get_duration() const {
  auto end = completed_at.value_or(Clock::now());
  return std::chrono::duration<double>(end - started_at).count();
}

Json ExecutionResult::to_dict() const {
  Json out = Json::object();
  out["workflow_id"] = workflow_id;
  out["status"] = status_name(status);
  out["started_at"] = iso_local(started_at);
  // Null while the run is still in progress.
  out["completed_at"] = completed_at ? Json(iso_local(*completed_at)) : Json();
  out["duration_seconds"] = get_duration();
  out["actions_executed"] = actions_executed;
  out["actions_succeeded"] = actions_succeeded;
  out["actions_failed"] = actions_failed;
  Json results = Json::array();
  for (const auto& r : action_results) {
    Json record = Json::object();
    record["action_type"] = r.action_type;
    record["success"] = r.success;
    record["message"] = r.message;
    // The deferred entries of every record are built here, once per call.
    record["data"] = complete_data(r.data, r.deferred);
    record["timestamp"] = r.timestamp;
    results.push_back(std::move(record));
  }
  out["action_results"] = std::move(results);
  out["error_message"] = error_message ? Json(*error_message) : Json();
  return out;
}

std::string ExecutionResult::get_summary() const {
  // For example "Workflow 'w' execution partial\nDuration: 1.50s\nActions: 3/4 succeeded, 1
  // failed".
  std::string summary = fmt::format(
      "Workflow '{}' execution {}\nDuration: {:.2f}s\nActions: {}/{} succeeded", workflow_id,
      status_name(status), get_duration(), actions_succeeded, actions_executed);
  if (actions_failed > 0) summary += fmt::format(", {} failed", actions_failed);
  return summary;
}

std::string new_execution_id(const std::string& workflow_id) {
  // The workflow id, the local time formatted to the second, and random_hex(8) from the random-id
  // helper, joined by underscores.
  return workflow_id + "_" + local_strftime(Clock::now(), "%Y%m%d_%H%M%S") + "_" + random_hex(8);
}

}  // namespace pavix
