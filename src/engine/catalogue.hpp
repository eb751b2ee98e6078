// The catalogue: every built-in action type, in registration order, with what serves it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/action_handler.hpp"

namespace pavix {

struct CatalogueEntry {
  std::string_view type;
  // One line saying what the action does.
  std::string_view description;
  // The module that serves the type ("" when the core does).
  std::string_view module = {};
  // The core's handler, for types the core serves.
  HandlerFunction handler = nullptr;
  // Description line, free text and a full example settings object, for the planner.
  std::string_view documentation = {};

  // Whether this build has a handler for the type; types without one stay unregistered.
  bool built() const { return handler != nullptr || !module.empty(); }
};

// All 110 types in registration order.
std::span<const CatalogueEntry> action_catalogue();

const CatalogueEntry* find_catalogue_entry(std::string_view type);

// What the planner sees of one action type: the description line and the example
// settings object as lines of text.
struct PlannerEntry {
  std::string description;
  std::string parameters;
};

// Cuts the planner's entry out of a documentation text: the first line is the description; the
// parameters run from the first line holding "{" through the first collected line holding "}"
// ("{}" when none). An empty text gives "Action: <type>" and "{}".
PlannerEntry planner_entry(std::string_view type, std::string_view documentation);

}  // namespace pavix
