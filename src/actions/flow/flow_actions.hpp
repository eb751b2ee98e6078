// Handlers of the actions that shape a run rather than work on files.
#pragma once

#include "engine/action_handler.hpp"

namespace pavix::actions {

ActionResult log_message(const ActionSettings& settings, ActionContext& context,
                         StateManager& state);

}  // namespace pavix::actions
