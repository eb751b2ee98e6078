// The planner's view of the catalogue: how an entry is cut out of a documentation text, and the
// quality rules every documentation text of the catalogue keeps.
#include "actions/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <regex>

#include "engine/action_registry.hpp"
#include "engine/planner_entry.hpp"
#include "util/json.hpp"

namespace pavix {
namespace {

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) text += '\n';
    text += lines[i];
  }
  return text;
}

// The line without its trailing "#" comment (a "#" inside a JSON string is kept), and the
// comment itself.
std::pair<std::string, std::string> split_comment(const std::string& line) {
  bool in_string = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '#') {
      std::string code = line.substr(0, i);
      code.erase(code.find_last_not_of(' ') + 1);
      return {code, line.substr(i)};
    }
  }
  return {line, ""};
}

// ---------------------------------------------------------------------------------------------
// Cutting an entry out of a documentation text (get_actions_with_schemas).

TEST(PlannerEntry, CutTable) {
  struct Case {
    const char* name;
    std::string documentation;
    std::string description;
    std::string parameters;
  } cases[] = {
      {"no documentation", "", "Action: demo", "{}"},
      {"only blanks", "  \n\t\n ", "Action: demo", "{}"},
      {"no example", "Do a thing\n\nMore words.", "Do a thing", "{}"},
      {"description trimmed, text trimmed",
       "\n\n   Do a thing  \nfree text\n    {\n"
       "        \"type\": \"demo\"\n    }\n\n",
       "Do a thing", "    {\n        \"type\": \"demo\"\n    }"},
      {"lines kept unchanged with comments",
       "Do a thing\n\n    {\n        \"type\": \"demo\",\n"
       "        \"level\": \"info\"  # optional, default \"info\"\n    }",
       "Do a thing",
       "    {\n        \"type\": \"demo\",\n        \"level\": \"info\"  # optional, default "
       "\"info\"\n    }"},
      {"nested object on several lines ends at its closing line",
       "Do a thing\n    {\n        \"type\": \"demo\",\n        \"condition\": {\n"
       "            \"field\": \"x\"\n        },\n        \"after\": 1\n    }",
       "Do a thing",
       "    {\n        \"type\": \"demo\",\n        \"condition\": {\n            \"field\": "
       "\"x\"\n        },"},
      {"braces on one line end the cut there",
       "Do a thing\n    {\n        \"type\": \"demo\",\n        \"name\": \"{date}_report\",\n"
       "        \"after\": 1\n    }",
       "Do a thing", "    {\n        \"type\": \"demo\",\n        \"name\": \"{date}_report\","},
      {"a brace in the free text starts and ends the cut",
       "Do a thing\nsee {date}\n    {\n        \"type\": \"demo\"\n    }", "Do a thing",
       "see {date}"},
      {"an opening brace in the free text starts the cut early",
       "Do a thing\nsee {\n    {\n        \"type\": \"demo\"\n    }", "Do a thing",
       "see {\n    {\n        \"type\": \"demo\"\n    }"},
      {"the description line itself may open the example", "Do {a} thing\n    {\n    }",
       "Do {a} thing", "Do {a} thing"},
      {"an example that never closes runs to the end", "Do a thing\n    {\n        \"k\": 1",
       "Do a thing", "    {\n        \"k\": 1"},
      {"only the first example counts",
       "Do a thing\n    {\n    }\n    {\n        \"second\": 1\n    }", "Do a thing",
       "    {\n    }"},
  };
  for (const auto& c : cases) {
    PlannerEntry entry = planner_entry("demo", c.documentation);
    EXPECT_EQ(entry.description, c.description) << c.name;
    EXPECT_EQ(entry.parameters, c.parameters) << c.name;
  }
}

ActionHandler noop() {
  return [](const ActionSettings&, ActionContext&, StateManager&) { return ActionResult::ok(""); };
}

