#include <fmt/format.h>

#include <string_view>

#include "cli/commands.hpp"
#include "config/config_store.hpp"
#include "engine/catalogue.hpp"
#include "engine/modules.hpp"

namespace pavix::cli {
namespace {

// Types whose capability is checked even before this build serves them, with the module that
// will provide it. Every type the catalogue assigns to a module is checked through that module.
struct CapabilityNeed {
  std::string_view type;
  std::string_view module;
};

constexpr CapabilityNeed kPlannedNeeds[] = {
    {"merge_pdfs", "pdf"},
    {"pdf_split_by_pages", "pdf"},
    {"aggregate_spreadsheets", "office"},
    {"resize_images", "images"},
    {"compress_images", "images"},
    {"move_to_trash", "desktop"},
};

std::string_view module_needed(std::string_view type) {
  if (const CatalogueEntry* entry = find_catalogue_entry(type); entry && !entry->module.empty()) {
    return entry->module;
  }
  for (const auto& need : kPlannedNeeds) {
    if (need.type == type) return need.module;
  }
  return {};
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
    std::string type = "unknown";
    if (action.is_object()) {
      auto t = action.find("type");
      if (t != action.end() && t->is_string()) type = t->get<std::string>();
    }
    if (std::string_view module = module_needed(type); !module.empty()) {
      if (auto problem = ModuleLoader::instance().problem(module)) {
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
