// The process-wide table from action type to handler, in registration order.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/action_handler.hpp"
#include "util/json.hpp"

namespace pavix {

class ActionRegistry {
 public:
  // Registers a handler; registering a type again replaces its handler and keeps its place.
  void register_action(const std::string& type, ActionHandler handler);

  // Runs the handler of the action's type. Never throws: a missing type, an unknown type and a
  // throwing handler all become failed results.
  ActionResult execute(const Json& action, ActionContext& context, StateManager& state) const;

  std::vector<std::string> get_available_actions() const;
  bool is_registered(std::string_view type) const;

 private:
  std::vector<std::pair<std::string, ActionHandler>> handlers_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The single registry, filled with every built-in action the first time it is needed.
ActionRegistry& get_action_registry();

// Registers every type of the catalogue that this build serves, in catalogue order.
void register_builtin_actions(ActionRegistry& registry);

}  // namespace pavix
