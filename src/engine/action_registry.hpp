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
  // Registers a handler with its documentation text (description line, free text, example
  // settings object); registering a type again replaces both and keeps its place.
  void register_action(const std::string& type, ActionHandler handler,
                       std::string_view documentation = {});

  // Runs the handler of the action's type. Never throws: a missing type, an unknown type and a
  // throwing handler all become failed results.
  ActionResult execute(const Json& action, ActionContext& context, StateManager& state) const;

  std::vector<std::string> get_available_actions() const;
  bool is_registered(std::string_view type) const;

  // The planner's catalogue: type to {"description", "parameters"}, in registration order, each
  // cut out of the handler's documentation text (planner_entry.hpp).
  Json get_actions_with_schemas() const;

 private:
  struct Registered {
    std::string type;
    ActionHandler handler;
    std::string documentation;
  };
  std::vector<Registered> handlers_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace pavix
