// csv_filter: the rows of a CSV file that meet conditions on their columns, written to another
// file.
#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "actions/common/path_helpers.hpp"
#include "actions/spreadsheets/csv_files.hpp"
#include "actions/spreadsheets/data_actions.hpp"
#include "storage/logger.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/number_text.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// The operators a condition may name; `unknown` stands for any other text or a non-text operator,
// and it is only turned into an error when a row is evaluated, not when the condition is prepared.
enum class Op {
  equal,
  not_equal,
  greater,
  less,
  greater_equal,
  less_equal,
  contains,
  not_contains,
  starts_with,
  ends_with,
  unknown
};

// The match is exact and case-sensitive, so "=", "CONTAINS" or a number as operator all give
// `unknown`.
Op op_of(const Json& value) {
  if (!value.is_string()) return Op::unknown;
  const std::string& op = value.get_ref<const std::string&>();
  if (op == "==") return Op::equal;
  if (op == "!=") return Op::not_equal;
  if (op == ">") return Op::greater;
  if (op == "<") return Op::less;
  if (op == ">=") return Op::greater_equal;
  if (op == "<=") return Op::less_equal;
  if (op == "contains") return Op::contains;
  if (op == "not_contains") return Op::not_contains;
  if (op == "starts_with") return Op::starts_with;
  if (op == "ends_with") return Op::ends_with;
  return Op::unknown;
}

// Only the four ordering operators are meant here: every other `op` falls to the `<=` branch. Used
// with doubles and with string_views, which compare byte by byte.
template <typename T>
bool ordered(Op op, const T& a, const T& b) {
  switch (op) {
    case Op::greater:
      return a > b;
    case Op::less:
      return a < b;
    case Op::greater_equal:
      return a >= b;
    default:
      return a <= b;
  }
}

// One condition, with what can be worked out once for every row.
struct Condition {
  std::string column;
  // Found once per condition; nothing when the table lacks the column or the column setting is not
  // text, and then `row_holds` fails this condition on every row.
  std::optional<std::size_t> index;
  std::string op_text;
  Op op = Op::unknown;
  Json value;
  // The value as a number, for the ordering operators (a number, or a text that reads as one).
  std::optional<double> value_number;
  // Points at the text inside `value` when the value is a string; null for numbers, booleans and
  // null, which makes the text operators throw and equality never hold.
  const std::string* value_text = nullptr;
};

// Defaults: a missing "operator" is "==", a missing "value" is "", a missing "column" is null.
// Example: {"column":"age","operator":">","value":"30"} gives age's index, `greater`, value_text
// "30" and value_number 30.
Condition prepare(const Json& record, const CsvTable& table) {
  if (!record.is_object()) {
    throw Error(fmt::format("a condition must be a record of column, operator and value, not {}",
                            repr_form(record)));
  }
  Condition c;
  const Json column = record.value("column", Json());
  c.column = column.is_string() ? column.get<std::string>() : display_form(column);
  c.index = column.is_string() ? table.find_column(c.column) : std::nullopt;
  const Json op = record.value("operator", Json("=="));
  c.op_text = display_form(op);
  c.op = op_of(op);
  c.value = record.value("value", Json(""));
  if (c.value.is_string()) {
    c.value_text = &c.value.get_ref<const std::string&>();
    c.value_number = parse_number(*c.value_text);
  } else if (c.value.is_number()) {
    c.value_number = c.value.get<double>();
  } else if (c.value.is_boolean()) {
    // Booleans order as 1 and 0, so {"operator":">=","value":true} keeps cells that read as
    // numbers of at least 1.
    c.value_number = c.value.get<bool>() ? 1.0 : 0.0;
  }
  return c;
}

// A missing cell, from a row shorter than the header, shows as None in error messages.
std::string cell_form(std::optional<std::string_view> cell) {
  return cell ? repr_form(Json(std::string(*cell))) : "None";
}

