// chain_workflow: another stored workflow run inside the current run, through the same engine,
// which refuses cycles and nesting beyond its depth limit.
#include <fmt/format.h>

#include "actions/flow/flow_actions.hpp"
#include "engine/action_context.hpp"
#include "engine/workflow_engine.hpp"
#include "storage/logger.hpp"
#include "util/json.hpp"

namespace pavix {

ActionResult actions::chain_workflow(const ActionSettings& settings, ActionContext& context,
                                     StateManager&) {
  const std::string workflow_id = settings.get_string("workflow_id");
  // Any condition other than "on_success" or "on_failure" chains every time, because neither skip
  // test matches it.
  const std::string condition = settings.get_string("condition", "on_success");
  const bool pass_data = settings.get_bool("pass_data");
  if (workflow_id.empty()) {
    return ActionResult::failure("workflow_id is required for chain_workflow action");
  }
  if (!context.engine) {
    // The chained workflow runs through context.engine, so nothing can run without it.
    return ActionResult::failure("chain_workflow requires engine context (internal error)");
  }

  // Without a previous action (the chain comes first) both conditions chain.
  if (context.last_result) {
    const bool previous_succeeded = context.last_result->success;
    if (condition == "on_success" && !previous_succeeded) {
      logger().info("Skipping chain to '{}' - previous action failed", workflow_id);
      // A skip is returned as a success marked "skipped", so it is not counted as a failed step.
      return ActionResult::ok(
          fmt::format("Skipped chaining to '{}' (previous action failed)", workflow_id),
          Json{{"skipped", true}, {"reason", "previous_action_failed"}});
    }
    if (condition == "on_failure" && previous_succeeded) {
      logger().info("Skipping chain to '{}' - previous action succeeded", workflow_id);
      return ActionResult::ok(
          fmt::format("Skipped chaining to '{}' (previous action succeeded)", workflow_id),
          Json{{"skipped", true}, {"reason", "previous_action_succeeded"}});
    }
  }

  Json chain_context = Json::object();
  if (pass_data) {
    // Without pass_data, the chained run gets an empty object. With it, but with no previous
    // action, previous_workflow_result is null.
    chain_context["previous_workflow_data"] = context.last_result_data;
    chain_context["previous_workflow_result"] =
        context.last_result ? context.last_result->to_dict() : Json();
  }

  logger().info("Chaining to workflow '{}'", workflow_id);
  // context.execution_chain is handed on so the chained run sees the workflows already running
  // above it.
  ExecutionResult chained = context.engine->execute_workflow(
      workflow_id, /*manual_trigger=*/false, context.execution_chain, chain_context);

  Json data = Json::object();
  data["chained_workflow_id"] = workflow_id;
  data["chained_result"] = chained.to_dict();
  // Any status other than success is a failure, and both outcomes carry chained_result. A missing
  // error message reads "Unknown error".
  if (chained.status == ExecutionStatus::success) {
    return ActionResult::ok(fmt::format("Chained workflow '{}' executed successfully", workflow_id),
                            std::move(data));
  }
  return ActionResult::failure(fmt::format("Chained workflow '{}' failed: {}", workflow_id,
                                           chained.error_message.value_or("Unknown error")),
                               std::move(data));
}

}  // namespace pavix
