/*
 * Edits a worksheet part as text. The constructor scans the XML once through scan_worksheet with
 * the Scan visitor, recording the byte ranges of dimension, cols, sheetData and row 1, where new
 * rows and a missing dimension go, and each column's longest value text. write_header, append_row
 * and fit_column_widths only record changes in header_xml_, new_rows_, widths_fitted_ and
 * changed_. render turns these into edits over the original text, splices them in one pass and
 * then releases that text. New cells carry the sheet's own namespace prefix, and appended rows
 * must follow every existing row in ascending order.
 */
#include "formats/xlsx_sheet.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>

#include "formats/xml_scan.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace {

using xml::TokenKind;

// Upper bound on a fitted column width, in characters, whatever the longest value.
constexpr std::uint32_t kMaxWidth = 50;

// Gives 0 for anything that is no plain unsigned decimal number, or that is past 32 bits.
std::uint32_t parse_uint(std::string_view text) {
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return value;
}

// Text appended to `out` with what XML can't carry written as _xHHHH_, a literal _xHHHH_
// protected so that readers don't decode it, and the XML characters escaped.
void append_cell_text(std::string& out, std::string_view text) {
  // Works on code points. C0 controls other than tab, newline and carriage return, U+FFFE, U+FFFF
  // and surrogate values become _xHHHH_ in upper-case hex. An underscore that begins _x, four hex
  // digits and _ is written as _x005F_, so the text _x0041_ is stored as _x005F_x0041_ and reads
  // back unchanged. XML escaping is applied last, to the whole result.
  std::u32string chars = decode_utf8(text);
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i];
    bool invalid = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE ||
                   c == 0xFFFF || (c >= 0xD800 && c <= 0xDFFF);
    if (invalid) {
      escaped += fmt::format("_x{:04X}_", static_cast<std::uint32_t>(c));
    } else if (c == '_' && i + 6 < chars.size() && chars[i + 1] == 'x' && chars[i + 6] == '_' &&
               std::all_of(chars.begin() + static_cast<long>(i) + 2,
                           chars.begin() + static_cast<long>(i) + 6, [](char32_t h) {
                             return h < 128 && std::isxdigit(static_cast<int>(h));
                           })) {
      // The test i + 6 < size makes sure chars[i + 6] exists before it is read.
      escaped += "_x005F_";
    } else {
      escaped += encode_utf8(c);
    }
  }
  out += xml::escape_text(escaped);
}

