// One worksheet part of an xlsx workbook, edited without building a tree: the part is read
// once to learn its last row, its used columns and the text lengths of its cells, and the
// edits (a header written into row 1, rows appended at the end, the dimension and the column
// widths) are spliced into the original text when the part is rendered. Everything else in
// the part stays byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/xlsx_cells.hpp"
#include "util/json_fwd.hpp"

namespace pavix {

// The length in characters of each shared string of a workbook, by index.
std::vector<std::uint32_t> shared_string_lengths(std::string_view shared_strings_xml);

class XlsxSheet {
 public:
  // Reads the part; cells holding shared strings take their lengths from `shared_lengths`.
  // Throws pavix::Error when the part is no worksheet.
  XlsxSheet(std::string xml, const std::vector<std::uint32_t>& shared_lengths);

  // At most one row, and no value in it.
  bool is_empty() const;
  // The highest row number that holds a row (0 when none).
  std::uint32_t last_row() const { return last_row_; }

  // Writes texts into row 1 from the first column on, keeping the formatting of cells already
  // there. Only for an empty sheet.
  void write_header(const std::vector<std::string>& names);
  // Appends a row below every existing one (row > last_row()). Values: text, number,
  // boolean, or null for an empty cell; anything else throws pavix::Error.
  void append_row(std::uint32_t row, const std::vector<Json>& values);
  // Sets each used column's width to its longest value as text plus 2, at most 50 (values
  // that are empty, zero or false don't count), keeping the columns' other settings.
  void fit_column_widths();

  bool changed() const { return changed_; }
  // The edited part. Leaves the object empty.
  std::string render();

 private:
  struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  struct Row1Cell {
    std::uint32_t column;
    std::string style;  // raw value of s, empty when none
    Range range;
  };

  class Scan;
  void scan(const std::vector<std::uint32_t>& shared_lengths);
  void widen(std::uint32_t column, std::size_t length);
  std::string element(std::string_view local) const;

  std::string xml_;
  std::string prefix_;  // the namespace prefix of the part's elements, with its colon
  std::optional<Range> dimension_;
  std::string dimension_ref_;
  std::optional<Range> cols_;
  std::size_t dimension_insert_at_ = std::string::npos;
  Range sheet_data_;  // the sheetData start tag (or the whole empty element)
  bool sheet_data_empty_ = false;
  std::size_t rows_end_ = 0;  // where rows are appended: the sheetData end tag
  std::optional<Range> row1_;
  std::size_t row1_start_tag_end_ = 0;
  bool row1_self_closed_ = false;
  std::vector<Row1Cell> row1_cells_;
  bool row1_has_value_ = false;
  std::uint32_t row_count_ = 0;
  std::uint32_t last_row_ = 0;
  std::uint32_t max_column_ = 0;
  std::vector<std::uint32_t> widths_;  // longest value text per column, 1-based

  std::optional<std::string> header_xml_;
  std::string new_rows_;
  bool widths_fitted_ = false;
  bool changed_ = false;
};

}  // namespace pavix
