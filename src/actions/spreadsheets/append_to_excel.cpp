#include "actions/spreadsheets/append_to_excel.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "actions/common/output_commit.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/common/record_rows.hpp"
#include "formats/xlsx_workbook.hpp"
#include "storage/logger.hpp"
#include "util/atomic_file.hpp"
#include "util/display_form.hpp"
#include "util/file_lock.hpp"
#include "util/json.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// How long an append waits for another one to finish with the same workbook.
constexpr std::chrono::seconds kWorkbookLockWait{60};

// ".<name>.pavix-lock" beside the workbook; it exists only while an append holds it.
fs::path lock_file_for(const fs::path& workbook) {
  return workbook.parent_path() / ("." + workbook.filename().string() + ".pavix-lock");
}

}  // namespace

ActionResult actions::append_to_excel(const ActionSettings& settings, ActionContext&,
                                      StateManager& state) {
  const std::string file_text = settings.get_string("file", "~/Documents/Expenses.xlsx");
  const std::string sheet_name = settings.get_string("sheet");
  const std::vector<std::string> columns = settings.get_string_list("columns");
  const Json items = data_items(settings.get("data", Json::array()));

  const fs::path path = resolve_path(file_text);
  if (path.has_parent_path()) fs::create_directories(path.parent_path());

  // A workbook reached through a symbolic link is read and written where the link points; a
  // read-only one is left alone.
  fs::path target;
  std::optional<FileLock> lock;
  try {
    target = output_target(path, /*writing=*/!items.empty());
    // From reading to the rename, so that two workflows appending to one workbook at once
    // take turns instead of one overwriting the other's rows.
    if (!items.empty()) lock = FileLock::acquire(lock_file_for(target), kWorkbookLockWait);
  } catch (const std::exception& e) {
    logger().error("Error saving workbook: {}", e.what());
    return ActionResult::failure(fmt::format("Error saving Excel file: {}", e.what()));
  }

  std::optional<XlsxWorkbook> workbook;
  XlsxSheet* sheet = nullptr;
  try {
    std::error_code ec;
    workbook.emplace(fs::exists(target, ec) ? XlsxWorkbook::open(target) : XlsxWorkbook::create());
    sheet = &workbook->sheet(sheet_name);
  } catch (const SheetNameError& e) {
    return ActionResult::failure(fmt::format("Invalid sheet name: {}", e.what()));
  } catch (const std::exception& e) {
    logger().error("Error loading workbook: {}", e.what());
    return ActionResult::failure(fmt::format("Error loading Excel file: {}", e.what()));
  }

  if (sheet->is_empty() && !columns.empty()) {
    sheet->write_header(columns);
    logger().info("Added column headers: {}", repr_form(Json(columns)));
  }
  // An empty sheet counts as one row, so data starts in row 2 with or without a header.
  std::uint32_t next_row = std::max<std::uint32_t>(sheet->last_row(), 1) + 1;

  if (items.empty()) {
    Json data = Json::object();
    data["rows_added"] = 0;
    return ActionResult::ok("No data to append", data);
  }

  // Keys of the first record decide the mapping of every column, once for all rows.
  const std::vector<std::string> column_keys =
      column_keys_for(columns, items, spreadsheet_column_synonyms());

  const std::size_t total = items.size();
  if (next_row - 1 + total > kXlsxMaxRows) {
    logger().warning("Data would exceed Excel's {} row limit. Will truncate.", kXlsxMaxRows);
  }
  std::size_t added = 0;
  std::size_t skipped = 0;
  for (const Json& item : items) {
    if (next_row > kXlsxMaxRows) {
      skipped = total - added;
      logger().warning("Reached Excel row limit ({}). Skipped {} rows.", kXlsxMaxRows, skipped);
      break;
    }
    // A value that can't go into a cell throws here, before anything is saved.
    sheet->append_row(next_row, row_values(item, column_keys));
    ++next_row;
    ++added;
  }

  try {
    sheet->fit_column_widths();
  } catch (const std::exception& e) {
    logger().warning("Could not auto-fit columns: {}", e.what());
  }

  try {
    std::string bytes = workbook->to_bytes();
    AtomicFileWriter writer(target);
    writer.write(bytes);
    commit_output(state, writer);
  } catch (const std::exception& e) {
    logger().error("Error saving workbook: {}", e.what());
    return ActionResult::failure(fmt::format("Error saving Excel file: {}", e.what()));
  }
  logger().info("Saved workbook with {} new rows", added);

  std::string message = fmt::format("Added {} rows to {}", added, path.filename().string());
  if (skipped > 0) message += fmt::format(" (⚠️  {} rows skipped due to Excel limit)", skipped);
  Json data = Json::object();
  data["file"] = path.string();
  data["sheet"] = sheet_name.empty() ? "Active" : sheet_name;
  data["rows_skipped"] = skipped;
  data["rows_added"] = added;
  return ActionResult::ok(message, data);
}

}  // namespace pavix
