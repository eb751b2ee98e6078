#include "engine/action_registry.hpp"

#include "engine/catalogue.hpp"
#include "engine/modules.hpp"
#include "storage/logger.hpp"
#include "util/errors.hpp"

namespace pavix {

void ActionRegistry::register_action(const std::string& type, ActionHandler handler) {
  if (auto it = index_.find(type); it != index_.end()) {
    handlers_[it->second].second = std::move(handler);
  } else {
    index_.emplace(type, handlers_.size());
    handlers_.emplace_back(type, std::move(handler));
  }
  logger().info("Registered action: {}", type);
}

ActionResult ActionRegistry::execute(const Json& action, ActionContext& context,
                                     StateManager& state) const {
  std::string type;
  if (action.is_object()) {
    auto it = action.find("type");
    if (it != action.end() && it->is_string()) type = it->get<std::string>();
  }
  if (type.empty()) return ActionResult::failure("Action type not specified");
  auto it = index_.find(type);
  if (it == index_.end()) return ActionResult::failure("Unknown action type: " + type);
  try {
    return handlers_[it->second].second(ActionSettings(action), context, state);
  } catch (const std::exception& e) {
    logger().error_with_trace(fmt::format("Error executing action {}: {}", type, e.what()), e);
    return ActionResult::failure(std::string("Action execution failed: ") + e.what());
  } catch (...) {
    logger().error("Error executing action {}: unknown error", type);
    return ActionResult::failure("Action execution failed: unknown error");
  }
}

std::vector<std::string> ActionRegistry::get_available_actions() const {
  std::vector<std::string> types;
  types.reserve(handlers_.size());
  for (const auto& [type, handler] : handlers_) types.push_back(type);
  return types;
}

bool ActionRegistry::is_registered(std::string_view type) const {
  return index_.find(std::string(type)) != index_.end();
}

void register_builtin_actions(ActionRegistry& registry) {
  for (const CatalogueEntry& entry : action_catalogue()) {
    if (entry.handler) {
      registry.register_action(std::string(entry.type), entry.handler);
    } else if (!entry.module.empty()) {
      registry.register_action(std::string(entry.type),
                               module_handler(std::string(entry.module), std::string(entry.type)));
    }
  }
}

ActionRegistry& get_action_registry() {
  static ActionRegistry registry = [] {
    ActionRegistry r;
    register_builtin_actions(r);
    return r;
  }();
  return registry;
}

}  // namespace pavix
