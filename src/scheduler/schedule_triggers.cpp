/*
 * Turns a workflow's trigger list into the cron schedules it asks for, parsing each schedule
 * trigger's cron text into a CronExpression. Every trigger that yields no schedule is logged
 * (unless `log_problems` is false) and skipped.
 */
#include "scheduler/schedule_triggers.hpp"

#include "storage/logger.hpp"
#include "util/display_form.hpp"
#include "util/json.hpp"

namespace pavix {
namespace {

// A trigger that is not an object, or has no "type", reads as "None" and is logged as an unknown
// type.
std::string trigger_type_text(const Json& trigger) {
  if (trigger.is_object()) {
    auto type = trigger.find("type");
    if (type != trigger.end()) return display_form(*type);
  }
  return "None";
}

}  // namespace

WorkflowSchedules read_schedule_triggers(const std::string& id, const Json& workflow,
                                         bool log_problems) {
  WorkflowSchedules schedules;
  // Anything other than a non-empty array, including a missing "triggers" key or a non-object
  // workflow, leaves has_triggers false.
  const Json triggers = workflow.is_object() ? workflow.value("triggers", Json()) : Json();
  if (!triggers.is_array() || triggers.empty()) {
    if (log_problems) logger().debug("Workflow '{}' has no triggers, skipping", id);
    return schedules;
  }
  schedules.has_triggers = true;
  for (const Json& trigger : triggers) {
    const std::string type = trigger_type_text(trigger);
    if (type != "schedule") {
      if (log_problems) logger().warning("Unknown trigger type '{}' for workflow '{}'", type, id);
      continue;
    }
    const Json cron = trigger.value("cron", Json());
    // Only null and the empty string count as missing. Any other non-string value reaches the
    // check below and is logged as invalid, in its display form.
    if (cron.is_null() || (cron.is_string() && cron.get_ref<const std::string&>().empty())) {
      if (log_problems) logger().warning("Schedule trigger for '{}' missing cron expression", id);
      continue;
    }
    const std::string text = display_form(cron);
    const std::vector<std::string> fields = cron_fields(text);
    // The text must split into exactly five fields; text with any other field count is rejected
    // before CronExpression sees it.
    if (!cron.is_string() || fields.size() != 5) {
      if (log_problems) logger().error("Invalid cron expression for '{}': {}", id, text);
      continue;
    }
    try {
      // A rejection from CronExpression::from_fields is caught below, so one bad trigger never
      // drops the valid ones read before or after it.
      schedules.valid.push_back({text, CronExpression::from_fields({fields[0], fields[1], fields[2],
                                                                    fields[3], fields[4]})});
    } catch (const std::exception& e) {
      if (log_problems) logger().error("Error scheduling workflow '{}': {}", id, e.what());
    }
  }
  return schedules;
}

}  // namespace pavix
