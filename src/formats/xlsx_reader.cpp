/*
 * Reads one worksheet of an xlsx workbook into an XlsxRows. XlsxReader opens the package through
 * XlsxWorkbook, and read_sheet streams the sheet part through scan_worksheet into a RowCollector.
 * The collector appends every cell's kind and text to one cell vector and one text buffer in file
 * order, and notes where each row element's cells begin. Impl loads the shared strings and the
 * date flags of the cell formats on first use and keeps them for every later sheet. After the
 * scan, read_sheet compacts the cells so rows ascend and each row's cells run in column order,
 * which row() needs for its binary search; text_form, json_value and date_text then turn a stored
 * cell into CSV text or a Json value.
 */
#include "formats/xlsx_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>

#include "formats/xlsx_cells.hpp"
#include "formats/xlsx_formula.hpp"
#include "formats/xlsx_package.hpp"
#include "formats/xlsx_workbook.hpp"
#include "formats/xml_scan.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"

namespace pavix {
namespace {

using xml::TokenKind;

// Accepts only plain decimal digits that fill the whole text. A sign, a space, trailing
// characters, an empty text or a value past 32 bits all give nothing, so callers fall back to
// their own default.
std::optional<std::uint32_t> parse_index(std::string_view text) {
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Like parse_index but for doubles. from_chars takes no leading '+', and the spellings inf and nan
// parse but are refused by the isfinite test, so only finite numbers written out in full pass.
std::optional<double> parse_double(std::string_view text) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// Digits with an optional sign: a whole number, written without its + and leading zeros.
std::optional<std::string> whole_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Examples: '-007' becomes '-7' and '+12' becomes '12'. All zeros, signed or not, become '0', so
  // '-0' is never produced.
  std::size_t first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return "0";
  return (negative ? "-" : "") + std::string(text.substr(first));
}

// The number formats of the styles part: for each cell format (cellXfs), whether it shows dates.
std::vector<bool> date_styles(const XlsxPackage& package, const std::string& part) {
  std::vector<bool> dates;
  // With no styles part the list is empty, so every numeric cell later reads as a number. The part
  // is read whole, so it falls under kMaxPartBytes.
  if (part.empty()) return dates;
  std::string xml = package.read(part);
  xml::TokenStream tokens(xml);
  std::map<std::uint32_t, std::string> codes;
  std::vector<std::uint32_t> format_ids;
  std::string section;  // the child of styleSheet we are in
  // depth counts the open elements around the current token. styleSheet is at level 1, its
  // children (numFmts, cellXfs) are at 2 and their entries at 3. An end tag that brings depth back
  // to 1 leaves the section.
  std::size_t depth = 0;
  for (xml::Token t = tokens.next(); t.kind != TokenKind::end; t = tokens.next()) {
    if (t.kind == TokenKind::end_tag) {
      if (--depth == 1) section.clear();
      continue;
    }
    if (t.kind != TokenKind::start_tag && t.kind != TokenKind::empty_tag) continue;
    std::string_view local = xml::local_name(t.name);
    const std::size_t level = depth + 1;
    if (level == 2) section = std::string(local);
    if (level == 3 && section == "numFmts" && local == "numFmt") {
      auto id = parse_index(xml::attribute(t.attributes, "numFmtId").value_or(""));
      if (id) codes[*id] = xml::decode(xml::attribute(t.attributes, "formatCode").value_or(""));
    } else if (level == 3 && section == "cellXfs" && local == "xf") {
      // An xf without a numFmtId, or with one that is no plain number, counts as format 0. Each xf
      // still takes its position, because a cell's s attribute indexes this list by position.
      format_ids.push_back(
          parse_index(xml::attribute(t.attributes, "numFmtId").value_or("0")).value_or(0));
    }
    if (t.kind == TokenKind::start_tag) ++depth;
  }
  dates.reserve(format_ids.size());
  // A built-in id has no numFmt entry and is judged by its id alone; a custom id is judged by its
  // code. For example, an xf with numFmtId 164 and code yyyy-mm-dd is a date.
  for (std::uint32_t id : format_ids) {
    auto code = codes.find(id);
    dates.push_back(is_date_format(id, code == codes.end() ? std::string_view() : code->second));
  }
  return dates;
}

}  // namespace

// Scans the code left to right and stops at the first date or time letter. Quoted literals and
// bracketed parts are jumped over whole, and an unclosed quote or bracket ends the scan with
// false. For example, 0.00 gives false, "d"0 gives false, and dd/mm gives true at its first d.
bool is_date_format(std::uint32_t id, std::string_view code) {
  if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47)) return true;
  if (code.empty()) return false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      std::size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (c == '[') {
      std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is shown as it is, or sets a width or a fill
    } else {
      switch (c) {
        case 'd':
        case 'D':
        case 'm':
        case 'M':
        case 'y':
        case 'Y':
        case 'h':
        case 'H':
        case 's':
        case 'S':
          return true;
        default:
          break;
      }
    }
  }
  return false;
}

