// data_validate: valid, invalid and missing values per column by a rule, and a report.
#include <fmt/format.h>

#include <filesystem>

#include "actions/common/path_helpers.hpp"
#include "actions/spreadsheets/csv_files.hpp"
#include "actions/spreadsheets/data_actions.hpp"
#include "actions/spreadsheets/value_rules.hpp"
#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/number_text.hpp"
#include "util/stored_json.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

using Rule = bool (*)(std::string_view);

// Adapts parse_number to the Rule signature: a cell passes the number rule only when parse_number
// yields a value.
bool is_number(std::string_view text) {
  return parse_number(text).has_value();
}

// Maps a rule name to its checker. Any other name, including the JSON text of a non-string rule,
// gives nullptr, which the caller reports as an unknown type and then skips that column.
Rule rule_named(const std::string& name) {
  if (name == "email") return &is_valid_email;
  if (name == "phone") return &is_valid_phone;
  if (name == "number") return &is_number;
  if (name == "date") return &is_valid_date;
  return nullptr;
}

}  // namespace

ActionResult actions::data_validate(const ActionSettings& settings, ActionContext&, StateManager&) {
  const std::string input_text = settings.get_string("input_file");
  const Json rules = settings.get("rules", Json::object());
  // Both settings must be present, and the rules must pass is_truthy. Otherwise the action fails
  // before any path is resolved or the file is read.
  if (input_text.empty() || !is_truthy(rules)) {
    return ActionResult::failure("input_file and rules are required");
  }
  column_record(rules, "rules");
  const fs::path input = resolve_path(input_text);
  // When the input file is absent, the prepared failure result is returned unchanged.
  if (auto failure = missing_input_failure(input)) return *failure;
  const std::string report_text = settings.get_string("output_report");
  const std::optional<fs::path> report_path =
      report_text.empty() ? std::nullopt : std::optional<fs::path>(resolve_path(report_text));
  if (report_path) refuse_output_over_input(input, *report_path);

  print_line();
  print_line("  ✅ Data Validator");
  print_line(fmt::format("  Validating {}...", file_name_text(input)));
  print_line();
  std::shared_ptr<CsvTable> table = read_csv_table(input);
  const std::size_t rows = table->row_count();
  // A file with no data rows fails here, so no report file is written.
  if (rows == 0) return ActionResult::failure("File is empty");

  Json report = Json::object();
  report["total_rows"] = rows;
  // Counts every rule entry, including those whose column is absent or whose rule name is unknown.
  report["columns_validated"] = rules.size();
  Json issues = Json::array();
  Json summary = Json::object();
  std::size_t problems = 0;
  for (const auto& [column, rule_value] : rules.items()) {
    // A non-string rule is looked up by its JSON dump; for example 5 becomes "5", which names no
    // rule.
    const std::string rule_name =
        rule_value.is_string() ? rule_value.get<std::string>() : rule_value.dump();
    auto index = table->find_column(column);
    // A missing column adds a plain string to issues, unlike the per-cell issue objects. It gets
    // no summary entry and adds nothing to the problem count.
    if (!index) {
      issues.push_back(fmt::format("Column '{}' not found in data", column));
      continue;
    }
    Rule rule = rule_named(rule_name);
    if (!rule) {
      issues.push_back(fmt::format("Unknown validation type: {}", rule_name));
      continue;
    }
    std::size_t invalid = 0;
    std::size_t missing = 0;
    for (std::size_t row = 0; row < rows; ++row) {
      std::optional<std::string_view> value = table->cell(row, *index);
      // Absent and whitespace-only cells count as missing and are never passed to the rule, so
      // they add no entry to issues.
      if (!value || trim_blanks(*value).empty()) {
        ++missing;
      } else if (!rule(*value)) {
        ++invalid;
        Json issue = Json::object();
        // Row numbers in the report count from 1 over the table's data rows.
        issue["row"] = row + 1;
        issue["column"] = column;
        issue["value"] = std::string(*value);
        issue["error"] = "Invalid " + rule_name;
        issues.push_back(std::move(issue));
      }
    }
    Json stats = Json::object();
    stats["rule"] = rule_name;
    // Each row adds to at most one of invalid and missing, so this cannot go below zero. For
    // example, 10 rows with 2 invalid and 1 missing give 7 valid.
    stats["valid"] = rows - invalid - missing;
    stats["invalid"] = invalid;
    stats["missing"] = missing;
    summary[column] = std::move(stats);
    // The total in the result message counts invalid and missing cells. It does not count the
    // string issues for absent columns or unknown rules.
    problems += invalid + missing;
    print_line(fmt::format("  {} ({}):", column, rule_name));
    print_line(fmt::format("    Valid: {}", rows - invalid - missing));
    print_line(fmt::format("    Invalid: {}", invalid));
    print_line(fmt::format("    Missing: {}", missing));
  }
  report["issues"] = std::move(issues);
  report["summary"] = std::move(summary);

  // The report is returned in the result either way; it is written to a file only when
  // output_report is given.
  if (report_path) {
    write_output_file(*report_path, to_stored_json(report));
    print_line();
    print_line(fmt::format("  💾 Saved report to {}", report_path->string()));
  }
  return ActionResult::ok(fmt::format("Validated {} rows, found {} issue(s)", rows, problems),
                          std::move(report));
}

}  // namespace pavix