// How long a stored number reads as text: integers as written, others as the shortest text
// of the double; 0 for zero, which does not count.
std::size_t number_text_length(std::string_view raw) {
  if (raw.empty()) return 0;
  bool integer = raw.find_first_of(".eE") == std::string_view::npos;
  // Examples: '-007' counts as 2 ('-7'), '+5' as 1 and '000' as 0. A value with a point or
  // exponent is measured through float_text; one that is no number is measured by its code points.
  if (integer) {
    std::string_view digits = raw;
    bool negative = false;
    if (digits.front() == '-' || digits.front() == '+') {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    std::size_t first = digits.find_first_not_of('0');
    if (first == std::string_view::npos) return 0;
    return digits.size() - first + (negative ? 1 : 0);
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  if (ec != std::errc() || ptr != raw.data() + raw.size()) return utf8_length(raw);
  if (value == 0) return 0;
  return float_text(value).size();
}

// The text length of a value as it will be stored; 0 for values that don't count.
std::size_t value_length(const Json& value) {
  // Strings count their code points, and true counts 4. false and any zero count 0, while integers
  // count their decimal digits and sign. null, lists and records count 0, though cell_xml refuses
  // lists and records.
  switch (value.type()) {
    case Json::value_t::string:
      return utf8_length(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
      return value.get<bool>() ? 4 : 0;
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() == 0 ? 0 : std::to_string(value.get<std::int64_t>()).size();
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() == 0 ? 0
                                             : std::to_string(value.get<std::uint64_t>()).size();
    case Json::value_t::number_float:
      return value.get<double>() == 0 ? 0 : float_text(value.get<double>()).size();
    default:
      return 0;
  }
}

}  // namespace

// One code-point count per shared string, in index order, so Scan can size an s cell by its index
// without keeping the strings. The counts are narrowed to 32 bits.
std::vector<std::uint32_t> shared_string_lengths(std::string_view shared_strings_xml) {
  std::vector<std::uint32_t> lengths;
  xml::TokenStream tokens(shared_strings_xml);
  scan_shared_strings(tokens, [&](std::string&& text) {
    lengths.push_back(static_cast<std::uint32_t>(utf8_length(text)));
  });
  return lengths;
}

// The part text is kept whole and scanned at once, so every recorded range refers to this text.
XlsxSheet::XlsxSheet(std::string xml, const std::vector<std::uint32_t>& shared_lengths)
    : xml_(std::move(xml)) {
  scan(shared_lengths);
}

// widths_ is indexed by column number from 1, leaves entry 0 unused and grows on demand; each
// entry keeps the longest length seen. Column 0 or a zero length changes nothing.
void XlsxSheet::widen(std::uint32_t column, std::size_t length) {
  if (column == 0 || length == 0) return;
  if (widths_.size() <= column) widths_.resize(column + 1, 0);
  widths_[column] = std::max(widths_[column], static_cast<std::uint32_t>(length));
}

// What the editor needs to know of the part: where its structure lies, row 1, the last row, the
// used columns and the text length of every value.
class XlsxSheet::Scan : public WorksheetVisitor {
 public:
  Scan(XlsxSheet& sheet, const std::vector<std::uint32_t>& shared_lengths)
      : sheet_(sheet), shared_lengths_(shared_lengths) {}

  // The first of sheetViews, sheetFormatPr, cols or sheetData that is met becomes the place to
  // insert a missing dimension element, since dimension comes before all of them.
  void part_element(const xml::Token& tag, std::string_view local) override {
    XlsxSheet& s = sheet_;
    const bool empty = tag.kind == xml::TokenKind::empty_tag;
    if (s.dimension_insert_at_ == std::string::npos &&
        (local == "sheetViews" || local == "sheetFormatPr" || local == "cols" ||
         local == "sheetData")) {
      s.dimension_insert_at_ = tag.begin;
    }
    // A self-closed dimension or cols element is complete here. Otherwise its start offset waits
    // for part_element_end to close the range.
    if (local == "dimension") {
      s.dimension_ref_ = std::string(xml::attribute(tag.attributes, "ref").value_or(""));
      if (empty) {
        s.dimension_ = Range{tag.begin, tag.end};
      } else {
        dimension_begin_ = tag.begin;
      }
    } else if (local == "cols") {
      if (empty) {
        s.cols_ = Range{tag.begin, tag.end};
      } else {
        cols_begin_ = tag.begin;
      }
    } else if (local == "sheetData" && !seen_sheet_data_) {
      seen_sheet_data_ = true;
      std::string_view prefix = xml::prefix_of(tag.name);
      s.prefix_ = prefix.empty() ? "" : std::string(prefix) + ":";
      s.sheet_data_ = {tag.begin, tag.end};
      s.sheet_data_empty_ = empty;
    }
  }

  void part_element_end(const xml::Token& tag, std::string_view local) override {
    XlsxSheet& s = sheet_;
    if (local == "dimension" && dimension_begin_) {
      s.dimension_ = Range{*dimension_begin_, tag.end};
    } else if (local == "cols" && cols_begin_) {
      s.cols_ = Range{*cols_begin_, tag.end};
    } else if (local == "sheetData" && !sheet_data_ended_) {
      sheet_data_ended_ = true;
      // New rows go just before the </sheetData> end tag.
      s.rows_end_ = tag.begin;
    }
  }

  void row_start(std::uint32_t row, const xml::Token& tag) override {
    XlsxSheet& s = sheet_;
    // row1_ starts as the start tag alone. row_end widens it to the end tag, and scan() keeps it
    // at the start tag when the row is self-closed.
    ++s.row_count_;
    s.last_row_ = std::max(s.last_row_, row);
    if (row == 1) {
      s.row1_ = Range{tag.begin, tag.end};
      s.row1_start_tag_end_ = tag.end;
      s.row1_self_closed_ = tag.kind == xml::TokenKind::empty_tag;
    }
  }

  void row_end(std::uint32_t row, const xml::Token& tag) override {
    if (row == 1 && tag.kind == xml::TokenKind::end_tag) sheet_.row1_->end = tag.end;
  }

  void cell(const WorksheetCell& c) override {
    XlsxSheet& s = sheet_;
    s.max_column_ = std::max(s.max_column_, c.column);
    // A cell counts as a value when it has non-empty value text, a formula or inline text. A cell
    // with only a style does not, so row 1 may hold formatting and the sheet still counts as
    // empty.
    bool value = (c.has_value && !c.value.empty()) || c.has_formula || c.has_inline;
    if (c.row == 1) {
      s.row1_has_value_ = s.row1_has_value_ || value;
      // Row-1 cells are remembered with their style and byte range for write_header.
      s.row1_cells_.push_back({c.column, c.style, {c.begin, c.end}});
    }
    std::size_t length = 0;
    if (c.has_formula && !c.formula.empty()) {
      // A formula counts its '=' as well, as the reader shows it.
      length = 1 + utf8_length(c.formula);
    } else if (c.type == "s") {
      std::uint32_t index = parse_uint(c.value);
      // A shared index past the table, or a missing value, leaves length 0.
      if (c.has_value && index < shared_lengths_.size()) length = shared_lengths_[index];
    } else if (c.type == "inlineStr") {
      length = utf8_length(c.inline_text);
    } else if (c.type == "b") {
      length = (c.value == "1" || c.value == "true") ? 4 : 0;
    } else if (c.type == "str" || c.type == "e" || c.type == "d") {
      length = utf8_length(c.value);
    } else {
      length = number_text_length(c.value);
    }
    s.widen(c.column, length);
  }

 private:
  XlsxSheet& sheet_;
  const std::vector<std::uint32_t>& shared_lengths_;
  bool seen_sheet_data_ = false;
  bool sheet_data_ended_ = false;
  std::optional<std::size_t> dimension_begin_, cols_begin_;
};

void XlsxSheet::scan(const std::vector<std::uint32_t>& shared_lengths) {
  xml::TokenStream tokens(xml_);
  Scan visitor(*this, shared_lengths);
  scan_worksheet(tokens, visitor);
  // When none of those elements came first, the dimension goes before sheetData.
  if (dimension_insert_at_ == std::string::npos) dimension_insert_at_ = sheet_data_.begin;
  // A self-closed row 1 ends where its start tag ends.
  if (row1_ && row1_self_closed_) row1_->end = row1_start_tag_end_;
}

bool XlsxSheet::is_empty() const {
  // Empty means no row past 1 and no value in row 1, so a part whose only row is a formatted row 1
  // counts as empty.
  return last_row_ <= 1 && !row1_has_value_;
}

std::string XlsxSheet::element(std::string_view local) const {
  return prefix_ + std::string(local);
}

namespace {

// One cell element; an empty text for a null value (no cell at all).
std::string cell_xml(const std::string& prefix, std::uint32_t column, std::uint32_t row,
                     const Json& value, std::string_view style = {}) {
  // A null gives no cell, so that column is skipped in the row. Strings are always written as
  // inline strings, not added to the shared table. Text with a leading or trailing space gets
  // xml:space preserve so that it keeps its spaces.
  if (value.is_null()) return {};
  std::string reference = column_letters(column) + std::to_string(row);
  std::string style_attribute = style.empty() ? std::string() : fmt::format(" s=\"{}\"", style);
  switch (value.type()) {
    case Json::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      std::size_t length = utf8_length(text);
      // The limit is counted in code points, not bytes.
      if (length > kXlsxMaxCellText) {
        throw Error(fmt::format("a text of {} characters does not fit in a cell (at most {})",
                                length, kXlsxMaxCellText));
      }
      bool keep_spaces = !text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) ||
                                           std::isspace(static_cast<unsigned char>(text.back())));
      std::string out =
          fmt::format("<{0}c r=\"{1}\"{2} t=\"inlineStr\"><{0}is><{0}t{3}>", prefix, reference,
                      style_attribute, keep_spaces ? " xml:space=\"preserve\"" : "");
      append_cell_text(out, text);
      out += fmt::format("</{0}t></{0}is></{0}c>", prefix);
      return out;
    }
    case Json::value_t::boolean:
      return fmt::format("<{0}c r=\"{1}\"{2} t=\"b\"><{0}v>{3}</{0}v></{0}c>", prefix, reference,
                         style_attribute, value.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      // Integers are written with Json's own dump and doubles through float_text; doubles that are
      // not finite are refused.
      return fmt::format("<{0}c r=\"{1}\"{2}><{0}v>{3}</{0}v></{0}c>", prefix, reference,
                         style_attribute, value.dump());
    case Json::value_t::number_float: {
      double number = value.get<double>();
      if (!std::isfinite(number)) throw Error("a number that is not finite can't be stored");
      return fmt::format("<{0}c r=\"{1}\"{2}><{0}v>{3}</{0}v></{0}c>", prefix, reference,
                         style_attribute, float_text(number));
    }
    case Json::value_t::array:
      throw Error(fmt::format("a list can't be stored in a cell: {}", display_form(value)));
    case Json::value_t::object:
      throw Error(fmt::format("a record can't be stored in a cell: {}", display_form(value)));
    default:
      throw Error("a value of this kind can't be stored in a cell");
  }
}

}  // namespace

