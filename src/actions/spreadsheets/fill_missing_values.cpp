// fill_missing_values: empty cells of chosen columns filled by a strategy per column.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "actions/common/path_helpers.hpp"
#include "actions/spreadsheets/csv_files.hpp"
#include "actions/spreadsheets/data_actions.hpp"
#include "actions/spreadsheets/number_order.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/number_text.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// A cell is missing when it is absent or holds only blanks.
bool is_missing(std::optional<std::string_view> cell) {
  return !cell || trim_blanks(*cell).empty();
}

// The column's present values read as numbers; nothing when one of them is not a number.
std::optional<std::vector<double>> present_numbers(const std::vector<std::string_view>& present) {
  std::vector<double> numbers;
  numbers.reserve(present.size());
  for (std::string_view value : present) {
    std::optional<double> number = parse_number(value);
    // A single non-numeric value makes the whole column non-numeric. A column with no present
    // values gives an empty vector, not nothing.
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  return numbers;
}

// The most frequent value; of equally frequent ones, the one that occurs first.
std::optional<std::string> mode_of(const std::vector<std::string_view>& present) {
  // Works in two passes: first it counts every value, then it scans in row order and keeps a value
  // only when its count is strictly greater. For a, b, b, a both counts are 2, so a wins.
  std::unordered_map<std::string_view, std::size_t> counts;
  std::optional<std::string_view> best;
  std::size_t best_count = 0;
  for (std::string_view value : present) ++counts[value];
  for (std::string_view value : present) {
    std::size_t count = counts[value];
    if (count > best_count) {
      best = value;
      best_count = count;
    }
  }
  // No present values give nothing, which the caller turns into an empty fill.
  if (!best) return std::nullopt;
  return std::string(*best);
}

// The fill text of one column, or nothing for a strategy that fills nothing.
std::optional<std::string> fill_text(const std::string& strategy,
                                     const std::optional<std::string>& constant,
                                     const std::vector<std::string_view>& present,
                                     const std::string& column) {
  // Computes the value once per column; the caller writes it into every missing cell. An empty
  // vector or non-numeric values both make the fill "0" (the latter with a warning); otherwise the
  // mean of the values is formatted by float_text.
  if (strategy == "mean") {
    std::optional<std::vector<double>> numbers = present_numbers(present);
    if (!numbers) {
      print_line(fmt::format("  ⚠️  Cannot calculate mean for {}, using 0", column));
      return std::string("0");
    }
    if (numbers->empty()) return std::string("0");
    double sum = 0;
    for (double n : *numbers) sum += n;
    return float_text(sum / static_cast<double>(numbers->size()));
  }
  if (strategy == "median") {
    std::optional<std::vector<double>> numbers = present_numbers(present);
    if (!numbers || numbers->empty()) return std::string("0");
    // The upper middle value for an even count, no averaging.
    auto middle = numbers->begin() + static_cast<std::ptrdiff_t>(numbers->size() / 2);
    std::nth_element(numbers->begin(), middle, numbers->end(), number_before);
    return float_text(*middle);
  }
  if (strategy == "mode") return mode_of(present).value_or(std::string());
  if (strategy == "constant") return constant.value_or(std::string());
  // An unrecognised strategy gives the empty text. The missing cells are still written with it and
  // counted as filled.
  return std::string();
}

// Fills each missing cell of the column with the nearest present value above it (or below it),
// in the row order of the file; a missing cell with no present value on that side stays as it
// is. Returns how many cells were filled.
std::size_t carry_present_values(CsvTable& table, std::size_t column, bool from_above) {
  // With from_above false the walk starts at the last row, so each cell takes the nearest present
  // value below it.
  const std::size_t rows = table.row_count();
  std::optional<std::string> carried;
  std::size_t filled = 0;
  for (std::size_t k = 0; k < rows; ++k) {
    const std::size_t row = from_above ? k : rows - 1 - k;
    std::optional<std::string_view> cell = table.cell(row, column);
    if (!is_missing(cell)) {
      // Each present value replaces the carried one. Forward over "5", "", "", "7", "" gives 5, 5,
      // 5, 7, 7 with 3 filled; a leading blank stays blank.
      carried = std::string(*cell);
    } else if (carried) {
      table.set_cell(row, column, *carried);
      ++filled;
    }
  }
  return filled;
}

}  // namespace

ActionResult actions::fill_missing_values(const ActionSettings& settings, ActionContext&,
                                          StateManager&) {
  ColumnRewrite start =
      start_column_rewrite(settings, "strategies", "filled", "  🔧 Missing Value Filler");
  if (start.failure) return *start.failure;
  const Json& strategies = start.columns;
  const fs::path& output = start.output;
  std::shared_ptr<CsvTable> table = std::move(start.table);

  std::size_t filled = 0;
  for (const auto& [column, strategy_value] : strategies.items()) {
    // This SettingError is not caught here, so it leaves the action instead of becoming a failure
    // result.
    if (!strategy_value.is_string()) {
      throw SettingError(fmt::format("the strategy of '{}' must be text, not {}", column,
                                     strategy_value.type_name()));
    }
    const std::string& text = strategy_value.get_ref<const std::string&>();
    // The text splits at its first colon: "constant:N/A" gives strategy constant with "N/A", and
    // "constant:a:b" keeps "a:b". Only the constant strategy uses the text after the colon.
    const std::size_t colon = text.find(':');
    const std::string strategy = colon == std::string::npos ? text : text.substr(0, colon);
    const std::optional<std::string> constant =
        colon == std::string::npos ? std::nullopt
                                   : std::optional<std::string>(text.substr(colon + 1));

    auto index = table->find_column(column);
    if (!index) {
      print_line(fmt::format("  ⚠️  Column '{}' not found, skipping", column));
      continue;
    }
    if (strategy == "forward_fill" || strategy == "backward_fill") {
      filled += carry_present_values(*table, *index, strategy == "forward_fill");
    } else {
      // present holds views into the table. The fill is computed from them before any cell of this
      // column is overwritten.
      std::vector<std::string_view> present;
      std::vector<std::size_t> missing;
      for (std::size_t row = 0; row < table->row_count(); ++row) {
        std::optional<std::string_view> cell = table->cell(row, *index);
        if (is_missing(cell)) {
          missing.push_back(row);
        } else {
          present.push_back(*cell);
        }
      }
      std::string value = fill_text(strategy, constant, present, column).value_or(std::string());
      // Every missing cell gets the same text, and every one is counted even when that text is
      // empty.
      for (std::size_t row : missing) table->set_cell(row, *index, value);
      filled += missing.size();
    }
    print_line(fmt::format("  ✓ Filled missing values in '{}' using {}", column, strategy));
  }

  // The table is written even when no cell was filled.
  write_csv_table(output, *table);
  print_line();
  print_line(fmt::format("  💾 Saved to {}", output.string()));

  Json data = Json::object();
  data["filled_count"] = filled;
  data["output_file"] = output.string();
  ActionResult result =
      ActionResult::ok(fmt::format("Filled {} missing value(s)", filled), std::move(data));
  result.deferred = deferred_records(std::move(table));
  return result;
}

}  // namespace pavix
