/*
 * Keeps the action handlers in a vector in registration order, with a map from each type to its
 * position in that vector. register_action adds a new type at the end, or replaces the handler and
 * documentation of a known type where it stands. execute reads the type through ActionSettings,
 * looks it up and calls the handler. Every failure along the way is turned into a failed
 * ActionResult. The listing methods walk the vector, so they report types in the order of their
 * first registration.
 */
#include "engine/action_registry.hpp"

#include "engine/planner_entry.hpp"
#include "storage/logger.hpp"
#include "util/errors.hpp"

namespace pavix {

void ActionRegistry::register_action(const std::string& type, ActionHandler handler,
                                     std::string_view documentation) {
  if (auto it = index_.find(type); it != index_.end()) {
    // Replacing in place leaves the index entry valid and keeps the type's position. The
    // documentation is replaced too, so registering a type again without documentation clears its
    // old text.
    handlers_[it->second].handler = std::move(handler);
    handlers_[it->second].documentation = std::string(documentation);
  } else {
    // The new position is the vector's size before the push, e.g. 3 when three handlers exist, so
    // the map entry must be written before push_back grows the vector.
    index_.emplace(type, handlers_.size());
    handlers_.push_back({type, std::move(handler), std::string(documentation)});
  }
  // This is logged on replacement as well as on first registration.
  logger().info("Registered action: {}", type);
}

ActionResult ActionRegistry::execute(const Json& action, ActionContext& context,
                                     StateManager& state) const {
  // settings only refers to `action`, which the caller owns, so it is valid for this call alone.
  const ActionSettings settings(action);
  if (!settings.has_type()) return ActionResult::failure("Action type not specified");
  // The type is copied here so the error messages below can name it after the handler has run.
  const std::string type = settings.type();
  auto it = index_.find(type);
  if (it == index_.end()) return ActionResult::failure("Unknown action type: " + type);
  try {
    // An empty std::function throws std::bad_function_call here, which the std::exception clause
    // below turns into a failed result.
    return handlers_[it->second].handler(settings, context, state);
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

// "parameters" holds the documentation's settings block as text, not as parsed JSON, or "{}" when
// there is none.
Json ActionRegistry::get_actions_with_schemas() const {
  Json catalogue = Json::object();
  for (const auto& registered : handlers_) {
    PlannerEntry entry = planner_entry(registered.type, registered.documentation);
    catalogue[registered.type] = {{"description", std::move(entry.description)},
                                  {"parameters", std::move(entry.parameters)}};
  }
  return catalogue;
}

// The map's key type is std::string, so the view is copied into one for the lookup.
bool ActionRegistry::is_registered(std::string_view type) const {
  return index_.find(std::string(type)) != index_.end();
}

}  // namespace pavix
