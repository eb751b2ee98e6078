// The handler contract: an action's settings, the run's typed context and the workflow's state
// store in, an ActionResult out.
#pragma once

#include <functional>

#include "engine/action_context.hpp"
#include "engine/action_result.hpp"
#include "engine/action_settings.hpp"

namespace pavix {

class StateManager;

// The plain function form every built-in handler has (core or module).
using HandlerFunction = ActionResult (*)(const ActionSettings& settings, ActionContext& context,
                                         StateManager& state);

using ActionHandler = std::function<ActionResult(const ActionSettings& settings,
                                                 ActionContext& context, StateManager& state)>;

}  // namespace pavix
