// The record shared by the actions of one run: the running engine, the chain of workflow ids,
// and the previous action's result.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/action_result.hpp"
#include "util/json.hpp"

namespace pavix {

class WorkflowEngine;

struct ActionContext {
  WorkflowEngine* engine = nullptr;
  // Workflow ids from the outermost run to the current workflow, inclusive.
  std::vector<std::string> execution_chain;
  // The previous action's result; absent before the first action.
  std::optional<ActionResult> last_result;
  // The previous action's data; null before the first action.
  Json last_result_data;
  // Extra entries handed in by a chained run (previous_workflow_data, previous_workflow_result).
  Json chain_context = Json::object();
};

}  // namespace pavix
