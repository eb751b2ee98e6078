// Handlers of the file actions: move, copy, rename, trash, and the organizing actions.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

ActionResult move_files(const ActionSettings& settings, ActionContext& context,
                        StateManager& state);
ActionResult copy_files(const ActionSettings& settings, ActionContext& context,
                        StateManager& state);
ActionResult rename_files(const ActionSettings& settings, ActionContext& context,
                          StateManager& state);
ActionResult move_to_trash(const ActionSettings& settings, ActionContext& context,
                           StateManager& state);

ActionResult organize_by_date(const ActionSettings& settings, ActionContext& context,
                              StateManager& state);
ActionResult organize_by_type(const ActionSettings& settings, ActionContext& context,
                              StateManager& state);
ActionResult organize_by_size(const ActionSettings& settings, ActionContext& context,
                              StateManager& state);
ActionResult organize_by_name_pattern(const ActionSettings& settings, ActionContext& context,
                                      StateManager& state);
ActionResult organize_downloads(const ActionSettings& settings, ActionContext& context,
                                StateManager& state);

}  // namespace pavix::actions
