// CSV files as the data actions read and write them: UTF-8, comma-separated, double quotes,
// the first row naming the columns.
//
// Reading takes the whole file into one buffer and cuts it into fields in one pass, in place:
// a field is an offset and a length into that buffer (quotes are undone where they stand, which
// only ever shortens a field), so a table of millions of cells costs eight bytes a cell beyond
// the file itself. The reader is lenient in the usual way: a quote opens a quoted field only at
// the start of a field, text after a closing quote joins the field ("ab"c reads abc), an
// unterminated quote runs to the end of the file, empty lines are skipped, and a byte-order mark
// stays part of the first column name. Rows may be shorter than the header (the missing cells
// are null) or longer (the extra fields are kept by position); columns are told apart by
// position, so two columns may share a name.
//
// Writing puts a field in double quotes only when it holds a comma, a quote or a line break
// (quotes doubled), ends every row with CR LF, writes a null cell as an empty field and a row of
// one empty field as "", streams through a temporary file renamed into place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_fwd.hpp"

namespace pavix {

class AtomicFileWriter;

class CsvTable {
 public:
  // Cuts the text into fields; the table keeps the text.
  static CsvTable parse(std::string text);
  // Reads and parses a file; throws pavix::Error when it cannot be read, is not UTF-8 text or is
  // too large to index (4 GiB).
  static CsvTable read(const std::filesystem::path& path);

  // The header: one name per column, in file order (none for an empty file).
  std::size_t column_count() const { return header_.size(); }
  std::string_view column_name(std::size_t column) const { return text_of(header_[column]); }
  std::vector<std::string> column_names() const;
  // The first column of that name.
  std::optional<std::size_t> find_column(std::string_view name) const;

  // Data rows (the header is not one).
  std::size_t row_count() const { return rows_.size(); }
  // How many fields the row holds: fewer than the columns for a short row, more for a long one.
  std::size_t row_width(std::size_t row) const { return rows_[row].count; }
  // The field at a position of the row; nothing when the row is too short or the cell null.
  std::optional<std::string_view> cell(std::size_t row, std::size_t column) const {
    const Row& r = rows_[row];
    if (column >= r.count) return std::nullopt;
    const Field& f = fields_[r.begin + column];
    if (f.length == kNull) return std::nullopt;
    return text_of(f);
  }
  // The field's text, an empty text for a null or missing cell.
  std::string_view text(std::size_t row, std::size_t column) const {
    return cell(row, column).value_or(std::string_view());
  }
  // Replaces a cell; a short row first grows to reach the column (its new cells null).
  void set_cell(std::size_t row, std::size_t column, std::string text);

  // The row as a record from column name to text, null for a missing cell; of two columns of
  // one name the first gives the value, and fields beyond the header are not part of it.
  Json record(std::size_t row) const;
  // The records of the given rows, in that order.
  Json records(std::span<const std::size_t> rows) const;
  // The records of all rows.
  Json records() const;

 private:
  // A field: `length` bytes at `offset` of the text, or, with kEdited set, the edited value
  // number `offset`; kNull is a cell that holds nothing.
  struct Field {
    std::uint32_t offset;
    std::uint32_t length;
  };
  struct Row {
    std::size_t begin;
    std::uint32_t count;
  };
  static constexpr std::uint32_t kNull = 0xFFFFFFFF;
  static constexpr std::uint32_t kEdited = 0x80000000;

  std::string_view text_of(const Field& f) const {
    if (f.length & kEdited) return edits_[f.offset];
    return std::string_view(text_.data() + f.offset, f.length);
  }

  std::string text_;
  std::vector<Field> header_;
  std::vector<Field> fields_;
  std::vector<Row> rows_;
  std::vector<std::string> edits_;
};

// Writes CSV rows to a file as they come. A missing or regular target is written to a temporary
// file beside it and renamed into place by commit(); a named pipe or a character device is
// written in place at commit(). Without commit() nothing of the target changes.
class CsvWriter {
 public:
  // Throws pavix::Error when the target cannot be written (its folder must exist).
  explicit CsvWriter(const std::filesystem::path& path);
  ~CsvWriter();
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  void field(std::string_view text);
  void end_row();
  void row(std::span<const std::string> fields);
  // The table's header, or one of its rows with every field it holds (a short row padded with
  // empty fields to the header's width, a long row with its extra fields).
  void header(const CsvTable& table);
  void table_row(const CsvTable& table, std::size_t row);
  // The table's row without its end, so that more fields can follow.
  void table_row_fields(const CsvTable& table, std::size_t row);

  void commit();

 private:
  void flush_if_full();

  std::filesystem::path path_;
  std::unique_ptr<AtomicFileWriter> file_;
  std::string buffer_;
  std::size_t row_start_ = 0;
  std::size_t fields_in_row_ = 0;
};

}  // namespace pavix
