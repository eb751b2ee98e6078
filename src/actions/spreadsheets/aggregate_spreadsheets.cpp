// aggregate_spreadsheets: the data rows of every workbook of a folder, stacked by position under
// the first workbook's header into one new workbook, each row with the name of its workbook.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "actions/common/file_rules.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/spreadsheets/csv_files.hpp"
#include "actions/spreadsheets/workbook_actions.hpp"
#include "engine/action_settings.hpp"
#include "formats/xlsx_reader.hpp"
#include "formats/xlsx_stream_writer.hpp"
#include "storage/logger.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Header of the extra column added after the first workbook's header cells when include_filename
// is set; deferred records use it as the key for the workbook name.
constexpr std::string_view kSourceColumn = "Source File";

// A cell counts as filled only with a non-empty kind and non-empty text, so a row whose cells all
// have empty text is blank.
bool holds_value(const XlsxCellView& cell) {
  return cell.kind != XlsxKind::empty && !cell.text.empty();
}

// The rows one workbook added, kept to build the result's records only when they are read.
struct AddedRows {
  // Held through the shared vector the deferred data entry captures, so the sheet's cells stay
  // readable after the action returns.
  std::shared_ptr<const XlsxRows> rows;
  // Sheet row numbers, from 2 up and in sheet order, of exactly the rows written to the master;
  // blank rows are left out.
  std::vector<std::uint32_t> numbers;
  std::string file_name;
};

