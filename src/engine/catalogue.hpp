// The catalogue: every built-in action type, in registration order, with what serves it.
#pragma once

#include <span>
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

}  // namespace pavix
