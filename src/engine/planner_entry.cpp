/*
 * Cuts a planner description and an example-settings block out of an action's documentation text
 * in one pass over its lines.
 */
#include "engine/planner_entry.hpp"

#include "util/text.hpp"

namespace pavix {

PlannerEntry planner_entry(std::string_view type, std::string_view documentation) {
  const auto trim = trim_blanks;
  std::string_view text = trim(documentation);
  if (text.empty()) return {"Action: " + std::string(type), "{}"};

  PlannerEntry entry;
  std::string_view rest = text;
  bool first_line = true;
  bool collecting = false;
  while (true) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (first_line) {
      entry.description = std::string(trim(line));
      first_line = false;
    }
    // Collecting starts at the first line holding "{", which may be the description line itself,
    // and lines are kept untrimmed. For "Copies.\nText\n{\n \"to\": 1\n}" the parameters are "{\n
    // \"to\": 1\n}". A lone "{}" line starts and ends the block at once.
    if (!collecting && line.find('{') != std::string_view::npos) collecting = true;
    if (collecting) {
      if (!entry.parameters.empty()) entry.parameters += '\n';
      entry.parameters += line;
      if (line.find('}') != std::string_view::npos) break;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (entry.parameters.empty()) entry.parameters = "{}";
  return entry;
}

}  // namespace pavix