void XlsxSheet::write_header(const std::vector<std::string>& names) {
  if (!is_empty()) throw Error("a header goes only into an empty sheet");
  if (names.size() > kXlsxMaxColumns) {
    throw Error(
        fmt::format("{} columns don't fit in a sheet (at most {})", names.size(), kXlsxMaxColumns));
  }
  // Existing cells of row 1 (formatting only) keep their place and style; the names go into
  // the first columns.
  std::map<std::uint32_t, std::string> cells;
  // Row-1 cells beyond the names are copied verbatim, while a cell in a name's column is replaced
  // but keeps its style. For example, two names over formatted A1 and C1 give a new A1 with A1's
  // style, a new B1 and the old C1. The map orders the cells by column.
  for (const auto& cell : row1_cells_) {
    if (cell.column > names.size()) {
      cells[cell.column] = xml_.substr(cell.range.begin, cell.range.end - cell.range.begin);
    }
  }
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    std::string style;
    for (const auto& cell : row1_cells_) {
      // If two existing cells share a column, the later one's style wins.
      if (cell.column == i + 1) style = cell.style;
    }
    cells[i + 1] = cell_xml(prefix_, i + 1, 1, Json(names[i]), style);
    widen(i + 1, utf8_length(names[i]));
  }
  std::string row;
  if (row1_) {
    // The row's own start tag is reused, so its attributes are kept.
    std::string start_tag = xml_.substr(row1_->begin, row1_start_tag_end_ - row1_->begin);
    if (row1_self_closed_) {
      // "<row r="1"/>" becomes "<row r="1">".
      std::size_t slash = start_tag.rfind('/');
      start_tag.erase(slash, 1);
    }
    row = start_tag;
  } else {
    row = fmt::format("<{}row r=\"1\">", prefix_);
  }
  for (const auto& [column, xml] : cells) row += xml;
  row += fmt::format("</{}row>", prefix_);
  // The header is kept until render, which swaps it in for row 1 or puts it before the new rows.
  header_xml_ = std::move(row);
  max_column_ = std::max(max_column_, static_cast<std::uint32_t>(names.size()));
  last_row_ = std::max<std::uint32_t>(last_row_, 1);
  row1_has_value_ = row1_has_value_ || !names.empty();
  changed_ = true;
}

