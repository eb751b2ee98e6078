// Handlers of the file transfer actions: move, copy, rename, trash.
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

}  // namespace pavix::actions