// Whether the condition holds for the row; a comparison that cannot be made throws.
bool holds(const Condition& c, std::optional<std::string_view> cell) {
  auto cannot = [&]() -> Error {
    return Error(fmt::format("'{}' cannot compare {} with {}", c.op_text, cell_form(cell),
                             repr_form(c.value)));
  };
  switch (c.op) {
    case Op::equal:
    case Op::not_equal: {
      // The cell's text against the value unchanged: a number never equals a text.
      bool equal = cell ? (c.value_text && *c.value_text == *cell) : c.value.is_null();
      return (c.op == Op::equal) == equal;
    }
    case Op::greater:
    case Op::less:
    case Op::greater_equal:
    case Op::less_equal: {
      // Numeric when the cell reads as a number: cell "10" against "9" gives 10 > 9, not the text
      // order. Cell "10" against "abc" throws, and cell "abc" against "b" compares as text.
      if (!cell) throw cannot();
      if (std::optional<double> number = parse_number(*cell)) {
        if (!c.value_number) throw cannot();
        return ordered(c.op, *number, *c.value_number);
      }
      if (!c.value_text) throw cannot();
      return ordered(c.op, *cell, std::string_view(*c.value_text));
    }
    case Op::contains:
    case Op::not_contains:
      if (!cell || !c.value_text) throw cannot();
      return (cell->find(*c.value_text) != std::string_view::npos) == (c.op == Op::contains);
    case Op::starts_with:
      if (!cell || !c.value_text) throw cannot();
      return cell->starts_with(*c.value_text);
    case Op::ends_with:
      if (!cell || !c.value_text) throw cannot();
      return cell->ends_with(*c.value_text);
    case Op::unknown:
      break;
  }
  // Reached only for `unknown`, so an unknown operator throws for every row; `row_holds` logs it
  // and counts the condition as unmet.
  throw Error(fmt::format("Unknown operator: {}", c.op_text));
}

// Errors never end the action here: a missing column warns and an evaluation error logs, and
// either way the condition counts as not met for this row.
bool row_holds(const Condition& c, const CsvTable& table, std::size_t row) {
  if (!c.index) {
    logger().warning("Column '{}' not found in CSV", c.column);
    return false;
  }
  try {
    return holds(c, table.cell(row, *c.index));
  } catch (const Error& e) {
    logger().error("Error evaluating condition: {}", e.what());
    return false;
  }
}

}  // namespace

ActionResult actions::csv_filter(const ActionSettings& settings, ActionContext&, StateManager&) {
  const fs::path input = resolve_path(settings.get_string("input_file"));
  const std::string output_text = settings.get_string("output_file");
  const fs::path output = resolve_path(output_text);
  const Json conditions_setting = settings.get("conditions", Json::array());
  const std::string logic = ascii_lower(settings.get_string("logic", "and"));

  std::error_code ec;
  // The input is checked before the conditions, and the empty `output_file` only after every row
  // has been evaluated.
  if (!fs::exists(input, ec)) {
    return ActionResult::failure(fmt::format("Input file not found: {}", input.string()));
  }
  if (!is_truthy(conditions_setting)) return ActionResult::failure("Must specify 'conditions'");

  try {
    print_line();
    print_line(fmt::format("  🔍 Filtering CSV: {}...", file_name_text(input)));
    if (!conditions_setting.is_array()) {
      throw Error(fmt::format("conditions must be a list of records, not {}",
                              repr_form(conditions_setting)));
    }
    std::shared_ptr<CsvTable> table = read_csv_table(input);

    std::vector<Condition> conditions;
    for (const Json& record : conditions_setting) conditions.push_back(prepare(record, *table));
    // After lowercasing, any logic other than "and", such as "or" or "any", keeps a row when at
    // least one condition holds.
    const bool every = logic == "and";
    auto kept = std::make_shared<std::vector<std::size_t>>();
    for (std::size_t row = 0; row < table->row_count(); ++row) {
      // Every condition is looked at, so each one's warnings are logged for every row.
      std::size_t met = 0;
      for (const Condition& c : conditions) met += row_holds(c, *table, row) ? 1 : 0;
      // Example with 3 conditions and 2 met: "and" drops the row, any other logic keeps it.
      if (every ? met == conditions.size() : met > 0) kept->push_back(row);
    }

    // Thrown inside the try, so it becomes the failed result "Failed to filter CSV: no output_file
    // given".
    if (output_text.empty()) throw Error("no output_file given");
    // The refusal comes before the folder is created and the file written, so nothing is touched
    // when the output names the input.
    refuse_output_over_input(input, output);
    if (output.has_parent_path()) fs::create_directories(output.parent_path());
    write_csv_rows(output, *table, *kept);
    print_line(
        fmt::format("  ✓ Filtered {} rows → {} rows match", table->row_count(), kept->size()));
    print_line();

    Json data = Json::object();
    data["input_rows"] = table->row_count();
    data["output_rows"] = kept->size();
    data["output_file"] = output.string();
    data["conditions"] = conditions_setting;
    ActionResult result = ActionResult::ok(
        fmt::format("Filtered {} rows from {} total", kept->size(), table->row_count()),
        std::move(data));
    // The counts above are read before `table` and `kept` are moved into the deferred records,
    // which build the kept rows only when the data is read whole.
    result.deferred = deferred_records(std::move(table), std::move(kept));
    return result;
  } catch (const std::exception& e) {
    logger().error("Error filtering CSV: {}", e.what());
    return ActionResult::failure(fmt::format("Failed to filter CSV: {}", e.what()));
  }
}

}  // namespace pavix
