// The engine: runs one stored workflow, action by action, through the registry.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/action_result.hpp"
#include "util/file_lock.hpp"
#include "util/json.hpp"

namespace pavix {

class ActionRegistry;
struct ActionContext;
class StateManager;

inline constexpr std::size_t kMaxChainDepth = 10;

class WorkflowEngine {
 public:
  // An engine over a registry filled by the caller (the built-in one: builtin_registry()).
  explicit WorkflowEngine(ActionRegistry& registry) : registry_(registry) {}

  // Loads the workflow, runs its actions in order, records the run in the workflow's state and
  // returns the result. Never throws; failures are reported through the status and
  // error_message. `execution_chain` holds the ids of the workflows running around this one;
  // `chain_context` (an object) adds its entries to the action context.
  ExecutionResult execute_workflow(const std::string& workflow_id, bool manual_trigger = false,
                                   const std::vector<std::string>& execution_chain = {},
                                   const Json& chain_context = Json(), bool preview = false);

  // (valid, message): the first problem found, or "Workflow is valid".
  std::pair<bool, std::string> validate_workflow(const std::string& workflow_id);

  // id, instruction, triggers, actions_count, state summary and validity; nothing when the
  // workflow is not stored.
  std::optional<Json> get_workflow_info(const std::string& workflow_id);

  // One action of a nested list and what it returned.
  struct NestedResult {
    std::string type;
    ActionResult result;
  };

  // Runs a list of action settings objects as part of the current run: through the registry,
  // with the run's engine, chain and state store. An action with use_previous_data receives the
  // data of the one before it (the first, the data the context's previous action left). A
  // failure does not end the list; a stop request ends it after the current action. The
  // context itself is left as it was.
  std::vector<NestedResult> run_nested_actions(const Json& actions, const ActionContext& context,
                                               StateManager& state);

  ActionRegistry& registry() { return registry_; }

 private:
  ActionRegistry& registry_;
};

// The workflow's run lock, which a run (not a preview) holds from start to end so that two runs
// of one workflow never overlap; or, when it is held elsewhere or cannot be taken, the reason
// the run must not start ("Workflow '<id>' is already running (pid <n>)").
std::variant<FileLock, std::string> take_run_lock(const std::string& workflow_id);

// The data an action with use_previous_data receives: the previous data's `data`, else its
// `files`, else the whole value.
Json previous_data_for_action(const Json& last_result_data);

}  // namespace pavix