TEST(PlannerEntry, RegistryCatalogueFollowsRegistrationOrder) {
  ActionRegistry registry;
  registry.register_action("zeta", noop(),
                           "Zeta thing\n\n    {\n        \"type\": \"zeta\"\n    }");
  registry.register_action("alpha", noop());
  registry.register_action("mid", noop(), "Old text");
  registry.register_action("mid", noop(), "New text\n    {\n        \"type\": \"mid\"\n    }");

  Json catalogue = registry.get_actions_with_schemas();
  std::vector<std::string> order;
  for (const auto& [type, entry] : catalogue.items()) order.push_back(type);
  EXPECT_EQ(order, (std::vector<std::string>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(catalogue["zeta"], (Json{{"description", "Zeta thing"},
                                     {"parameters", "    {\n        \"type\": \"zeta\"\n    }"}}));
  EXPECT_EQ(catalogue["alpha"], (Json{{"description", "Action: alpha"}, {"parameters", "{}"}}));
  EXPECT_EQ(catalogue["mid"]["description"], "New text");
}

TEST(PlannerEntry, BuiltinCatalogueListsTheRegisteredTypesInOrder) {
  const ActionRegistry& registry = builtin_registry();
  Json catalogue = registry.get_actions_with_schemas();
  std::vector<std::string> order;
  for (const auto& [type, entry] : catalogue.items()) order.push_back(type);
  EXPECT_EQ(order, registry.get_available_actions());

  std::vector<std::string> types;
  for (const auto& entry : action_catalogue()) types.emplace_back(entry.type);
  EXPECT_EQ(registry.get_available_actions(), types);
}

// ---------------------------------------------------------------------------------------------
// Every documentation text of the catalogue.

struct Example {
  std::vector<std::string> lines;  // the whole documentation text, trimmed, as lines
  std::size_t open = 0;            // index of the example's "{" line
  Json object;                     // the example with its comments removed
  std::string error;
};

Example read_example(std::string_view documentation) {
  Example example;
  std::string_view text = documentation;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  example.lines = split_lines(text);
  example.open = example.lines.size();
  for (std::size_t i = 0; i < example.lines.size(); ++i) {
    if (example.lines[i].find('{') != std::string::npos) {
      example.open = i;
      break;
    }
  }
  if (example.open == example.lines.size()) {
    example.error = "no example object";
    return example;
  }
  std::string code;
  for (std::size_t i = example.open; i < example.lines.size(); ++i) {
    code += split_comment(example.lines[i]).first + '\n';
  }
  try {
    example.object = Json::parse(code);
  } catch (const std::exception& e) {
    example.error = std::string("not valid JSON once comments are removed: ") + e.what();
  }
  return example;
}

void find_placeholder_problems(const Json& value, const std::string& where,
                               std::vector<std::string>& problems) {
  static const std::regex kSecretKey("token|password|secret|api_?key|webhook|authorization",
                                     std::regex::icase);
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if (item.is_string() && !item.get<std::string>().empty() &&
          std::regex_search(key, kSecretKey) &&
          item.get<std::string>().find("YOUR_") == std::string::npos) {
        problems.push_back(where + "." + key + " holds a value that is not a YOUR_... placeholder");
      }
      find_placeholder_problems(item, where + "." + key, problems);
    }
  } else if (value.is_array()) {
    for (const auto& item : value) find_placeholder_problems(item, where + "[]", problems);
  }
}

TEST(CatalogueDocumentation, EveryExampleIsValidAndNamesItsOwnType) {
  static const std::regex kRealLookingSecret(
      R"(xox[abposr]-|sk-ant-|hooks\.slack\.com/services/T[A-Z0-9]|bot[0-9]{6,}:|[A-Za-z0-9_-]{40,})");
  int documented = 0;
  for (const auto& entry : action_catalogue()) {
    if (entry.documentation.empty()) continue;
    ++documented;
    SCOPED_TRACE(std::string(entry.type));
    Example example = read_example(entry.documentation);
    if (!example.error.empty()) {
      ADD_FAILURE() << example.error;
      continue;
    }

    // Description line first, as the registration table gives it; no brace in the free text.
    EXPECT_EQ(example.lines.front(), entry.description());
    if (example.open < 1) {
      ADD_FAILURE() << "the example must follow the description line";
      continue;
    }
    EXPECT_EQ(example.lines[example.open], "    {") << "the example opens with four blanks";
    EXPECT_EQ(example.lines.back(), "    }") << "the example is the end of the text";

    // "type" first, holding the action's own type.
    if (!example.object.is_object() || example.object.empty()) {
      ADD_FAILURE() << "the example is not a settings object";
      continue;
    }
    EXPECT_EQ(example.object.begin().key(), "type");
    EXPECT_EQ(example.object.begin().value(), entry.type);

    // Key lines indented by eight blanks; comments say "optional" or "required".
    for (std::size_t i = example.open + 1; i + 1 < example.lines.size(); ++i) {
      const std::string& line = example.lines[i];
      EXPECT_EQ(line.rfind("        ", 0), 0u) << line;
      auto [code, comment] = split_comment(line);
      if (!comment.empty()) {
        EXPECT_TRUE(comment.rfind("# optional", 0) == 0 || comment.rfind("# required", 0) == 0)
            << line;
      }
    }

    // No real-looking secret anywhere; secret-looking keys hold YOUR_... placeholders.
    std::string whole = join_lines(example.lines, example.open, example.lines.size());
    std::smatch match;
    EXPECT_FALSE(std::regex_search(whole, match, kRealLookingSecret)) << match.str();
    std::vector<std::string> problems;
    find_placeholder_problems(example.object, std::string(entry.type), problems);
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
  }
  std::cout << "[ info ] " << documented << " of " << action_catalogue().size()
            << " catalogue entries carry documentation\n";
}