void XlsxSheet::append_row(std::uint32_t row, const std::vector<Json>& values) {
  // Rows must come in strictly ascending order after every existing row and within kXlsxMaxRows,
  // so each one can simply go at the end of sheetData.
  if (row <= last_row_ || row > kXlsxMaxRows) {
    throw Error(fmt::format("row {} can't be appended after row {}", row, last_row_));
  }
  if (values.size() > kXlsxMaxColumns) {
    throw Error(fmt::format("a row of {} values doesn't fit in a sheet (at most {} columns)",
                            values.size(), kXlsxMaxColumns));
  }
  std::string xml = fmt::format("<{}row r=\"{}\">", prefix_, row);
  for (std::uint32_t i = 0; i < values.size(); ++i) {
    xml += cell_xml(prefix_, i + 1, row, values[i]);
    // A null leaves its cell out and doesn't widen the used columns, but the cells after it keep
    // their columns.
    if (!values[i].is_null()) max_column_ = std::max(max_column_, i + 1);
    widen(i + 1, value_length(values[i]));
  }
  xml += fmt::format("</{}row>", prefix_);
  new_rows_ += xml;
  last_row_ = row;
  ++row_count_;
  changed_ = true;
}

// Only marks the widths for render to compute, from the lengths gathered by the scan, write_header
// and append_row, so rows appended later still count.
void XlsxSheet::fit_column_widths() {
  widths_fitted_ = true;
  changed_ = true;
}

