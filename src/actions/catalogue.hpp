// The catalogue: every built-in action type, in registration order, with the module that serves
// it, the core's handler for core types, the planner's documentation, and whether this build
// serves it yet.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/action_handler.hpp"
#include "engine/module_abi.hpp"

namespace pavix {

class ActionRegistry;

struct CatalogueEntry {
  std::string_view type;
  // What serves the type: the core, or the module whose manifest lists it.
  Module module;
  // The core's handler (core types only).
  HandlerFunction handler;
  // Description line, free text and a full example settings object, for the planner.
  std::string_view documentation;

  // The documentation's first line: what the planner reads as the description.
  std::string description() const;
};

// All 110 types in registration order.
std::span<const CatalogueEntry> action_catalogue();

const CatalogueEntry* find_catalogue_entry(std::string_view type);

// Registers every type this build serves, in catalogue order: core types with their handler,
// module types with a handler that loads the module on first use.
void register_builtin_actions(ActionRegistry& registry);

// The process-wide registry of the built-in actions, filled on first use.
ActionRegistry& builtin_registry();

}  // namespace pavix
