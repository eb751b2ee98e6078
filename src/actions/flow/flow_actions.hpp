// Handlers of the actions that shape a run rather than work on files.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

// Every handler takes the action's settings, the run's context and the state manager, and returns
// an ActionResult. The context carries the previous result, its data, the engine and the execution
// chain.
ActionResult log_message(const ActionSettings& settings, ActionContext& context,
                         StateManager& state);

ActionResult watch_folder(const ActionSettings& settings, ActionContext& context,
                          StateManager& state);
ActionResult watch_folder_trigger(const ActionSettings& settings, ActionContext& context,
                                  StateManager& state);
// Needs context.engine only when the chosen list is non-empty. The nested actions get the same
// context and state.
ActionResult conditional_action(const ActionSettings& settings, ActionContext& context,
                                StateManager& state);
// Fails without context.engine and hands context.execution_chain on to the chained run.
ActionResult chain_workflow(const ActionSettings& settings, ActionContext& context,
                            StateManager& state);
ActionResult parallel_process(const ActionSettings& settings, ActionContext& context,
                              StateManager& state);
// Does not use the context or the state.
ActionResult batch_process(const ActionSettings& settings, ActionContext& context,
                           StateManager& state);
// Keeps progress in a checkpoint file from one call to the next; the context and state are not
// used.
ActionResult resume_on_failure(const ActionSettings& settings, ActionContext& context,
                               StateManager& state);
ActionResult process_by_priority(const ActionSettings& settings, ActionContext& context,
                                 StateManager& state);
ActionResult throttle_cpu(const ActionSettings& settings, ActionContext& context,
                          StateManager& state);
ActionResult process_large_files(const ActionSettings& settings, ActionContext& context,
                                 StateManager& state);

}  // namespace pavix::actions
