// How the daemon reads a workflow's triggers: the schedule triggers that make its cron job, and
// a log entry for every trigger that makes none.
#pragma once

#include <string>
#include <vector>

#include "scheduler/cron_expression.hpp"
#include "util/json_fwd.hpp"

namespace pavix {

struct ScheduleTrigger {
  std::string cron;  // as written in the workflow
  CronExpression expression;
};

struct WorkflowSchedules {
  bool has_triggers = false;  // the workflow has a non-empty trigger list (valid or not)
  // The valid schedule triggers in list order. All share the workflow's one job id, so the
  // last one is the schedule in force.
  std::vector<ScheduleTrigger> valid;
};

// A trigger of another type, a schedule without cron text, cron text that is not five fields or
// that the scheduler rejects: each is logged (warning or error, naming the workflow) and
// skipped. A workflow without triggers is logged at debug level. `log_problems` false reads
// quietly, for a workflow read again without having changed.
WorkflowSchedules read_schedule_triggers(const std::string& id, const Json& workflow,
                                         bool log_problems = true);

}  // namespace pavix