// The workbooks of the folder that match the pattern: regular files only (no link is followed),
// by name.
std::vector<fs::path> workbooks_in(const fs::path& folder, const std::string& pattern) {
  std::vector<fs::path> found;
  for (const fs::path& path : glob_one_pattern(folder, pattern)) {
    std::error_code ec;
    // symlink_status describes a link itself, so links fail the regular test and are dropped; a
    // failed query also yields a non-regular type.
    if (fs::symlink_status(path, ec).type() == fs::file_type::regular) found.push_back(path);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

// Reads one sheet per workbook in sorted order, writes the first non-empty sheet's row 1 as header
// and each non-blank later row to a streamed master, then returns counts and a deferred data
// entry.
ActionResult actions::aggregate_spreadsheets(const ActionSettings& settings, ActionContext&,
                                             StateManager&) {
  const fs::path folder = resolve_path(settings.get_string("input_folder", "~/Documents"));
  const std::string pattern = settings.get_string("file_pattern", "*.xlsx");
  const fs::path output = resolve_path(settings.get_string("output_file", "~/aggregated.xlsx"));
  const std::string sheet_name = settings.get_string("sheet_name");
  const bool include_filename = settings.get_bool("include_filename", true);
  // Rows are stacked by position whichever way they are combined.
  const std::string mode = settings.get_string("combine_mode", "append");
  if (mode != "append" && mode != "merge") {
    // Thrown before the try below, so a bad mode leaves this function as an exception rather than
    // a failure result.
    throw SettingError(fmt::format("combine_mode must be append or merge, not '{}'", mode));
  }

  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return ActionResult::failure(fmt::format("Input folder does not exist: {}", folder.string()));
  }
  try {
    // Created before the inputs are listed; a failure throws into the catch at the end and becomes
    // a failure result.
    if (output.has_parent_path()) fs::create_directories(output.parent_path());
    const std::vector<fs::path> books = workbooks_in(folder, pattern);
    if (books.empty()) {
      return ActionResult::failure(
          fmt::format("No Excel files found matching pattern: {}", pattern));
    }
    // A master from an earlier run among the inputs would be read into itself run after run.
    for (const fs::path& book : books) {
      if (names_same_file(book, output)) {
        throw Error(fmt::format(
            "the output file {} is one of the workbooks it gathers; choose an output_file outside "
            "{} or not matching {}",
            output.string(), folder.string(), pattern));
      }
    }

    print_line();
    print_line(fmt::format("  Aggregating {} Excel files...", books.size()));
    print_line(fmt::format("  Output: {}", output.string()));
    print_line();

    XlsxStreamWriter master(output, "Aggregated Data");
    std::optional<std::vector<Json>> header;
    std::vector<std::string> keys;  // the header cells as record keys
    // Header cell count without Source File. Shorter rows are padded to it so the name falls under
    // Source File; longer rows are kept whole, which puts the name further right.
    std::size_t header_width = 0;
    std::size_t total_rows = 0;
    Json files = Json::array();
    Json failed_files = Json::array();
    std::vector<AddedRows> added;
    std::vector<XlsxCellView> cells;

    for (std::size_t index = 0; index < books.size(); ++index) {
      const fs::path& book = books[index];
      const std::string name = file_name_text(book);
      print_line(fmt::format("  [{}/{}] Processing {}...", index + 1, books.size(), name));
      std::shared_ptr<XlsxRows> rows;
      try {
        XlsxReader reader = XlsxReader::open(book);
        std::size_t sheet = reader.active_sheet();
        // A sheet_name this workbook lacks falls back to its active sheet instead of failing it.
        if (!sheet_name.empty()) sheet = reader.find_sheet(sheet_name).value_or(sheet);
        // Formula cells are read as computed values. Any exception while opening or reading fails
        // only this workbook, and the loop moves on.
        rows = std::make_shared<XlsxRows>(reader.read_sheet(sheet, XlsxValues::computed));
      } catch (const std::exception& e) {
        logger().error("Error processing {}: {}", name, e.what());
        print_line(fmt::format("       ✗ Error: {}", e.what()));
        failed_files.push_back(book.string());
        continue;
      }
      // An empty sheet adds nothing to files or failed_files, so it is counted neither processed
      // nor failed.
      if (rows->empty()) {
        print_line("       ℹ Empty sheet");
        continue;
      }

      if (!header) {
        // Row 1 of this first non-empty sheet is the header; the loop below skips row 1 of every
        // sheet without comparing it to this one.
        rows->row(1, cells);
        header.emplace();
        std::vector<XlsxCellView> header_cells = cells;
        for (const XlsxCellView& cell : cells) {
          header->push_back(rows->json_value(cell));
          // text_form gives the record key; two header cells with the same text share one key, so
          // in each record the later column's value wins.
          keys.push_back(rows->text_form(cell));
        }
        header_width = cells.size();
        const std::string source(kSourceColumn);
        if (include_filename) {
          header->push_back(source);
          header_cells.push_back({XlsxKind::text, source});
        }
        // The header row uses the first workbook's 1904-dates flag; each data row passes its own
        // workbook's flag.
        master.append_row(header_cells, rows->dates_from_1904());
      }

      AddedRows kept{rows, {}, name};
      for (std::uint32_t r = 2; r <= rows->last_row(); ++r) {
        rows->row(r, cells);
        if (std::none_of(cells.begin(), cells.end(), holds_value)) continue;
        // With a 4-cell header, a row of 2 cells is padded to 4 and the name goes at index 4,
        // under Source File.
        if (cells.size() < header_width) cells.resize(header_width);
        if (include_filename) cells.push_back({XlsxKind::text, name});
        master.append_row(cells, rows->dates_from_1904());
        kept.numbers.push_back(r);
      }
      const std::size_t count = kept.numbers.size();
      total_rows += count;
      print_line(fmt::format("       ✓ Added {} rows", count));
      files.push_back(Json{{"file", book.string()}, {"file_name", name}, {"rows_added", count}});
      added.push_back(std::move(kept));
    }

    // The master is finished only here, after every workbook is read; an exception earlier skips
    // this and returns a failure.
    master.commit();

    const std::size_t processed = files.size();
    const std::size_t failed = failed_files.size();
    print_line();
    print_line(fmt::format("  ✓ Aggregated data from {} files", processed));
    print_line(fmt::format("  ✓ Total rows: {}", total_rows));
    print_line(fmt::format("  ✓ Saved to: {}", file_name_text(output)));
    if (failed) print_line(fmt::format("  ✗ Failed to process {} files", failed));
    print_line();

    Json data = Json::object();
    data["output_file"] = output.string();
    data["files_processed"] = processed;
    data["total_rows"] = total_rows;
    data["failed"] = failed;
    data["files"] = std::move(files);
    data["failed_files"] = std::move(failed_files);
    data["headers"] = header ? Json(*header) : Json();
    std::string message =
        fmt::format("Aggregated {} spreadsheets ({} total rows)", processed, total_rows);
    if (failed) message += fmt::format(", {} failed", failed);
    // Succeeds only when no workbook failed to read, though rows from the others are saved either
    // way.
    ActionResult result(failed == 0, std::move(message), std::move(data));
    auto shared = std::make_shared<const std::vector<AddedRows>>(std::move(added));
    result.deferred = std::make_shared<DeferredEntries>(DeferredEntries{
        {"data", [shared, keys, include_filename] {
           Json records = Json::array();
           std::vector<XlsxCellView> row;
           for (const AddedRows& book : *shared) {
             for (std::uint32_t number : book.numbers) {
               book.rows->row(number, row);
               Json record = Json::object();
               // Each header cell with the cell below it; the file name under Source File.
               for (std::size_t i = 0; i < keys.size(); ++i)
                 record[keys[i]] = i < row.size() ? book.rows->json_value(row[i]) : Json();
               if (include_filename) record[std::string(kSourceColumn)] = book.file_name;
               records.push_back(std::move(record));
             }
           }
           return records;
         }}});
    return result;
  } catch (const std::exception& e) {
    logger().error("Error aggregating spreadsheets: {}", e.what());
    return ActionResult::failure(fmt::format("Failed to aggregate spreadsheets: {}", e.what()));
  }
}

}  // namespace pavix