// out is first reset to last_column_ empty views, so columns without a cell stay empty, and a row
// with no cells or a number past last_row yields all empty. The lower_bound needs rows_ in
// ascending order. Each view points into texts_, so it lasts only as long as this XlsxRows.
void XlsxRows::row(std::uint32_t row, std::vector<XlsxCellView>& out) const {
  out.assign(last_column_, XlsxCellView{});
  auto it = std::lower_bound(rows_.begin(), rows_.end(), row,
                             [](const Row& r, std::uint32_t number) { return r.number < number; });
  if (it == rows_.end() || it->number != row) return;
  for (std::size_t i = it->begin; i < it->begin + it->count; ++i) {
    const Cell& cell = cells_[i];
    // column starts at 1 and, as read_sheet sets last_column_, is never above it, so column - 1
    // stays within out.
    out[cell.column - 1] = {cell.kind, std::string_view(texts_).substr(cell.offset, cell.length)};
  }
}

std::optional<std::string> XlsxRows::date_text(std::string_view serial_text) const {
  std::optional<double> serial = parse_double(serial_text);
  // Excel shows no date before its first day or after 9999-12-31.
  const double last = date1904_ ? 2957003 : 2958466;
  if (!serial || *serial < 0 || *serial >= last) return std::nullopt;
  // The serial is rounded to whole seconds before it is split into days and seconds of the day. So
  // 0.999999999 rounds to 86400 seconds, day 1 and time 00:00:00, and prints as 1900-01-01
  // 00:00:00 rather than as a time alone.
  const auto seconds = static_cast<long long>(std::llround(*serial * 86400));
  const long long day = seconds / 86400;
  const long long second_of_day = seconds % 86400;
  const std::string time = fmt::format("{:02}:{:02}:{:02}", second_of_day / 3600,
                                       second_of_day / 60 % 60, second_of_day % 60);
  // Only a serial below 1 that stays in day 0 prints as a bare time: 0.5 gives 12:00:00. This
  // holds for 1904 dates too.
  if (day == 0 && *serial < 1) return time;
  using namespace std::chrono;
  std::string date;
  if (date1904_) {
    year_month_day ymd{sys_days{year{1904} / January / 1} + days{day}};
    date = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  } else if (day == 60) {
    // Serial 60 is the 29 February 1900 that Lotus counted and Excel keeps counting.
    date = "1900-02-29";
  } else {
    // Days before that false leap day count from 31 December 1899, later ones from the 30th.
    sys_days base = sys_days{year{1899} / December / (day < 60 ? 31 : 30)};
    // Example: serial 59 is 31 December 1899 plus 59 days, which is 1900-02-28. Serial 61 is 30
    // December plus 61 days, which is 1900-03-01, so the false leap day at 60 is stepped over.
    year_month_day ymd{base + days{day}};
    date = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  }
  return date + " " + time;
}

// A date whose serial date_text refuses falls through and is written as a number. A number without
// a point or exponent is first tried as a whole number in decimal, exact at any length (007 gives
// 7). Otherwise it goes through float_text, and text that is no finite double is returned as
// stored.
std::string XlsxRows::text_form(const XlsxCellView& cell) const {
  switch (cell.kind) {
    case XlsxKind::empty:
      return "";
    case XlsxKind::boolean:
      return cell.text == "1" ? "True" : "False";
    case XlsxKind::date:
      if (auto date = date_text(cell.text)) return *date;
      [[fallthrough]];
    case XlsxKind::number: {
      bool fraction = cell.text.find_first_of(".eE") != std::string_view::npos;
      if (!fraction) {
        if (auto whole = whole_number(cell.text)) return *whole;
      }
      if (auto value = parse_double(cell.text)) return float_text(*value);
      return std::string(cell.text);
    }
    default:
      return std::string(cell.text);
  }
}

// A number goes through text_form first, so it becomes an integer only when its text form is whole
// and fits std::int64_t. 12345678901234567890 fails that parse and falls back to a double parsed
// from the stored text. Dates, texts, formulas and errors become their text form.
Json XlsxRows::json_value(const XlsxCellView& cell) const {
  switch (cell.kind) {
    case XlsxKind::empty:
      return nullptr;
    case XlsxKind::boolean:
      return cell.text == "1";
    case XlsxKind::number: {
      const std::string text = text_form(cell);
      std::int64_t whole = 0;
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), whole);
      if (ec == std::errc() && ptr == text.data() + text.size()) return whole;
      if (auto value = parse_double(cell.text)) return *value;
      return text;
    }
    default:
      return text_form(cell);
  }
}

