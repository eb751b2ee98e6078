// detect_outliers: numeric values outside IQR, z-score or percentile bounds flagged per column.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "actions/common/path_helpers.hpp"
#include "actions/spreadsheets/csv_files.hpp"
#include "actions/spreadsheets/data_actions.hpp"
#include "actions/spreadsheets/number_order.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/number_text.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// none marks every row of a column that held no number at all, and it prints as an empty field.
// not_a_number marks single cells that are absent or do not parse.
enum class Flag : char { none, outlier, within, not_a_number };

std::string_view flag_text(Flag flag) {
  switch (flag) {
    case Flag::outlier:
      return "TRUE";
    case Flag::within:
      return "FALSE";
    case Flag::not_a_number:
      return "N/A";
    case Flag::none:
      break;
  }
  return "";
}

// Both bounds are inclusive: a value equal to a bound counts as within.
struct Bounds {
  double lower;
  double upper;
};

// The value at a position of the values sorted ascending (by number_before), without sorting
// them all; the position must fall inside the values.
double value_at(std::vector<double>& values, double position, const std::string& column) {
  // The negated test also rejects a NaN position. With n = 20 and t = 5 the positions are 1 and
  // 19, both inside; with t = 150 the lower position is 30, so the error is raised.
  if (!(position >= 0) || position >= static_cast<double>(values.size())) {
    throw Error(fmt::format(
        "the threshold puts a position ({}) outside the {} numeric values of '{}'; a percentile "
        "threshold must lie between 0 and 100",
        position, values.size(), column));
  }
  // nth_element only partly reorders the caller's vector. A second call on the same vector still
  // finds its own position, because nth_element accepts any starting order.
  auto at = values.begin() + static_cast<std::ptrdiff_t>(position);
  std::nth_element(values.begin(), at, values.end(), number_before);
  return *at;
}

// The values must not be empty; the caller skips columns without numbers. Any method name other
// than zscore and percentile takes the IQR branch.
Bounds bounds_of(std::vector<double>& values, const std::string& method, double t,
                 const std::string& column) {
  const std::size_t n = values.size();
  if (method == "zscore") {
    double sum = 0;
    for (double v : values) sum += v;
    const double mean = sum / static_cast<double>(n);
    double squares = 0;
    for (double v : values) squares += (v - mean) * (v - mean);
    // Population standard deviation (dividing by n). For 2,4,4,4,5,5,7,9 the mean is 5, the
    // squares sum to 32 and s = 2, so t = 1.5 gives [2, 8].
    const double s = std::sqrt(squares / static_cast<double>(n));
    return {mean - t * s, mean + t * s};
  }
  if (method == "percentile") {
    // Rounded down, as the positions n * t / 100 and n * (1 - t / 100) are worked out.
    const double nd = static_cast<double>(n);
    const double lower = value_at(values, std::floor(nd * t / 100), column);
    const double upper = value_at(values, std::floor(nd * (1 - t / 100)), column);
    return {lower, upper};
  }
  // Quartiles are single elements at integer-divided positions, with no interpolation. For n = 10
  // the positions are 2 and 7, the third and eighth smallest.
  const double q1 = value_at(values, static_cast<double>(n / 4), column);
  const double q3 = value_at(values, static_cast<double>(3 * n / 4), column);
  return {q1 - t * (q3 - q1), q3 + t * (q3 - q1)};
}

}  // namespace

