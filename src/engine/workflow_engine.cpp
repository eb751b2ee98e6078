/*
 * Runs stored workflows action by action through the registry and records each run in the
 * workflow's state. execute_workflow refuses cycles and over-deep chains, loads the workflow,
 * takes the run lock and then a StateManager, and runs the actions in order. Each action gets the
 * previous one's data when it asks for it, and its marks wait in a batch for the action that
 * consumes them. State is saved after every action, and a record of the run is added at the end.
 * run_nested_actions runs sub-lists inside a run on a copied context, and validate_workflow and
 * get_workflow_info read the stored workflow without running it.
 */
#include "engine/workflow_engine.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "engine/action_context.hpp"
#include "engine/action_registry.hpp"
#include "engine/action_settings.hpp"
#include "engine/stop_flag.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "storage/workflow_store.hpp"
#include "util/control_chars.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/file_lock.hpp"
#include "util/secrets.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace {

// A result for a run stopped before any loading or locking: failed and completed at once. Unlike
// refused_run, it leaves the refused flag unset and logs nothing itself.
ExecutionResult refused(const std::string& workflow_id, std::string error) {
  ExecutionResult result(workflow_id);
  result.status = ExecutionStatus::failure;
  result.error_message = std::move(error);
  result.mark_completed();
  return result;
}

// A run that does not start: nothing was done or recorded.
ExecutionResult refused_run(ExecutionResult& result, std::string error) {
  // Finishes the caller's already-running result, so its start time stays. It also sets refused,
  // which refused() never does.
  logger().warning(error);
  result.error_message = std::move(error);
  result.status = ExecutionStatus::failure;
  result.refused = true;
  result.mark_completed();
  return result;
}

// Anything but an object never uses previous data; is_truthy decides what the setting's value
// counts as.
bool uses_previous_data(const Json& action) {
  return action.is_object() && is_truthy(action.value("use_previous_data", Json(false)));
}

}  // namespace

// try_acquire throwing means the lock file itself cannot be made, reported as unsavable state. An
// empty optional means another holder has it; the holder's pid is named when FileLock::holder can
// read it, else a generic message.
std::variant<FileLock, std::string> take_run_lock(const std::string& workflow_id) {
  const std::filesystem::path lock_file = StateManager::run_lock_file(workflow_id);
  std::optional<FileLock> lock;
  try {
    lock = FileLock::try_acquire(lock_file);
  } catch (const Error& e) {
    return fmt::format("Cannot run workflow '{}': its state cannot be saved ({})", workflow_id,
                       e.what());
  }
  if (lock) return std::move(*lock);
  if (std::optional<pid_t> pid = FileLock::holder(lock_file)) {
    return fmt::format("Workflow '{}' is already running (pid {})", workflow_id, *pid);
  }
  return fmt::format("Workflow '{}' is already running in another process", workflow_id);
}

namespace {

// index is 1-based, as in "[2/5]". The "type" key and keys starting with '_' are skipped. Every
// other value passes through mask_secret_setting before display, and keys and values have control
// characters escaped.
void print_preview_action(std::size_t index, std::size_t count, const std::string& type,
                          const Json& action) {
  print_line(fmt::format("  [{}/{}] Would execute: {}", index, count, escape_control_chars(type)));
  if (!action.is_object()) return;
  for (const auto& [key, value] : action.items()) {
    if (key == "type" || (!key.empty() && key[0] == '_')) continue;
    print_line(fmt::format("      {}: {}", escape_control_chars(key),
                           escape_control_chars(display_form(mask_secret_setting(key, value)))));
  }
}

// How much of a failed action's message the run's record keeps: enough for the cause, not a
// whole reply body.
constexpr std::size_t kRecordedErrorLength = 500;

// One failed action as the run's record keeps it, for `ai-repair` to send: its position, type
// and message, with the workflow's secrets masked.
Json failed_action_entry(std::size_t position, const std::string& type, const std::string& message,
                         const Json& workflow) {
  // Secrets are masked before truncating, so a cut can never leave half a secret unmasked. The
  // length counts UTF-8 characters: an 800-character message keeps its first 500 plus " […]".
  std::string error = mask_secret_values(message, workflow);
  if (utf8_length(error) > kRecordedErrorLength) {
    error = utf8_prefix(error, kRecordedErrorLength) + " […]";
  }
  Json entry = Json::object();
  entry["action"] = position;
  entry["type"] = type;
  entry["error"] = std::move(error);
  return entry;
}

// Hands an action that asks for it the previous action's data. The action object changes for
// the rest of the run only; it is never saved.
void apply_previous_data(Json& action, const Json& last_result_data) {
  // Both the flag and truthy previous data are needed. Any "data" key the action already had is
  // overwritten.
  if (uses_previous_data(action) && is_truthy(last_result_data)) {
    action["data"] = previous_data_for_action(last_result_data);
  }
}

}  // namespace

