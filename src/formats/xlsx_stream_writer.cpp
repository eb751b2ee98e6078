/*
 * Writes a new one-sheet workbook through libxlsxwriter into the temporary path of an
 * AtomicFileWriter. The constructor creates the workbook in constant-memory mode and adds the
 * sheet and one shared date format. append_row checks the row limit, then writes each cell by its
 * kind at row index rows_. commit closes the workbook, which writes the file, and only then
 * commits the AtomicFileWriter. Rows must all be appended before commit, and if no commit happens,
 * ~Impl closes the workbook so libxlsxwriter frees it.
 */
#include "formats/xlsx_stream_writer.hpp"

#include <fmt/format.h>
#include <xlsxwriter.h>

#include <charconv>
#include <cmath>
#include <string>

#include "util/atomic_file.hpp"
#include "util/errors.hpp"

namespace pavix {

struct XlsxStreamWriter::Impl {
  std::unique_ptr<AtomicFileWriter> file;
  lxw_workbook* workbook = nullptr;
  lxw_worksheet* sheet = nullptr;
  lxw_format* date_format = nullptr;
  ~Impl() {
    // A workbook never closed is left unwritten; closing is the only way libxlsxwriter frees it,
    // so it writes the temporary file, which the AtomicFileWriter then removes.
    if (workbook) workbook_close(workbook);
  }
};

namespace {

// Adds libxlsxwriter's text for the error code to the message; being [[noreturn]], callers need no
// code after it.
[[noreturn]] void fail(std::string_view what, lxw_error error) {
  throw Error(fmt::format("{}: {}", what, lxw_strerror(error)));
}

}  // namespace

XlsxStreamWriter::XlsxStreamWriter(const std::filesystem::path& target, std::string_view sheet_name,
                                   std::uint32_t max_rows)
    : impl_(std::make_unique<Impl>()), max_rows_(std::min(max_rows, kXlsxMaxRows)) {
  impl_->file = std::make_unique<AtomicFileWriter>(target);
  lxw_workbook_options options{};
  // In constant-memory mode rows are flushed in ascending order; rows_ only grows, which keeps
  // that order.
  options.constant_memory = LXW_TRUE;
  const std::string temporary = impl_->file->temporary_path().string();
  // The workbook writes to the temporary name, so the target is not touched before commit.
  impl_->workbook = workbook_new_opt(temporary.c_str(), &options);
  if (!impl_->workbook) throw Error(fmt::format("cannot start the workbook {}", target.string()));
  const std::string name(sheet_name);
  impl_->sheet = workbook_add_worksheet(impl_->workbook, name.c_str());
  if (!impl_->sheet) throw Error(fmt::format("cannot add the sheet '{}'", name));
  // One format, shared by every date cell this writer writes.
  impl_->date_format = workbook_add_format(impl_->workbook);
  format_set_num_format(impl_->date_format, "yyyy-mm-dd hh:mm:ss");
}

XlsxStreamWriter::~XlsxStreamWriter() = default;

void XlsxStreamWriter::next_row() {
  // The check runs before any cell is written, so a full sheet throws with rows_ and the file
  // unchanged; with max_rows_ 3 and rows_ 3 it throws.
  if (rows_ >= max_rows_) {
    throw Error(
        fmt::format("the rows don't fit in one sheet, which holds at most {} rows", max_rows_));
  }
}

void XlsxStreamWriter::append_row(std::span<const XlsxCellView> cells, bool dates_from_1904) {
  next_row();
  if (cells.size() > kXlsxMaxColumns) {
    throw Error(fmt::format("a row of {} cells doesn't fit in a sheet (at most {} columns)",
                            cells.size(), kXlsxMaxColumns));
  }
  lxw_worksheet* sheet = impl_->sheet;
  // rows_ is the zero-based index of the next row; messages add 1 for the sheet's row number.
  const lxw_row_t row = rows_;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const XlsxCellView& cell = cells[i];
    const auto column = static_cast<lxw_col_t>(i);
    lxw_error error = LXW_NO_ERROR;
    switch (cell.kind) {
      case XlsxKind::empty:
        continue;
      case XlsxKind::boolean:
        // Only the exact text "1" is true; "true" or "TRUE" write false.
        error = worksheet_write_boolean(sheet, row, column, cell.text == "1", nullptr);
        break;
      case XlsxKind::number:
      case XlsxKind::date: {
        double value = 0;
        auto [ptr, ec] =
            std::from_chars(cell.text.data(), cell.text.data() + cell.text.size(), value);
        // Text that doesn't parse as a number, or parses to infinity or NaN, is kept as a string
        // cell rather than dropped.
        if (ec != std::errc() || !std::isfinite(value)) {
          error =
              worksheet_write_string(sheet, row, column, std::string(cell.text).c_str(), nullptr);
        } else if (cell.kind == XlsxKind::date) {
          // 1 January 1904 is serial 1462 when counting from 1900.
          error = worksheet_write_number(sheet, row, column, value + (dates_from_1904 ? 1462 : 0),
                                         impl_->date_format);
        } else {
          error = worksheet_write_number(sheet, row, column, value, nullptr);
        }
        break;
      }
      default:
        error = worksheet_write_string(sheet, row, column, std::string(cell.text).c_str(), nullptr);
        break;
    }
    if (error != LXW_NO_ERROR) {
      fail(fmt::format("cannot write row {}, column {}", row + 1, column_letters(column + 1)),
           error);
    }
  }
  // rows_ advances only after every cell of the row was written without error.
  ++rows_;
}

void XlsxStreamWriter::append_texts(std::span<const std::string> texts) {
  std::vector<XlsxCellView> cells;
  cells.reserve(texts.size());
  // Each view refers to a string in `texts`, which outlives this call.
  for (const std::string& text : texts) cells.push_back({XlsxKind::text, text});
  append_row(cells);
}

void XlsxStreamWriter::commit() {
  // The handle is cleared before the error check, so ~Impl never closes the workbook a second
  // time; on failure the AtomicFileWriter is not committed.
  lxw_error error = workbook_close(impl_->workbook);
  impl_->workbook = nullptr;
  if (error != LXW_NO_ERROR) fail("cannot write the workbook", error);
  impl_->file->commit();
}

}  // namespace pavix