namespace {

// The shared strings of a workbook in one buffer, four bytes a string beyond its text. The part
// is read with the limit of a part read whole, since all of it is kept.
class SharedStrings {
 public:
  // ends_ holds each string's end offset in texts_, so string i runs from the end of string i - 1
  // (or 0) to ends_[i]. The 32-bit offsets cap the buffer at 0xFFFFFFFF bytes, and this is checked
  // before appending.
  void add(std::string_view text) {
    if (texts_.size() + text.size() > 0xFFFFFFFFu) throw Error("the shared strings are too long");
    texts_.append(text);
    ends_.push_back(static_cast<std::uint32_t>(texts_.size()));
  }
  std::size_t size() const { return ends_.size(); }
  // No bounds check is made here; callers test the index against size() first, as
  // RowCollector::cell does.
  std::string_view operator[](std::size_t i) const {
    std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(texts_).substr(begin, ends_[i] - begin);
  }

 private:
  std::string texts_;
  std::vector<std::uint32_t> ends_;
};

}  // namespace

// Holds the open workbook and the two tables that every sheet uses. Both tables start unset and
// are filled once on first request, so reading several sheets parses them only once.
struct XlsxReader::Impl {
  XlsxWorkbook workbook = XlsxWorkbook::create();
  std::optional<SharedStrings> shared;
  std::optional<std::vector<bool>> dates;

  const SharedStrings& shared_strings() {
    if (!shared) {
      // shared is emplaced before parsing, so a workbook without a shared strings part gets an
      // empty table and is not looked up again. The part is streamed but capped at kMaxPartBytes,
      // since the whole table is kept.
      shared.emplace();
      std::string part = workbook.shared_strings_part();
      if (!part.empty()) {
        xml::TokenStream tokens(workbook.package().stream(part, XlsxPackage::kMaxPartBytes));
        scan_shared_strings(tokens, [&](std::string&& text) { shared->add(text); });
      }
    }
    return *shared;
  }
  const std::vector<bool>& date_formats() {
    if (!dates) dates = date_styles(workbook.package(), workbook.styles_part());
    return *dates;
  }
};

namespace {

// Keeps each cell of the sheet as its kind and text, in rows.
class RowCollector : public WorksheetVisitor {
 public:
  // Holds references to read_sheet's cell vector, text buffer, shared-string getter and date
  // flags, so it must not outlive that call. The getter is called only when a cell of type s
  // appears.
  RowCollector(std::vector<XlsxRows::Cell>& cells, std::string& texts, XlsxValues values,
               const std::function<const SharedStrings&()>& shared, const std::vector<bool>& dates)
      : cells_(cells), texts_(texts), values_(values), shared_(shared), dates_(dates) {}

  struct RowSpan {
    std::uint32_t number;
    std::size_t begin;
    std::uint32_t count;
  };
  // One span per row element in file order: the row number, the index in cells_ of its first cell,
  // and how many cells followed. A row number seen twice gives two spans, which read_sheet merges.
  std::vector<RowSpan> rows;

  void row_start(std::uint32_t row, const xml::Token&) override {
    rows.push_back({row, cells_.size(), 0});
  }

