// What the planner sees of one action type, cut out of its documentation text.
#pragma once

#include <string>
#include <string_view>

namespace pavix {

// The description line and the example settings object as lines of text.
struct PlannerEntry {
  std::string description;
  std::string parameters;
};

// Cuts the planner's entry out of a documentation text: the first line is the description; the
// parameters run from the first line holding "{" through the first collected line holding "}"
// ("{}" when none). An empty text gives "Action: <type>" and "{}".
PlannerEntry planner_entry(std::string_view type, std::string_view documentation);

}  // namespace pavix
