// sort_spreadsheet: the rows of a CSV file in the order of the texts of chosen columns.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "actions/common/path_helpers.hpp"
#include "actions/spreadsheets/csv_files.hpp"
#include "actions/spreadsheets/reshape_actions.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;

// Every outcome is returned as an ActionResult. Bad settings fail before any file is touched, and
// any exception inside the try becomes a failure prefixed "Error sorting spreadsheet". The context
// and state are not used.
ActionResult actions::sort_spreadsheet(const ActionSettings& settings, ActionContext&,
                                       StateManager&) {
  const std::string input_text = settings.get_string("input_file");
  const std::string output_text = settings.get_string("output_file");
  if (input_text.empty() || output_text.empty()) {
    return ActionResult::failure("input_file and output_file are required");
  }
  std::vector<std::string> columns;
  // sort_by is read first, so sort_by_columns is ignored whenever sort_by is non-empty. With both
  // set, only the one sort_by column is used.
  if (const std::string one = settings.get_string("sort_by"); !one.empty()) {
    columns.push_back(one);
  } else {
    columns = settings.get_string_list("sort_by_columns");
  }
  if (columns.empty())
    return ActionResult::failure("Either sort_by or sort_by_columns is required");
  const bool descending = settings.get_bool("descending");
  const fs::path input = resolve_path(input_text);
  const fs::path output = resolve_path(output_text);
  std::error_code ec;
  // The error_code overload does not throw, so a filesystem error while checking is reported the
  // same as a missing file.
  if (!fs::exists(input, ec)) {
    return ActionResult::failure(fmt::format("Input file not found: {}", input.string()));
  }

  try {
    refuse_output_over_input(input, output);
    std::shared_ptr<CsvTable> table = read_csv_table(input);
    // A file with only a header row has no data rows and is reported as an error, not written out
    // empty.
    if (table->row_count() == 0) throw Error("No data to sort");
    std::vector<std::size_t> positions;
    // Key columns are resolved in the order given, and the first unknown name stops the action
    // before anything is sorted or written.
    for (const std::string& name : columns) {
      std::optional<std::size_t> position = table->find_column(name);
      if (!position) throw Error(fmt::format("Column not found: {}", name));
      positions.push_back(*position);
    }

    // Texts compare byte by byte, which for UTF-8 is code-point order; a missing cell is an
    // empty text. Equal keys keep their file order in both directions.
    auto order = std::make_shared<std::vector<std::size_t>>(table->row_count());
    for (std::size_t row = 0; row < order->size(); ++row) (*order)[row] = row;
    const CsvTable& t = *table;
    // The first key whose texts differ decides. Equal texts return false in both directions, which
    // keeps the ordering strict and lets stable_sort preserve file order for ties.
    auto compare = [&](std::size_t a, std::size_t b) {
      for (std::size_t column : positions) {
        int c = t.text(a, column).compare(t.text(b, column));
        if (c != 0) return descending ? c > 0 : c < 0;
      }
      return false;
    };
    // The one-key branch gives the same order the compare lambda would give for a single column.
    if (positions.size() == 1) {
      // One key: compare through a flat array of views rather than the table's rows.
      const std::size_t column = positions.front();
      std::vector<std::pair<std::string_view, std::size_t>> keys(t.row_count());
      for (std::size_t row = 0; row < keys.size(); ++row) keys[row] = {t.text(row, column), row};
      std::stable_sort(keys.begin(), keys.end(), [descending](const auto& a, const auto& b) {
        return descending ? a.first > b.first : a.first < b.first;
      });
      // Writes the row indices back out in their sorted order, replacing the identity order set
      // above.
      for (std::size_t i = 0; i < keys.size(); ++i) (*order)[i] = keys[i].second;
    } else {
      std::stable_sort(order->begin(), order->end(), compare);
    }

    // Missing parent folders of the output are created, so the output may go into a new directory.
    if (output.has_parent_path()) fs::create_directories(output.parent_path());
    write_csv_rows(output, t, *order);

    Json data = Json::object();
    data["output_file"] = output.string();
    data["rows"] = t.row_count();
    ActionResult result = ActionResult::ok(
        fmt::format("Sorted {} rows by {}", t.row_count(), join(columns, ", ")), std::move(data));
    // The table and order are moved only after their last use through t and *order, handing both
    // to the deferred records.
    result.deferred = deferred_records(std::move(table), std::move(order));
    return result;
  } catch (const std::exception& e) {
    return ActionResult::failure(fmt::format("Error sorting spreadsheet: {}", e.what()));
  }
}

}  // namespace pavix