  void cell(const WorksheetCell& c) override {
    XlsxKind kind = XlsxKind::empty;
    std::string_view text;
    std::string formula;  // also any other text made here
    // Formulas are kept only in the formulas mode. In the computed mode a formula cell is read by
    // its stored value, like any other cell.
    if (values_ == XlsxValues::formulas && c.has_formula) {
      if (!c.formula.empty()) {
        formula = "=" + c.formula;
        // The first cell with a given shared index and formula text becomes that index's master;
        // try_emplace keeps the first one.
        if (c.formula_type == "shared" && !c.shared_index.empty())
          masters_.try_emplace(c.shared_index, Master{c.row, c.column, c.formula});
      } else if (c.formula_type == "shared") {
        auto master = masters_.find(c.shared_index);
        if (master != masters_.end()) {
          // A cell that only names a shared index gets the master's formula moved by its row and
          // column distance from the master. For example, a master in B2 and this cell in B5 move
          // row references by 3. If the master has not been seen, formula stays empty and the
          // stored value is used.
          formula = "=" + translate_formula(master->second.formula,
                                            static_cast<long>(c.row) - master->second.row,
                                            static_cast<long>(c.column) - master->second.column);
        }
      }
    }
    if (!formula.empty()) {
      kind = XlsxKind::formula;
      // text may view formula, c.value or the shared table. All of these are copied into texts_
      // below, before formula goes out of scope.
      text = formula;
    } else if (c.type == "s") {
      if (c.has_value && !c.value.empty()) {
        auto index = parse_index(c.value);
        const SharedStrings& strings = shared_();
        if (!index || *index >= strings.size()) {
          throw Error(fmt::format("cell {}{} refers to shared string {}, which the workbook lacks",
                                  column_letters(c.column), c.row, c.value));
        }
        kind = XlsxKind::text;
        text = strings[*index];
      }
    } else if (c.type == "inlineStr") {
      if (c.has_inline || c.has_value) {
        kind = XlsxKind::text;
        text = c.has_inline ? std::string_view(c.inline_text) : std::string_view(c.value);
      }
    } else if (c.type == "str") {
      if (c.has_value) {
        kind = XlsxKind::text;
        text = c.value;
      }
    } else if (c.type == "b") {
      if (c.has_value && !c.value.empty()) {
        kind = XlsxKind::boolean;
        // 'true' is accepted as well as '1', and both are kept as '1'; any other value is kept as
        // '0'.
        text = (c.value == "1" || c.value == "true") ? "1" : "0";
      }
    } else if (c.type == "e") {
      // An error cell keeps its value text as it is, even when that text is empty.
      kind = XlsxKind::error;
      text = c.value;
    } else if (c.type == "d") {
      // An ISO 8601 date-time written as text: shown with a space, without zone or fraction.
      if (c.has_value && !c.value.empty()) {
        kind = XlsxKind::text;
        formula = c.value;
        std::replace(formula.begin(), formula.end(), 'T', ' ');
        // A 'T' becomes a space, and everything from the first '.', 'Z' or '+' on is dropped.
        formula = formula.substr(0, formula.find_first_of(".Z+"));
        text = formula;
      }
    } else if (c.has_value && !c.value.empty()) {
      // A typeless cell whose value is a finite number is a date when its style index names an xf
      // flagged as a date format, and a number otherwise. A missing or out-of-range style counts
      // as style 0. Any other value is kept as text.
      if (parse_double(c.value)) {
        auto style = parse_index(c.style).value_or(0);
        kind = style < dates_.size() && dates_[style] ? XlsxKind::date : XlsxKind::number;
      } else {
        kind = XlsxKind::text;
      }
      text = c.value;
    }
    // Offsets and lengths are 32 bits, so the buffer may not pass 0xFFFFFFFF bytes. Every cell is
    // stored, empty ones too, so a cell with only formatting still widens the used rectangle.
    if (texts_.size() + text.size() > 0xFFFFFFFFu) throw Error("the sheet holds too much text");
    cells_.push_back({c.column, static_cast<std::uint32_t>(texts_.size()),
                      static_cast<std::uint32_t>(text.size()), kind});
    texts_.append(text);
    // A cell seen before any row start is stored but counted in no span. read_sheet copies only
    // the cells inside spans.
    if (!rows.empty()) ++rows.back().count;
  }

 private:
  struct Master {
    std::uint32_t row;
    std::uint32_t column;
    std::string formula;
  };
  std::vector<XlsxRows::Cell>& cells_;
  std::string& texts_;
  XlsxValues values_;
  const std::function<const SharedStrings&()>& shared_;
  const std::vector<bool>& dates_;
  // Shared formulas by their shared index, each held as the master's row, column and formula text.
  std::map<std::string, Master> masters_;
};

}  // namespace

XlsxReader::XlsxReader() : impl_(std::make_unique<Impl>()) {}
XlsxReader::XlsxReader(XlsxReader&&) noexcept = default;
XlsxReader& XlsxReader::operator=(XlsxReader&&) noexcept = default;
XlsxReader::~XlsxReader() = default;

XlsxReader XlsxReader::open(const std::filesystem::path& path) {
  XlsxReader reader;
  reader.impl_->workbook = XlsxWorkbook::open(path);
  return reader;
}

std::vector<std::string> XlsxReader::sheet_names() const {
  return impl_->workbook.sheet_names();
}

// Names compare exactly, case included, and the first match wins. The name list is fetched anew
// for each call.
std::optional<std::size_t> XlsxReader::find_sheet(std::string_view name) const {
  std::vector<std::string> names = sheet_names();
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return std::nullopt;
  return static_cast<std::size_t>(it - names.begin());
}