// For example, {"data":[1],"files":["a"]} gives [1], {"files":["a"]} gives ["a"], and a plain
// string "x" comes back as "x".
Json previous_data_for_action(const Json& last_result_data) {
  if (last_result_data.is_object()) {
    if (auto it = last_result_data.find("data"); it != last_result_data.end()) return *it;
    if (auto it = last_result_data.find("files"); it != last_result_data.end()) return *it;
  }
  return last_result_data;
}

// With a chain of [a, b], running a logs "a -> b -> a" and refuses before anything is loaded.
ExecutionResult WorkflowEngine::execute_workflow(const std::string& workflow_id,
                                                 bool manual_trigger,
                                                 const std::vector<std::string>& execution_chain,
                                                 const Json& chain_context, bool preview) {
  for (const auto& id : execution_chain) {
    if (id == workflow_id) {
      std::vector<std::string> cycle = execution_chain;
      cycle.push_back(workflow_id);
      logger().error("Circular dependency detected: {}", join(cycle, " -> "));
      return refused(workflow_id, "Circular dependency detected in workflow chain");
    }
  }
  // A chain already holding kMaxChainDepth ids (10) is refused, so a chain including this workflow
  // has at most 10 entries.
  if (execution_chain.size() >= kMaxChainDepth) {
    logger().error("Max chain depth ({}) exceeded: {} -> {}", kMaxChainDepth,
                   join(execution_chain, " -> "), workflow_id);
    return refused(workflow_id, fmt::format("Max chain depth ({}) exceeded", kMaxChainDepth));
  }

  // The chain handed to actions includes this workflow, so a workflow it triggers sees it in the
  // cycle check.
  std::vector<std::string> chain = execution_chain;
  chain.push_back(workflow_id);
  logger().info("Starting execution of workflow '{}' (chain depth: {})", workflow_id, chain.size());
  ExecutionResult result(workflow_id);
  result.mark_running();
  const char* verb = preview ? "Previewing" : "Executing";

  try {
    // A missing workflow fails without the refused flag, without a lock and without a record.
    std::optional<Json> workflow = load_workflow(workflow_id);
    if (!workflow) {
      std::string error = fmt::format("Workflow '{}' not found", workflow_id);
      logger().error(error);
      result.error_message = error;
      result.status = ExecutionStatus::failure;
      result.mark_completed();
      return result;
    }

    // One run of a workflow at a time; a preview changes nothing and takes no lock. Declared
    // before the state store, so that the store's last save happens under it.
    std::optional<FileLock> run_lock;
    if (!preview) {
      auto taken = take_run_lock(workflow_id);
      if (auto* refusal = std::get_if<std::string>(&taken)) {
        return refused_run(result, std::move(*refusal));
      }
      run_lock = std::move(std::get<FileLock>(taken));
    }

    StateManager state(workflow_id);
    state.current_execution_id = new_execution_id(workflow_id);
    if (!preview) {
      // A run needs a state it can save: the marks it makes decide what the next run reads.
      try {
        // Any Error here refuses the run before an action runs; returning releases the run lock
        // taken above.
        state.recover_interrupted_runs();
        state.start_operation_tracking(state.current_execution_id);
        state.require_saved();
      } catch (const Error& e) {
        return refused_run(result,
                           fmt::format("Cannot run workflow '{}': {}", workflow_id, e.what()));
      }
    }
    logger().debug("Started execution tracking: {} (preview={})", state.current_execution_id,
                   preview ? "True" : "False");

    // A workflow that is not an object counts as having no actions. A non-list 'actions' throws
    // into the outer catch and becomes a failed result.
    Json actions =
        workflow->is_object() ? workflow->value("actions", Json::array()) : Json::array();
    if (!actions.is_array()) {
      throw Error("the workflow's 'actions' must be a list");
    }
    // An empty list completes without saving an execution record.
    if (actions.empty()) {
      logger().warning("Workflow '{}' has no actions", workflow_id);
      result.mark_completed();
      return result;
    }

    const std::size_t count = actions.size();
    if (preview) {
      print_line("\n🔍 PREVIEW MODE - No actions will be executed\n");
      print_line("Workflow: " + workflow_id);
      print_line(fmt::format("Actions to execute: {}\n", count));
    }
    logger().info("{} {} actions for workflow '{}'", verb, count, workflow_id);

    Json failed_actions = Json::array();
    ActionContext context;
    context.engine = this;
    context.execution_chain = chain;
    if (chain_context.is_object()) context.chain_context = chain_context;

    // Marks made by an action whose data the next action consumes wait, in a batch, for that
    // action: they are committed when it succeeds (or has put its output in place) and dropped
    // otherwise, so that the inputs are read again (StateManager).
    std::string open_batch;
    // actions is a local copy, so apply_previous_data changes only this run's copy of each action.
    for (std::size_t i = 0; i < count; ++i) {
      Json& action = actions[i];
      std::string type = ActionSettings(action).type();
      if (preview) print_preview_action(i + 1, count, type, action);
      logger().info("{} action {}/{}: {}", verb, i + 1, count, type);

      apply_previous_data(action, context.last_result_data);

      // Previews keep this placeholder; only a real run replaces it with what the registry
      // returns.
      ActionResult action_result = ActionResult::ok("[PREVIEW] Would execute " + type);
      if (!preview) {
        // Take actions 0..2 where action 2 uses previous data. At i=1 nothing is consumed and
        // open_batch becomes "<id>#2", so action 1's marks go into that batch. At i=2 that batch
        // becomes consumed_batch, open_batch is cleared, and action 2's success settles it.
        const std::string consumed_batch = std::exchange(open_batch, "");
        if (i + 1 < count && uses_previous_data(actions[i + 1])) {
          open_batch = fmt::format("{}#{}", state.current_execution_id, i + 1);
        }
        state.set_marking_batch(open_batch);
        state.set_consuming_batch(consumed_batch);
        // Snapshot of the journal failure count, so that only failures during this action are
        // noticed.
        const std::size_t journal_failures = state.journal_failures();
        action_result = registry_.execute(action, context, state);
        // Cleared at once, so marks made outside an action never fall into a batch.
        state.set_marking_batch("");
        state.set_consuming_batch("");
        // Only for marks outside a batch: batched marks are settled with their consumer instead.
        // The failure keeps the action's data.
        if (action_result.success && open_batch.empty() &&
            state.journal_failures() > journal_failures) {
          // What it recorded is lost with this process: the next run would do it again.
          action_result =
              ActionResult::failure(fmt::format("{} (but its progress could not be saved: {})",
                                                action_result.message, state.journal_error()),
                                    action_result.data);
        }
        // Commits the consumed batch when this action succeeded and drops it otherwise.
        if (!consumed_batch.empty()) state.settle_batch(consumed_batch, action_result.success);
        // Saved after every action, so a process that dies mid-run keeps what earlier actions
        // recorded.
        state.save();
      }

      if (action_result.success) {
        logger().info("Action {} succeeded: {}", type, action_result.message);
      } else {
        logger().error("Action {} failed: {}", type, action_result.message);
        failed_actions.push_back(
            failed_action_entry(i + 1, type, action_result.message, *workflow));
      }
      result.add_action_result(type, action_result);
      // Deferred entries (a large table's records) are built only when an action follows.
      context.last_result_data = i + 1 < count ? action_result.complete_data() : action_result.data;
      // Read before the move below empties action_result.
      bool failed = !action_result.success;
      context.last_result = std::move(action_result);

      // stop_on_error is checked only on failure, and breaking here skips the stop check, so such
      // a run is not marked interrupted.
      if (failed && action.is_object() && is_truthy(action.value("stop_on_error", Json(false)))) {
        logger().warning("Stopping workflow execution due to action failure");
        break;
      }
      // A stop request (Ctrl-C, SIGTERM, the daemon's shutdown or time limit) ends the run
      // between actions; file actions end theirs after the file in hand. Either way the run is
      // recorded as interrupted.
      if (!preview && stop_requested()) {
        logger().warning("Stopping workflow execution: the run was asked to stop");
        result.status = ExecutionStatus::failure;
        result.interrupted = true;
        // For example, a stop seen after the second of five actions gives "Interrupted after
        // action 2 of 5".
        result.error_message = fmt::format("Interrupted after action {} of {}", i + 1, count);
        break;
      }
    }
    // The consumer of the last marks never ran.
    if (!open_batch.empty()) state.settle_batch(open_batch, false);

    result.mark_completed();
    if (preview) {
      print_line(fmt::format("\n✓ Preview completed - {} actions would be executed", count));
      print_line(fmt::format("  To run for real, use: pavix run {}\n", workflow_id));
    }

    // The counts come from add_action_result; failed_actions and interrupted are added only when
    // present.
    Json details = Json::object();
    details["actions_executed"] = result.actions_executed;
    details["actions_succeeded"] = result.actions_succeeded;
    details["actions_failed"] = result.actions_failed;
    details["manual_trigger"] = manual_trigger;
    if (!failed_actions.empty()) details["failed_actions"] = std::move(failed_actions);
    if (result.interrupted) details["interrupted"] = true;
    state.add_execution_record(status_name(result.status), result.get_summary(), details);
    state.save();
    logger().info("Workflow execution completed: {}", result.get_summary());
    return result;
  } catch (const std::exception& e) {
    logger().error_with_trace(
        fmt::format("Error executing workflow '{}': {}", workflow_id, e.what()), e);
    result.error_message = e.what();
    result.status = ExecutionStatus::failure;
    result.mark_completed();
    return result;
  }
}

