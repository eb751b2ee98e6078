// A new workbook of one worksheet written row by row, with libxlsxwriter in constant-memory
// mode: each row goes to disk as it is finished, so a sheet of a million rows costs no more
// memory than one. Texts are always string cells (never read as numbers or formulas); numbers,
// booleans and dates keep their kind. The file is made under a temporary name in the target's
// folder and renamed into place by commit(); without commit() the target is never touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "formats/xlsx_cells.hpp"
#include "formats/xlsx_reader.hpp"

namespace pavix {

class XlsxStreamWriter {
 public:
  // Throws pavix::Error when the temporary file can't be made. `max_rows` is the sheet's row
  // limit (the format's, unless a caller needs less).
  XlsxStreamWriter(const std::filesystem::path& target, std::string_view sheet_name,
                   std::uint32_t max_rows = kXlsxMaxRows);
  ~XlsxStreamWriter();
  XlsxStreamWriter(const XlsxStreamWriter&) = delete;
  XlsxStreamWriter& operator=(const XlsxStreamWriter&) = delete;

  // Writes the next row from the first column on; empty cells stay empty. Date serial numbers
  // count from 1904 when `dates_from_1904` (the new workbook counts from 1900). Throws
  // pavix::Error when the sheet is full (no row is then written) or a value can't be stored.
  void append_row(std::span<const XlsxCellView> cells, bool dates_from_1904 = false);
  // The same for texts only.
  void append_texts(std::span<const std::string> texts);

  std::uint32_t rows() const { return rows_; }

  // Writes the workbook and renames it into place. Throws pavix::Error.
  void commit();

 private:
  void next_row();

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint32_t rows_ = 0;
  std::uint32_t max_rows_;
};

}  // namespace pavix