TEST(CatalogueDocumentation, ThePlannerSeesOrIsToldEveryKey) {
  // The cut ends at the first line holding "}", so a key after a nested object or a value with
  // braces is not shown; its name must then appear in what is shown (in a comment).
  for (const auto& entry : action_catalogue()) {
    if (entry.documentation.empty()) continue;
    SCOPED_TRACE(std::string(entry.type));
    Example example = read_example(entry.documentation);
    if (!example.error.empty()) {
      ADD_FAILURE() << example.error;
      continue;
    }
    PlannerEntry cut = planner_entry(entry.type, entry.documentation);
    for (const auto& [key, value] : example.object.items()) {
      EXPECT_NE(cut.parameters.find('"' + key + '"'), std::string::npos)
          << "the planner never hears of " << key;
    }
  }
}

TEST(CatalogueDocumentation, EveryRegisteredTypeIsWellFormedForThePlanner) {
  Json catalogue = builtin_registry().get_actions_with_schemas();
  for (const auto& [type, entry] : catalogue.items()) {
    SCOPED_TRACE(type);
    const CatalogueEntry* row = find_catalogue_entry(type);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->documentation.empty()) << "a registered type needs its documentation";

    std::string description = entry["description"];
    EXPECT_EQ(description, row->description());
    EXPECT_EQ(description.find('\n'), std::string::npos);

    std::vector<std::string> lines = split_lines(entry["parameters"].get<std::string>());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "    {");
    std::string type_line = "        \"type\": \"" + type + "\"";
    EXPECT_TRUE(lines[1] == type_line || lines[1] == type_line + ",") << lines[1];
    EXPECT_NE(lines.back().find('}'), std::string::npos);
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      EXPECT_EQ(lines[i].find('}'), std::string::npos) << "cut ends at the first closing brace";
    }
  }
}

TEST(CatalogueDocumentation, PlannerTextStaysSmall) {
  // The action documentation of the planner's system prompt: per type in name order
  // "- <type>: <description>" and the parameter lines indented by two blanks.
  std::vector<std::pair<std::string, PlannerEntry>> entries;
  for (const auto& entry : action_catalogue()) {
    entries.emplace_back(std::string(entry.type), planner_entry(entry.type, entry.documentation));
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  std::size_t largest = 0;
  std::string largest_type;
  for (const auto& [type, planner] : entries) {
    std::string part = "- " + type + ": " + planner.description;
    for (const auto& line : split_lines(planner.parameters)) part += "\n  " + line;
    if (!text.empty()) text += '\n';
    text += part;
    if (part.size() > largest) {
      largest = part.size();
      largest_type = type;
    }
  }
  std::cout << "[ info ] planner action documentation: " << text.size() << " characters for "
            << entries.size() << " types; largest entry " << largest_type << " (" << largest
            << ")\n";
  // About 25 thousand tokens at most, well within the model's context.
  EXPECT_LT(text.size(), 100000u);
  EXPECT_LT(largest, 2000u) << largest_type;
}

}  // namespace
}  // namespace pavix
