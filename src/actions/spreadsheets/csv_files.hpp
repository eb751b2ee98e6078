// What the CSV actions share around the CSV layer: their default output names, the refusal to
// write over their input, the kept rows written out, and result records built only on demand.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/action_result.hpp"
#include "engine/action_settings.hpp"
#include "formats/csv_table.hpp"

namespace pavix {

// <input stem>_<suffix><input extension>, beside the input (sales.csv gives sales_deduped.csv).
std::filesystem::path default_output_path(const std::filesystem::path& input,
                                          std::string_view suffix);

// Throws pavix::Error when `output` is the input file, by name or as the same file through a
// link, so that an action never replaces the file it reads.
void refuse_output_over_input(const std::filesystem::path& input,
                              const std::filesystem::path& output);

// The failed result "File does not exist: <path>" when the input is missing, else nothing.
std::optional<ActionResult> missing_input_failure(const std::filesystem::path& input);

// The output of an action that writes beside its input by default: `output_file` resolved, or
// <input stem>_<suffix><input extension>; throws pavix::Error when it names the input.
std::filesystem::path output_or_beside_input(const ActionSettings& settings,
                                             const std::filesystem::path& input,
                                             std::string_view suffix);

// The files of a converter (csv_to_json, excel_to_csv, ...): `input_file` and `output_file`
// resolved; `failure` set to "input_file and output_file are required" when one is missing, or to
// "Input file not found: <path>" when the input is missing.
struct ConverterPaths {
  std::optional<ActionResult> failure;
  std::filesystem::path input;
  std::filesystem::path output;
};
ConverterPaths converter_paths(const ActionSettings& settings);

// Refuses an output that is the input, and creates the output's folder. Throws pavix::Error.
void prepare_converter_output(const ConverterPaths& paths);

// A setting that maps column names to rule, normaliser or strategy names; throws SettingError
// when it is not a record.
const Json& column_record(const Json& value, std::string_view setting);

// An empty line, the action's title, "  Processing <file name>..." and an empty line.
void print_processing(std::string_view title, const std::filesystem::path& input);

// Reads the input table; throws pavix::Error when it cannot.
std::shared_ptr<CsvTable> read_csv_table(const std::filesystem::path& input);

// Writes the table's header and the given rows (every field each row holds), through a
// temporary file renamed into place.
void write_csv_rows(const std::filesystem::path& output, const CsvTable& table,
                    const std::vector<std::size_t>& rows);
// The same for every row.
void write_csv_table(const std::filesystem::path& output, const CsvTable& table);

// The start shared by the actions that rewrite chosen columns of one CSV file by a record
// setting (column name to a normaliser or strategy name): `input_file` and the setting both
// given (else "input_file and <setting> are required"), the input present (else "File does not
// exist: <path>"), the output (`output_file`, or <input stem>_<suffix><extension> beside the
// input), the title printed, and the table read (else "File is empty" when it has no data row).
// `failure` is set when the action ends there.
struct ColumnRewrite {
  std::optional<ActionResult> failure;
  Json columns;
  std::filesystem::path input;
  std::filesystem::path output;
  std::shared_ptr<CsvTable> table;
};
ColumnRewrite start_column_rewrite(const ActionSettings& settings, std::string_view setting,
                                   std::string_view suffix, std::string_view title);

// A `data` entry holding the records of the given rows (all rows when `rows` is null), built
// only when the result's data is read whole.
std::shared_ptr<const DeferredEntries> deferred_records(
    std::shared_ptr<const CsvTable> table,
    std::shared_ptr<const std::vector<std::size_t>> rows = nullptr);

// The final part of a path, as the actions' messages name a file.
std::string file_name_text(const std::filesystem::path& path);

}  // namespace pavix