ActionResult actions::detect_outliers(const ActionSettings& settings, ActionContext&,
                                      StateManager&) {
  const std::string input_text = settings.get_string("input_file");
  const std::vector<std::string> columns = settings.get_string_list("columns");
  if (input_text.empty() || columns.empty()) {
    return ActionResult::failure("input_file and columns are required");
  }
  const std::string method = settings.get_string("method", "iqr");
  // One threshold serves all methods, so the default 1.5 means 1.5 standard deviations for zscore
  // and 1.5 percent for percentile.
  const double threshold = settings.get_number("threshold", 1.5);
  const fs::path input = resolve_path(input_text);
  if (auto failure = missing_input_failure(input)) return *failure;
  const std::string output_text = settings.get_string("output_file");
  const std::optional<fs::path> output =
      output_text.empty() ? std::nullopt : std::optional<fs::path>(resolve_path(output_text));
  if (output) refuse_output_over_input(input, *output);
  // An unknown method is not an error: each column that has numbers prints a warning and uses IQR.
  const bool known_method = method == "iqr" || method == "zscore" || method == "percentile";

  print_line();
  print_line("  🔍 Outlier Detector");
  print_line(fmt::format("  Method: {}", method));
  print_line();
  std::shared_ptr<CsvTable> table = read_csv_table(input);
  const std::size_t rows = table->row_count();
  if (rows == 0) return ActionResult::failure("File is empty");

  // The flag columns of the requested columns the file has, in the order of `columns`.
  std::vector<std::vector<Flag>> flag_columns;
  std::size_t total = 0;
  Json stats = Json::object();
  for (const auto& column : columns) {
    auto index = table->find_column(column);
    if (!index) {
      print_line(fmt::format("  ⚠️  Column '{}' not found, skipping", column));
      continue;
    }
    // The reference stays valid only until the next emplace_back, which happens in a later
    // iteration. flag_columns gets one entry per found column, in the same order the header loop
    // below appends the _outlier names.
    std::vector<Flag>& flags = flag_columns.emplace_back(rows, Flag::none);
    // numbers is indexed by row, for the later comparison. values holds only the parsed numbers,
    // and bounds_of reorders it.
    std::vector<double> numbers(rows);
    std::vector<double> values;
    values.reserve(rows);
    for (std::size_t row = 0; row < rows; ++row) {
      std::optional<std::string_view> cell = table->cell(row, *index);
      std::optional<double> number = cell ? parse_number(*cell) : std::nullopt;
      if (number) {
        numbers[row] = *number;
        values.push_back(*number);
      } else {
        flags[row] = Flag::not_a_number;
      }
    }
    // With no numbers there are no bounds. The column keeps its flag column of empty fields but
    // gets no stats entry.
    if (values.empty()) {
      std::fill(flags.begin(), flags.end(), Flag::none);
      continue;
    }
    if (!known_method) print_line(fmt::format("  ⚠️  Unknown method '{}', using IQR", method));
    const Bounds bounds = bounds_of(values, known_method ? method : "iqr", threshold, column);
    std::size_t outliers = 0;
    for (std::size_t row = 0; row < rows; ++row) {
      if (flags[row] == Flag::not_a_number) continue;
      bool outside = numbers[row] < bounds.lower || numbers[row] > bounds.upper;
      flags[row] = outside ? Flag::outlier : Flag::within;
      // Cells flagged not_a_number were skipped above, so only numeric cells can count as
      // outliers.
      outliers += outside ? 1 : 0;
    }
    total += outliers;
    Json entry = Json::object();
    entry["outliers"] = outliers;
    entry["lower_bound"] = bounds.lower;
    entry["upper_bound"] = bounds.upper;
    stats[column] = std::move(entry);
    print_line(fmt::format("  {}:", column));
    print_line(fmt::format("    Outliers: {}", outliers));
    print_line(fmt::format("    Bounds: [{:.2f}, {:.2f}]", bounds.lower, bounds.upper));
  }

  Json written;
  // The flagged file is written only when a path was given and at least one outlier was found.
  // Otherwise output_file stays null in the result.
  if (output && total > 0) {
    // Every row with the input's columns, then one flag column per checked column that the
    // file has (empty where the column held no number at all).
    std::vector<std::string> header = table->column_names();
    for (const auto& column : columns) {
      // find_column is asked again with the same names, so the header gains exactly one name per
      // entry of flag_columns, in the same order.
      if (table->find_column(column)) header.push_back(column + "_outlier");
    }
    CsvWriter writer(*output);
    writer.row(header);
    for (std::size_t row = 0; row < rows; ++row) {
      for (std::size_t c = 0; c < table->column_count(); ++c) writer.field(table->text(row, c));
      for (const auto& flags : flag_columns) writer.field(flag_text(flags[row]));
      // Fields beyond the header stay with their row, after the flags.
      for (std::size_t c = table->column_count(); c < table->row_width(row); ++c) {
        writer.field(table->text(row, c));
      }
      writer.end_row();
    }
    // The output is committed only after every row has been written.
    writer.commit();
    print_line();
    print_line(fmt::format("  💾 Saved flagged data to {}", output->string()));
    written = output->string();
  }

  Json data = Json::object();
  data["total_outliers"] = total;
  data["outlier_stats"] = std::move(stats);
  data["output_file"] = std::move(written);
  // The column count is that of the requested list, including columns that were skipped as absent.
  return ActionResult::ok(
      fmt::format("Detected {} outlier(s) across {} column(s)", total, columns.size()),
      std::move(data));
}

}  // namespace pavix