// The caller's context is const, so its fields are copied into a fresh context that this loop
// advances. Each action is also copied, so apply_previous_data leaves the list untouched. Here no
// batches are set and nothing is saved; the state is used as the caller left it.
std::vector<WorkflowEngine::NestedResult> WorkflowEngine::run_nested_actions(
    const Json& actions, const ActionContext& context, StateManager& state) {
  std::vector<NestedResult> results;
  if (!actions.is_array()) return results;
  ActionContext nested;
  nested.engine = this;
  nested.execution_chain = context.execution_chain;
  nested.chain_context = context.chain_context;
  nested.last_result = context.last_result;
  nested.last_result_data = context.last_result_data;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    Json action = actions[i];
    std::string type = ActionSettings(action).type();
    logger().info("Executing nested action {}/{}: {}", i + 1, actions.size(), type);
    apply_previous_data(action, nested.last_result_data);
    ActionResult action_result = registry_.execute(action, nested, state);
    if (action_result.success) {
      logger().info("Action {} succeeded: {}", type, action_result.message);
    } else {
      logger().error("Action {} failed: {}", type, action_result.message);
    }
    // As in execute_workflow, complete_data is built only when another nested action follows.
    nested.last_result_data =
        i + 1 < actions.size() ? action_result.complete_data() : action_result.data;
    nested.last_result = action_result;
    results.push_back({std::move(type), std::move(action_result)});
    // A stop is checked only between actions; after the last one there is nothing left to skip.
    if (i + 1 < actions.size() && stop_requested()) {
      logger().warning("Stopping nested actions: the run was asked to stop");
      break;
    }
  }
  return results;
}

