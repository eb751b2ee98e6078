#include <fmt/format.h>

#include <string_view>

#include "cli/commands.hpp"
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
};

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
  }
  return problems;
}

}  // namespace pavix::cli
