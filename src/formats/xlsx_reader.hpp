// Reading the cells of xlsx worksheets from outside: the sheet part is unpacked and scanned
// piece by piece (the worksheet scan the editor uses too), and the values are kept compactly
// (an offset, a length and a kind per cell, the texts in one buffer), so that a sheet costs about
// its values' text plus a few bytes a cell. Shared strings, inline strings, numbers as stored,
// booleans, errors, and either the formulas (shared formulas moved from their master cell) or
// the values the file stored from the last calculation. Numbers formatted as dates are dates,
// counted from 1900 (with the 1900 leap-year rule) or from 1904 as the workbook says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_fwd.hpp"

namespace pavix {

enum class XlsxKind : std::uint8_t { empty, text, formula, number, boolean, date, error };

struct XlsxCellView {
  XlsxKind kind = XlsxKind::empty;
  // text and error: the text; formula: "=" and the formula; number and date: the number as
  // stored; boolean: "1" or "0".
  std::string_view text;
};

// The rows of one sheet's used rectangle: from A1 to the last row and the last column that hold
// a cell element (one with only formatting counts).
class XlsxRows {
 public:
  bool empty() const { return last_row_ == 0; }
  std::uint32_t last_row() const { return last_row_; }
  std::uint32_t last_column() const { return last_column_; }
  // Whether the serial numbers of date cells count from 1904.
  bool dates_from_1904() const { return date1904_; }

  // The cells of sheet row `row` (from 1) from the first to the last column, empty where none;
  // `out` is resized to last_column().
  void row(std::uint32_t row, std::vector<XlsxCellView>& out) const;

  // A value in its CSV text form: texts, formulas and errors as they are; whole numbers in
  // decimal (exact, however long), other numbers in the shortest form that reads back to the
  // same double with at least one digit after the point; booleans as True and False; dates as
  // YYYY-MM-DD HH:MM:SS (HH:MM:SS for a time of day before the first date).
  std::string text_form(const XlsxCellView& cell) const;
  // A value as a result's records hold it: null for an empty cell, true or false, whole numbers
  // that fit 64 bits as integers, other numbers as doubles, everything else in its text form.
  Json json_value(const XlsxCellView& cell) const;
  // The date-time of a date cell as text in that form; nothing when the serial number is no
  // date Excel shows (negative or past 9999).
  std::optional<std::string> date_text(std::string_view serial) const;

  // How a cell is held: its column, and its text as a range of one buffer.
  struct Cell {
    std::uint32_t column;
    std::uint32_t offset;
    std::uint32_t length;
    XlsxKind kind;
  };

 private:
  friend class XlsxReader;
  struct Row {
    std::uint32_t number;
    std::size_t begin;  // first cell
    std::uint32_t count;
  };
  std::string texts_;
  std::vector<Cell> cells_;
  std::vector<Row> rows_;  // in row order, each row's cells in column order
  std::uint32_t last_row_ = 0, last_column_ = 0;
  bool date1904_ = false;
};

enum class XlsxValues { formulas, computed };

class XlsxReader {
 public:
  // Opens a workbook; throws pavix::Error when it is no readable xlsx workbook.
  static XlsxReader open(const std::filesystem::path& path);
  XlsxReader(XlsxReader&&) noexcept;
  XlsxReader& operator=(XlsxReader&&) noexcept;
  ~XlsxReader();

  std::vector<std::string> sheet_names() const;
  // The index of the sheet named exactly `name`.
  std::optional<std::size_t> find_sheet(std::string_view name) const;
  std::size_t active_sheet() const;

  // Reads a worksheet; throws pavix::Error when it is a chart sheet or damaged.
  XlsxRows read_sheet(std::size_t index, XlsxValues values);

 private:
  XlsxReader();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether a number format shows numbers as dates or times: the built-in formats 14 to 22 and 45
// to 47, and codes with a day, month, year, hour or second part outside quotes and brackets.
bool is_date_format(std::uint32_t id, std::string_view code);

}  // namespace pavix
