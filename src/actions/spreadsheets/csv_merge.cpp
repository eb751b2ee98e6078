// csv_merge: the rows of several CSV files stacked under the union or the intersection of their
// columns.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "actions/common/path_helpers.hpp"
#include "actions/spreadsheets/csv_files.hpp"
#include "actions/spreadsheets/reshape_actions.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// One input with, for every output column, the position of that column in the file (the first
// of its name), or nothing when the file lacks it.
struct MergeInput {
  std::shared_ptr<CsvTable> table;
  // Parallel to the final column list: entry i is where output column i sits in this file.
  std::vector<std::optional<std::size_t>> positions;
};

// A column the file lacks is written as empty text, so in the output file a missing column and an
// empty cell look the same, while the deferred records give null for it.
std::string_view merged_cell(const MergeInput& in, std::size_t row, std::size_t column) {
  const std::optional<std::size_t>& position = in.positions[column];
  return position ? in.table->text(row, *position) : std::string_view();
}

}  // namespace

ActionResult actions::csv_merge(const ActionSettings& settings, ActionContext&, StateManager&) {
  const std::vector<std::string> input_texts = settings.get_string_list("input_files");
  // Fewer than two paths fails before anything is printed or read.
  if (input_texts.size() < 2) return ActionResult::failure("At least 2 input_files required");
  const std::string output_text = settings.get_string("output_file");
  if (output_text.empty()) return ActionResult::failure("output_file is required");
  // Any strategy other than exactly "union" keeps only the columns that every file has.
  const bool union_of_columns = settings.get_string("merge_strategy", "union") == "union";
  const fs::path output = resolve_path(output_text);

  print_line();
  print_line("  🔗 CSV Merger");
  print_line(fmt::format("  Merging {} file(s)...", input_texts.size()));
  print_line();

  auto inputs = std::make_shared<std::vector<MergeInput>>();
  std::vector<fs::path> paths;
  for (const std::string& text : input_texts) paths.push_back(resolve_path(text));
  // Every path is checked before any file is read, so a missing input or one that is the output
  // stops the action with nothing read or written.
  for (const fs::path& path : paths) {
    if (std::optional<ActionResult> missing = missing_input_failure(path)) return *missing;
    refuse_output_over_input(path, output);
  }
  // Read errors are not caught in this function and leave it as exceptions.
  for (const fs::path& path : paths) {
    inputs->push_back({read_csv_table(path), {}});
    print_line(fmt::format("  ✓ Read {} rows from {}", inputs->back().table->row_count(),
                           file_name_text(path)));
  }

  // Names sorted by their UTF-8 bytes, which is code-point order.
  std::set<std::string> columns;
  for (std::size_t i = 0; i < inputs->size(); ++i) {
    std::vector<std::string> names = (*inputs)[i].table->column_names();
    std::set<std::string> own(names.begin(), names.end());
    // The first file seeds the set. Example: a.csv with id,name and b.csv with id,price give
    // id,name,price by union, and id alone otherwise.
    if (i == 0 || union_of_columns) {
      columns.insert(own.begin(), own.end());
    } else {
      std::erase_if(columns, [&](const std::string& name) { return !own.contains(name); });
    }
  }
  // Shared so that the deferred closure below keeps the same list.
  auto column_list = std::make_shared<std::vector<std::string>>(columns.begin(), columns.end());
  std::size_t total = 0;
  for (MergeInput& in : *inputs) {
    for (const std::string& name : *column_list)
      in.positions.push_back(in.table->find_column(name));
    total += in.table->row_count();
  }

  print_line();
  print_line(
      fmt::format("  Final columns ({}): {}", column_list->size(), join(*column_list, ", ")));
  CsvWriter writer(output);
  // The header is the sorted column list, followed by each file's rows in the order the files were
  // given.
  writer.row(*column_list);
  for (const MergeInput& in : *inputs) {
    for (std::size_t row = 0; row < in.table->row_count(); ++row) {
      for (std::size_t column = 0; column < column_list->size(); ++column) {
        writer.field(merged_cell(in, row, column));
      }
      writer.end_row();
    }
  }
  writer.commit();
  print_line();
  print_line(fmt::format("  💾 Saved {} rows to {}", total, output.string()));

  Json data = Json::object();
  data["files_merged"] = inputs->size();
  data["total_rows"] = total;
  data["columns"] = *column_list;
  data["output_file"] = output.string();
  ActionResult result = ActionResult::ok(
      fmt::format("Merged {} files into {} rows", inputs->size(), total), std::move(data));
  // The closure holds the shared `inputs` and `column_list`, keeping the tables alive until the
  // records are built.
  result.deferred = std::make_shared<DeferredEntries>(DeferredEntries{
      {"data", [inputs, column_list] {
         Json records = Json::array();
         for (const MergeInput& in : *inputs) {
           for (std::size_t row = 0; row < in.table->row_count(); ++row) {
             Json record = Json::object();
             for (std::size_t column = 0; column < column_list->size(); ++column) {
               const std::optional<std::size_t>& position = in.positions[column];
               std::optional<std::string_view> cell =
                   position ? in.table->cell(row, *position) : std::nullopt;
               // Null when the file lacks the column or the row is too short to hold it.
               record[(*column_list)[column]] = cell ? Json(std::string(*cell)) : Json();
             }
             records.push_back(std::move(record));
           }
         }
         return records;
       }}});
  return result;
}

}  // namespace pavix