std::size_t XlsxReader::active_sheet() const {
  return impl_->workbook.active_index();
}

XlsxRows XlsxReader::read_sheet(std::size_t index, XlsxValues values) {
  std::vector<XlsxWorkbook::SheetPart> parts = impl_->workbook.sheet_parts();
  if (index >= parts.size()) throw Error("the workbook has no such sheet");
  const XlsxWorkbook::SheetPart& sheet = parts[index];
  if (!sheet.worksheet)
    throw Error(fmt::format("'{}' is a chart sheet, not a worksheet", sheet.name));

  XlsxRows rows;
  rows.date1904_ = impl_->workbook.uses_1904_dates();
  // The getter wraps impl_->shared_strings, so the shared table is parsed only if the sheet has a
  // shared-string cell. Date formats are loaded at once, since every numeric cell needs them.
  std::function<const SharedStrings&()> shared = [this]() -> const auto& {
    return impl_->shared_strings();
  };
  RowCollector collector(rows.cells_, rows.texts_, values, shared, impl_->date_formats());
  // The worksheet is streamed with the default kMaxStreamedPartBytes limit. Scan errors are
  // rethrown with the sheet's name in front.
  xml::TokenStream tokens(impl_->workbook.package().stream(sheet.part));
  try {
    scan_worksheet(tokens, collector);
  } catch (const Error& e) {
    throw Error(fmt::format("sheet '{}' can't be read: {}", sheet.name, e.what()));
  }

  // Rows in order, each row's cells in column order (the last of two cells in one place wins);
  // rows without cells are no part of the used rectangle.
  // Rows in file order, as writers put them, are put in order where they lie; others are sorted
  // from a copy.
  auto& spans = collector.rows;
  std::vector<XlsxRows::Cell>& cells = rows.cells_;
  // Strictly ascending spans are compacted in place; the >= test counts equal numbers as out of
  // order. In place, each span writes at most as many cells as it reads, so the write position
  // never passes the read position. Otherwise the spans are sorted stably, which keeps duplicate
  // rows adjacent and in file order, and cells are read from a copy.
  const bool in_order =
      std::adjacent_find(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
        return a.number >= b.number;
      }) == spans.end();
  std::vector<XlsxRows::Cell> copy;
  if (!in_order) {
    copy = cells;
    std::stable_sort(spans.begin(), spans.end(),
                     [](const auto& a, const auto& b) { return a.number < b.number; });
  }
  std::vector<XlsxRows::Cell>& from = in_order ? cells : copy;
  auto by_column = [](const auto& a, const auto& b) { return a.column < b.column; };
  std::size_t written = 0;
  std::uint32_t last_column = 0;
  for (const auto& span : spans) {
    if (span.count == 0) continue;
    auto begin = from.begin() + static_cast<long>(span.begin);
    auto end = begin + span.count;
    // Sorting stays inside the span's own cells. In the in-place case these all lie at or after
    // written, so rows already written are untouched.
    if (!std::is_sorted(begin, end, by_column)) std::stable_sort(begin, end, by_column);
    const std::size_t start = written;
    for (auto it = begin; it != end; ++it) {
      // When two cells in a row share a column, the later one in column order overwrites the
      // earlier. For example, cells C, A, C become A and the second C.
      if (written > start && cells[written - 1].column == it->column) {
        cells[written - 1] = *it;
      } else {
        cells[written++] = *it;
      }
    }
    // Only the previous row can match here, since spans now ascend. The merged range is sorted by
    // column again.
    if (!rows.rows_.empty() && rows.rows_.back().number == span.number) {
      // A row given twice: its cells join the first.
      XlsxRows::Row& same = rows.rows_.back();
      std::stable_sort(cells.begin() + static_cast<long>(same.begin),
                       cells.begin() + static_cast<long>(written), by_column);
      same.count = static_cast<std::uint32_t>(written - same.begin);
    } else {
      rows.rows_.push_back({span.number, start, static_cast<std::uint32_t>(written - start)});
    }
    // After sorting, cells[written - 1] is the row's highest column, so last_column ends as the
    // widest row's last column. Rows with no cells were skipped above, so written has grown for
    // this row.
    last_column = std::max(last_column, cells[written - 1].column);
  }
  // Drops the leftover tail; in the copy case cells held as many cells as the copy, so it only
  // shrinks.
  cells.resize(written);
  // With no rows at all, last_row_ stays 0 and empty() is true.
  if (!rows.rows_.empty()) {
    rows.last_row_ = rows.rows_.back().number;
    rows.last_column_ = last_column;
  }
  return rows;
}

}  // namespace pavix
