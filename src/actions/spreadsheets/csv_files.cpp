/*
 * Helpers the CSV actions share for turning settings into paths and moving tables in and out.
 * Paths are resolved from settings, outputs that name the input are refused, a CSV is read into a
 * shared CsvTable, and chosen rows are written back under its header through CsvWriter.
 * start_column_rewrite chains these steps for actions given a record of columns. deferred_records
 * puts off building the records of kept rows until the data entry is read.
 */
#include "actions/spreadsheets/csv_files.hpp"

#include <fmt/format.h>

#include "actions/common/file_rules.hpp"
#include "actions/common/path_helpers.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;

// From /a/report.csv and deduped: /a/report_deduped.csv. The stem stops at the last dot, so
// data.tar.csv gives data.tar_deduped.csv; a name without extension just gets the suffix.
fs::path default_output_path(const fs::path& input, std::string_view suffix) {
  return input.parent_path() /
         fmt::format("{}_{}{}", input.stem().string(), suffix, input.extension().string());
}

// Throws Error instead of returning a failure, so callers need no check.
void refuse_output_over_input(const fs::path& input, const fs::path& output) {
  if (names_same_file(input, output)) {
    throw Error(fmt::format("the output file {} is the input file; choose another output_file",
                            output.string()));
  }
}

std::optional<ActionResult> missing_input_failure(const fs::path& input) {
  std::error_code ec;
  if (fs::exists(input, ec)) return std::nullopt;
  return ActionResult::failure(fmt::format("File does not exist: {}", input.string()));
}

fs::path output_or_beside_input(const ActionSettings& settings, const fs::path& input,
                                std::string_view suffix) {
  const std::string text = settings.get_string("output_file");
  // An empty output_file falls back to the input's folder, with the suffix added to the input's
  // name.
  fs::path output = text.empty() ? default_output_path(input, suffix) : resolve_path(text);
  refuse_output_over_input(input, output);
  return output;
}

// Reports problems in failure instead of throwing, so callers check it first. A missing input
// leaves both paths set; an absent setting leaves both empty.
ConverterPaths converter_paths(const ActionSettings& settings) {
  ConverterPaths paths;
  const std::string input_text = settings.get_string("input_file");
  const std::string output_text = settings.get_string("output_file");
  if (input_text.empty() || output_text.empty()) {
    paths.failure = ActionResult::failure("input_file and output_file are required");
    return paths;
  }
  paths.input = resolve_path(input_text);
  paths.output = resolve_path(output_text);
  std::error_code ec;
  if (!fs::exists(paths.input, ec)) {
    paths.failure =
        ActionResult::failure(fmt::format("Input file not found: {}", paths.input.string()));
  }
  return paths;
}

// Run once the paths pass: refuses an output over the input, then creates its folders.
void prepare_converter_output(const ConverterPaths& paths) {
  refuse_output_over_input(paths.input, paths.output);
  if (paths.output.has_parent_path()) fs::create_directories(paths.output.parent_path());
}

const Json& column_record(const Json& value, std::string_view setting) {
  if (!value.is_object()) {
    throw SettingError(fmt::format("{} must be a record from column name to name, not {}", setting,
                                   value.type_name()));
  }
  return value;
}

void print_processing(std::string_view title, const fs::path& input) {
  print_line();
  print_line(title);
  print_line(fmt::format("  Processing {}...", file_name_text(input)));
  print_line();
}

std::shared_ptr<CsvTable> read_csv_table(const fs::path& input) {
  return std::make_shared<CsvTable>(CsvTable::read(input));
}

void write_csv_rows(const fs::path& output, const CsvTable& table,
                    const std::vector<std::size_t>& rows) {
  CsvWriter writer(output);
  writer.header(table);
  // Rows go out in the order given; a repeated index repeats the row.
  for (std::size_t row : rows) writer.table_row(table, row);
  writer.commit();
}

void write_csv_table(const fs::path& output, const CsvTable& table) {
  CsvWriter writer(output);
  writer.header(table);
  for (std::size_t row = 0; row < table.row_count(); ++row) writer.table_row(table, row);
  writer.commit();
}

ColumnRewrite start_column_rewrite(const ActionSettings& settings, std::string_view setting,
                                   std::string_view suffix, std::string_view title) {
  ColumnRewrite start;
  const std::string input_text = settings.get_string("input_file");
  start.columns = settings.get(std::string(setting), Json::object());
  // A columns setting that is_truthy rejects fails the same way as an absent one.
  if (input_text.empty() || !is_truthy(start.columns)) {
    start.failure = ActionResult::failure(fmt::format("input_file and {} are required", setting));
    return start;
  }
  column_record(start.columns, setting);
  start.input = resolve_path(input_text);
  // The assignment stores the optional failure and returns once it holds one.
  if ((start.failure = missing_input_failure(start.input))) return start;
  start.output = output_or_beside_input(settings, start.input, suffix);

  print_processing(title, start.input);
  start.table = read_csv_table(start.input);
  // An empty table sets failure but leaves table, input and output filled.
  if (start.table->row_count() == 0) start.failure = ActionResult::failure("File is empty");
  return start;
}

std::shared_ptr<const DeferredEntries> deferred_records(
    std::shared_ptr<const CsvTable> table, std::shared_ptr<const std::vector<std::size_t>> rows) {
  return std::make_shared<DeferredEntries>(
      DeferredEntries{{"data", [table = std::move(table), rows = std::move(rows)] {
                         // Null rows means every record of the table; the captured pointers keep
                         // table and rows alive until the entry is read.
                         return rows ? table->records(*rows) : table->records();
                       }}});
}

std::string file_name_text(const fs::path& path) {
  return path.filename().string();
}

}  // namespace pavix
