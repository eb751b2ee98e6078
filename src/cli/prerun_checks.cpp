#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "actions/catalogue.hpp"
#include "cli/commands.hpp"
#include "config/config_store.hpp"
#include "engine/modules.hpp"

namespace pavix::cli {
namespace {

// The module a type needs, when a module serves it (built yet or not: a workflow planned for a
// later build is told what it will need).
std::optional<Module> module_needed(std::string_view type) {
  const CatalogueEntry* entry = find_catalogue_entry(type);
  if (!entry || entry->module == Module::core) return std::nullopt;
  return entry->module;
}

// A Slack action that posts through a connected workspace (no webhook of its own) while no
// workspace is connected at all.
bool needs_slack_workspace(const Json& action) {
  auto webhook = action.find("webhook_url");
  bool has_webhook = webhook != action.end() && webhook->is_string() &&
                     !webhook->get_ref<const std::string&>().empty();
  return !has_webhook && !get_slack_workspace().has_value();
}

}  // namespace

std::vector<std::string> validate_workflow_before_run(const Json& workflow) {
  std::vector<std::string> problems;
  if (!workflow.is_object()) return problems;
  auto actions = workflow.find("actions");
  if (actions == workflow.end() || !actions->is_array()) return problems;
  std::size_t n = 0;
  for (const Json& action : *actions) {
    ++n;
    const std::string type = ActionSettings(action).type();
    if (std::optional<Module> module = module_needed(type)) {
      if (auto problem = ModuleLoader::instance().problem(*module)) {
        problems.push_back(fmt::format("Action {} ({}) requires {}", n, type, problem->message()));
      }
    }
    if (type == "send_slack" && needs_slack_workspace(action)) {
      problems.push_back(fmt::format(
          "Action {} (send_slack) requires Slack configuration: pavix configure slack", n));
    }
  }
  return problems;
}

}  // namespace pavix::cli