std::string XlsxSheet::render() {
  struct Edit {
    std::size_t begin;
    std::size_t end;
    std::string text;
  };
  std::vector<Edit> edits;

  // With an existing row 1, the header replaces it in place. Otherwise header_xml_ stays set and
  // goes before the new rows.
  if (header_xml_ && row1_) {
    edits.push_back({row1_->begin, row1_->end, std::move(*header_xml_)});
    header_xml_.reset();
  }
  std::string rows = header_xml_.value_or("") + new_rows_;
  if (!rows.empty()) {
    // A self-closed sheetData is replaced by a full element holding the rows; otherwise the rows
    // go before its end tag.
    if (sheet_data_empty_) {
      std::string name = element("sheetData");
      edits.push_back(
          {sheet_data_.begin, sheet_data_.end, fmt::format("<{}>{}</{}>", name, rows, name)});
    } else {
      edits.push_back({rows_end_, rows_end_, std::move(rows)});
    }
  }

  if (changed_) {
    // The dimension is rebuilt from the first cell of the old ref (A1 when there is none or it is
    // unreadable) to the largest used column and row. For example, an old ref B2:D9 with max
    // column 5 and last row 12 gives B2:E12. When the first and last cells meet, only one cell is
    // written, as A1.
    std::uint32_t first_column = 1, first_row = 1;
    if (!dimension_ref_.empty()) {
      auto [c, r] = parse_cell_reference(dimension_ref_.substr(0, dimension_ref_.find(':')));
      if (c && r) {
        first_column = c;
        first_row = r;
      }
    }
    std::string ref = column_letters(first_column) + std::to_string(first_row);
    std::uint32_t last_column = std::max(max_column_, first_column);
    std::uint32_t last_row = std::max(last_row_, first_row);
    if (last_column != first_column || last_row != first_row) {
      ref += ":" + column_letters(last_column) + std::to_string(last_row);
    }
    std::string dimension = fmt::format("<{} ref=\"{}\"/>", element("dimension"), ref);
    if (dimension_) {
      edits.push_back({dimension_->begin, dimension_->end, std::move(dimension)});
    } else {
      edits.push_back({dimension_insert_at_, dimension_insert_at_, std::move(dimension)});
    }
  }

  // Each column from 1 to max_column_ gets width min(longest + 2, 50) with customWidth set, and
  // keeps any other attributes of the old col that covered it. For example, a longest text of 8
  // gives width 10, and one of 60 gives 50.
  if (widths_fitted_ && max_column_ > 0) {
    // Existing column settings, by range; each used column gets its own width, ranges that
    // reach past the used columns keep the rest.
    struct Col {
      std::uint32_t min, max;
      std::string width;
      std::string other;  // attributes other than min, max, width and customWidth, raw
      bool custom = false;
    };
    std::vector<Col> existing;
    if (cols_) {
      xml::Scanner scanner(std::string_view(xml_).substr(cols_->begin, cols_->end - cols_->begin));
      for (xml::Token t = scanner.next(); t.kind != TokenKind::end; t = scanner.next()) {
        if ((t.kind != TokenKind::empty_tag && t.kind != TokenKind::start_tag) ||
            xml::local_name(t.name) != "col")
          continue;
        Col col{0, 0, {}, {}, false};
        xml::for_each_attribute(t.attributes, [&](std::string_view name, std::string_view value) {
          if (name == "min") {
            col.min = parse_uint(value);
          } else if (name == "max") {
            col.max = parse_uint(value);
          } else if (name == "width") {
            col.width = std::string(value);
          } else if (name == "customWidth") {
            col.custom = value == "1" || value == "true";
          } else {
            col.other += fmt::format(" {}=\"{}\"", name, value);
          }
        });
        // Only col elements with min at least 1 and max not below min are taken over.
        if (col.min >= 1 && col.max >= col.min) existing.push_back(std::move(col));
      }
    }
    auto settings_of = [&](std::uint32_t column) -> const Col* {
      for (const auto& col : existing) {
        // The first old range that covers the column wins.
        if (col.min <= column && column <= col.max) return &col;
      }
      return nullptr;
    };
    std::vector<Col> result;
    auto add = [&](Col col) {
      if (!result.empty()) {
        Col& last = result.back();
        // Adjacent columns with identical settings share one col element; for example, columns 1
        // and 2, both of width 10, become min 1 max 2.
        if (last.max + 1 == col.min && last.width == col.width && last.other == col.other &&
            last.custom == col.custom) {
          last.max = col.max;
          return;
        }
      }
      result.push_back(std::move(col));
    };
    for (std::uint32_t column = 1; column <= max_column_; ++column) {
      std::uint32_t longest = column < widths_.size() ? widths_[column] : 0;
      std::uint32_t width = std::min(longest + 2, kMaxWidth);
      const Col* old = settings_of(column);
      add(Col{column, column, std::to_string(width), old ? old->other : std::string(), true});
    }
    for (const auto& col : existing) {
      // Old ranges that lie wholly within the used columns are replaced. One that reaches past
      // them is kept from max_column_ + 1 on: min 3 max 10 with 5 used columns keeps min 6 max 10
      // with its own width.
      if (col.max <= max_column_) continue;
      Col rest = col;
      rest.min = std::max(col.min, max_column_ + 1);
      add(std::move(rest));
    }
    std::string cols = fmt::format("<{}>", element("cols"));
    for (const auto& col : result) {
      cols += fmt::format("<{} min=\"{}\" max=\"{}\"", element("col"), col.min, col.max);
      if (!col.width.empty()) cols += fmt::format(" width=\"{}\"", col.width);
      cols += col.other;
      if (col.custom) cols += " customWidth=\"1\"";
      cols += "/>";
    }
    cols += fmt::format("</{}>", element("cols"));
    if (cols_) {
      edits.push_back({cols_->begin, cols_->end, std::move(cols)});
    } else {
      // Without a cols element, the new one goes just before sheetData.
      edits.push_back({sheet_data_.begin, sheet_data_.begin, std::move(cols)});
    }
  }

  // At one place insertions go before a replacement; of two insertions, the one made first
  // (the dimension before the columns).
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    // The key is the start offset and whether the edit replaces text, so an insertion (false)
    // sorts before a replacement at the same offset.
    return std::pair(a.begin, a.end != a.begin) < std::pair(b.begin, b.end != b.begin);
  });
  std::size_t size = xml_.size();
  // This is an upper bound on the output, since replaced ranges only make it smaller.
  for (const auto& edit : edits) size += edit.text.size();
  std::string out;
  out.reserve(size);
  std::size_t at = 0;
  for (const auto& edit : edits) {
    // Edits whose ranges overlap can't both be applied, so the splice stops with an error.
    if (edit.begin < at) throw Error("overlapping edits of a sheet part");
    out.append(xml_, at, edit.begin - at);
    out += edit.text;
    at = edit.end;
  }
  out.append(xml_, at, std::string::npos);
  // The original text and the appended rows are released once the output is built.
  xml_.clear();
  xml_.shrink_to_fit();
  new_rows_.clear();
  return out;
}

}  // namespace pavix