// The checks run in order and only the first problem is reported. Action numbers are 1-based.
std::pair<bool, std::string> WorkflowEngine::validate_workflow(const std::string& workflow_id) {
  std::optional<Json> workflow = load_workflow(workflow_id);
  if (!workflow) return {false, fmt::format("Workflow '{}' not found", workflow_id)};
  if (!workflow->is_object() || !workflow->contains("id"))
    return {false, "Workflow missing 'id' field"};
  if (!workflow->contains("instruction")) return {false, "Workflow missing 'instruction' field"};
  const Json actions = workflow->value("actions", Json::array());
  if (!actions.is_array() || actions.empty()) return {false, "Workflow has no actions defined"};
  for (std::size_t n = 0; n < actions.size(); ++n) {
    const Json& action = actions[n];
    if (!action.is_object() || !action.contains("type")) {
      return {false, fmt::format("Action {} missing 'type' field", n + 1)};
    }
    // A non-string type is reported through its JSON text, so a type of 5 appears as "5".
    std::string type =
        action["type"].is_string() ? action["type"].get<std::string>() : action["type"].dump();
    if (!registry_.is_registered(type)) {
      return {false, fmt::format("Action {} has unknown type: {}", n + 1, type)};
    }
  }
  return {true, "Workflow is valid"};
}

// Missing fields become null, and a non-list 'actions' counts 0. validate_workflow loads the
// workflow again on its own.
std::optional<Json> WorkflowEngine::get_workflow_info(const std::string& workflow_id) {
  std::optional<Json> workflow = load_workflow(workflow_id);
  if (!workflow) return std::nullopt;
  Json info = Json::object();
  info["id"] = workflow->value("id", Json());
  info["instruction"] = workflow->value("instruction", Json());
  info["triggers"] = workflow->value("triggers", Json::array());
  Json actions = workflow->value("actions", Json::array());
  info["actions_count"] = actions.is_array() ? actions.size() : 0;
  StateManager state(workflow_id);
  info["state"] = state.get_state_summary();
  info["valid"] = validate_workflow(workflow_id).first;
  return info;
}

}  // namespace pavix
