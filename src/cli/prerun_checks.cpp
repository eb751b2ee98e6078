#include <fmt/format.h>

#include <string_view>

#include "cli/commands.hpp"
#include "config/config_store.hpp"
#include "engine/modules.hpp"

namespace pavix::cli {
namespace {

// Action types whose run depends on a capability an installation may lack, and the module
// that provides it.
struct CapabilityNeed {
  std::string_view type;
  std::string_view module;
};

constexpr CapabilityNeed kNeeds[] = {
    {"merge_pdfs", "pdf"},
    {"pdf_split_by_pages", "pdf"},
    {"aggregate_spreadsheets", "office"},
    {"resize_images", "images"},
    {"compress_images", "images"},
    {"move_to_trash", "desktop"},
    {"send_email", "net"},
    {"send_slack", "net"},
    {"send_discord", "net"},
    {"send_telegram", "net"},
    {"http_request", "net"},
    {"download_file", "net"},
    {"check_website_status", "net"},
};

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
    for (const auto& need : kNeeds) {
      if (need.type != type) continue;
      if (auto problem = ModuleLoader::instance().problem(need.module)) {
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
