#include "engine/action_registry.hpp"

#include "engine/catalogue.hpp"
#include "engine/modules.hpp"
#include "storage/logger.hpp"
#include "util/errors.hpp"

namespace pavix {

void ActionRegistry::register_action(const std::string& type, ActionHandler handler,
                                     std::string_view documentation) {
  if (auto it = index_.find(type); it != index_.end()) {
    handlers_[it->second].handler = std::move(handler);
    handlers_[it->second].documentation = std::string(documentation);
  } else {
    index_.emplace(type, handlers_.size());
    handlers_.push_back({type, std::move(handler), std::string(documentation)});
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
    return handlers_[it->second].handler(ActionSettings(action), context, state);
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
  for (const auto& registered : handlers_) types.push_back(registered.type);
  return types;
}

Json ActionRegistry::get_actions_with_schemas() const {
  Json catalogue = Json::object();
  for (const auto& registered : handlers_) {
    PlannerEntry entry = planner_entry(registered.type, registered.documentation);
    catalogue[registered.type] = {{"description", std::move(entry.description)},
                                  {"parameters", std::move(entry.parameters)}};
  }
  return catalogue;
}

bool ActionRegistry::is_registered(std::string_view type) const {
  return index_.find(std::string(type)) != index_.end();
}

void register_builtin_actions(ActionRegistry& registry) {
  for (const CatalogueEntry& entry : action_catalogue()) {
    if (entry.handler) {
      registry.register_action(std::string(entry.type), entry.handler, entry.documentation);
    } else if (!entry.module.empty()) {
      registry.register_action(std::string(entry.type),
                               module_handler(std::string(entry.module), std::string(entry.type)),
                               entry.documentation);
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
