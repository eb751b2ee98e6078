// excel_to_csv: one sheet of a workbook as a CSV file, formula cells as their formulas.
#include <fmt/format.h>

#include "actions/spreadsheets/csv_files.hpp"
#include "actions/spreadsheets/workbook_actions.hpp"
#include "formats/csv_table.hpp"
#include "formats/xlsx_reader.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace pavix {
namespace {

// The rows after the first as records keyed by the first row's texts.
Json sheet_records(const XlsxRows& rows) {
  // Builds the records lazily for the deferred data entry. Rows are numbered from 1, so row 1
  // supplies the keys and rows 2 to last_row each become one record; a repeated key keeps the
  // value of its later cell.
  Json records = Json::array();
  if (rows.empty()) return records;
  std::vector<XlsxCellView> cells;
  rows.row(1, cells);
  std::vector<std::string> keys;
  for (const XlsxCellView& cell : cells) keys.push_back(rows.text_form(cell));
  for (std::uint32_t r = 2; r <= rows.last_row(); ++r) {
    rows.row(r, cells);
    Json record = Json::object();
    for (std::size_t i = 0; i < keys.size(); ++i) record[keys[i]] = rows.json_value(cells[i]);
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace

ActionResult actions::excel_to_csv(const ActionSettings& settings, ActionContext&, StateManager&) {
  const ConverterPaths paths = converter_paths(settings);
  if (paths.failure) return *paths.failure;
  const std::string sheet_name = settings.get_string("sheet_name");
  try {
    prepare_converter_output(paths);
    XlsxReader reader = XlsxReader::open(paths.input);
    // The workbook's active sheet is used unless sheet_name picks another one.
    std::size_t sheet = reader.active_sheet();
    if (!sheet_name.empty()) {
      std::optional<std::size_t> found = reader.find_sheet(sheet_name);
      if (!found) {
        throw Error(fmt::format("the workbook has no sheet named '{}' (its sheets: {})", sheet_name,
                                join(reader.sheet_names(), ", ")));
      }
      sheet = *found;
    }
    // The rows are shared so the deferred entry can still read them after this function returns.
    // sheet_records runs only when that entry is evaluated.
    auto rows = std::make_shared<XlsxRows>(reader.read_sheet(sheet, XlsxValues::formulas));

    CsvWriter writer(paths.output);
    std::vector<XlsxCellView> cells;
    // Every row from 1 to last_row is written, so blank rows in between become empty CSV lines.
    for (std::uint32_t r = 1; r <= rows->last_row(); ++r) {
      rows->row(r, cells);
      for (const XlsxCellView& cell : cells) writer.field(rows->text_form(cell));
      writer.end_row();
    }
    writer.commit();

    const std::uint32_t count = rows->last_row();
    Json data = Json::object();
    data["output_file"] = paths.output.string();
    data["rows"] = count;
    ActionResult result =
        ActionResult::ok(fmt::format("Converted Excel to CSV: {} rows", count), std::move(data));
    result.deferred = std::make_shared<DeferredEntries>(
        DeferredEntries{{"data", [rows] { return sheet_records(*rows); }}});
    return result;
  } catch (const std::exception& e) {
    return ActionResult::failure(fmt::format("Error converting Excel to CSV: {}", e.what()));
  }
}

}  // namespace pavix
