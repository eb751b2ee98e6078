/*
 * Writes the message setting to the log at the level named by the level setting, matched without
 * regard to case and falling back to info, and returns the message in the result's text.
 */
#include "actions/flow/flow_actions.hpp"
#include "storage/logger.hpp"
#include "util/text.hpp"

namespace pavix {

ActionResult actions::log_message(const ActionSettings& settings, ActionContext&, StateManager&) {
  std::string message = settings.get_string("message");
  std::string level = ascii_lower(settings.get_string("level", "info"));
  LogLevel log_level = LogLevel::info;
  if (level == "debug") {
    log_level = LogLevel::debug;
  } else if (level == "warning") {
    log_level = LogLevel::warning;
  } else if (level == "error") {
    log_level = LogLevel::error;
  }
  logger().write(log_level, message);
  return ActionResult::ok("Logged message: " + message);
}

}  // namespace pavix
