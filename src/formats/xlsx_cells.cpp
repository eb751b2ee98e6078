/*
 * Turns the token stream of a worksheet part or a shared-strings part into callbacks, in one
 * forward pass. Both scans track nesting with ElementStack, so an element's depth decides what it
 * is: the root, a child of the worksheet, a row, a cell or a cell's content. A mismatched end tag
 * throws. scan_worksheet refills a single WorksheetCell at each c element and hands it to the
 * visitor when the element closes, while an enum picks which of its texts takes the next text or
 * CDATA tokens. Entities are decoded as text is appended, and the _xHHHH_ escapes are decoded
 * last.
 */
#include "formats/xlsx_cells.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "util/errors.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace {

using xml::TokenKind;

// Returns 0 for empty text, any non-digit, trailing characters or a value beyond 32 bits, and
// callers read 0 as "no number": "12a" gives 0.
std::uint32_t parse_uint(std::string_view text) {
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return value;
}

// The open elements, compared without their prefix and held by value, since a streamed part's
// buffer moves; and whether a phonetic run (rPh, whose text is no part of a string) is open.
class ElementStack {
 public:
  std::size_t depth() const { return names_.size(); }
  bool in_phonetic() const { return phonetic_depth_ != 0; }
  void push(std::string_view local) {
    names_.emplace_back(local);
    // Only the outermost rPh is recorded, as its 1-based depth, so a nested rPh leaves it alone
    // and in_phonetic stays true for everything beneath it.
    if (local == "rPh" && !phonetic_depth_) phonetic_depth_ = names_.size();
  }
  // Pops the element that `tag` ends and returns the depth it had; throws when it is not the
  // open one.
  std::size_t pop(const xml::Token& tag, std::string_view local) {
    if (names_.empty() || names_.back() != local) {
      throw Error(fmt::format("malformed XML at byte {}: unexpected </{}>", tag.begin, tag.name));
    }
    // Cleared only when the popped element sits at the recorded depth, that is, the rPh that set
    // it.
    if (phonetic_depth_ == names_.size()) phonetic_depth_ = 0;
    names_.pop_back();
    // This is the size before popping, the same depth the caller computed as depth() + 1 when the
    // element was pushed.
    return names_.size() + 1;
  }

 private:
  std::vector<std::string> names_;
  std::size_t phonetic_depth_ = 0;
};

// Appends a text or CDATA token's content, entities decoded.
void append_content(std::string& out, const xml::Token& token) {
  // Only text tokens carry entities; CDATA content is taken literally, and text without '&' skips
  // the decode.
  if (token.kind == TokenKind::text && token.text.find('&') != std::string_view::npos) {
    out += xml::decode(token.text);
  } else {
    out.append(token.text);
  }
}

}  // namespace

// Bijective base 26: decrementing before each digit makes 26 give "Z". For 28: 27 % 26 = 1 gives
// 'B', 27 / 26 = 1, then 0 gives 'A', so "AB". Column 0 gives an empty string.
std::string column_letters(std::uint32_t column) {
  std::string letters;
  while (column > 0) {
    --column;
    letters.insert(letters.begin(), static_cast<char>('A' + column % 26));
    column /= 26;
  }
  return letters;
}

// '$' signs are skipped before the letters and before the digits, and everything after them must
// be digits, or parse_uint makes the row 0. "$C$12" gives {3, 12}, and "12" gives column 0.
std::pair<std::uint32_t, std::uint32_t> parse_cell_reference(std::string_view reference) {
  std::size_t i = 0;
  while (i < reference.size() && reference[i] == '$') ++i;
  std::uint32_t column = 0;
  while (i < reference.size() && std::isalpha(static_cast<unsigned char>(reference[i]))) {
    column = column * 26 + static_cast<std::uint32_t>(std::toupper(reference[i]) - 'A' + 1);
    // Checking after each letter ends a long run of letters before the column could overflow 32
    // bits.
    if (column > kXlsxMaxColumns) return {0, 0};
    ++i;
  }
  while (i < reference.size() && reference[i] == '$') ++i;
  return {column, parse_uint(reference.substr(i))};
}

std::string decode_cell_escapes(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // An escape is exactly seven characters: '_', 'x', four hex digits, '_'. i + 6 < size keeps
    // the closing underscore inside the text. "_x00G1_" fails the hex test and is copied character
    // by character.
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
      std::uint32_t code = 0;
      const char* digits = text.data() + i + 2;
      auto [ptr, ec] = std::from_chars(digits, digits + 4, code, 16);
      const bool hex = ec == std::errc() && ptr == digits + 4;
      if (hex) {
        // A lone surrogate can't be UTF-8; it reads as the replacement character.
        out += encode_utf8(code >= 0xD800 && code <= 0xDFFF ? 0xFFFD : static_cast<char32_t>(code));
        // Skipping all seven characters is what makes _x005F_ protect an escape: "_x005F_x0041_"
        // decodes to "_" followed by the literal "x0041_".
        i += 7;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

void scan_worksheet(xml::TokenStream& tokens, WorksheetVisitor& visitor) {
  ElementStack stack;
  // Only the first sheetData is scanned. A later one is still reported through part_element, but
  // its rows are not, and an empty sheetData leaves in_sheet_data false.
  bool seen_sheet_data = false;
  bool in_sheet_data = false;
  // The highest row number seen so far, so a row without r gets one more than that.
  std::uint32_t last_row = 0;

  // Reused across cells. row persists for every cell of a row, and column restarts at 0 per row,
  // so a first c without r gets column 1.
  WorksheetCell cell;
  // Which text of the cell receives text and CDATA tokens. It is reset by every end tag and after
  // every empty tag.
  enum class Into { none, v, f, is_t } into = Into::none;

  // Only the inline text needs the escape decode here; value and formula keep their entity-decoded
  // text as it stands.
  auto finish_cell = [&](std::size_t end) {
    cell.end = end;
    if (cell.has_inline) cell.inline_text = decode_cell_escapes(cell.inline_text);
    visitor.cell(cell);
  };

  for (xml::Token token = tokens.next(); token.kind != TokenKind::end; token = tokens.next()) {
    switch (token.kind) {
      case TokenKind::start_tag:
      case TokenKind::empty_tag: {
        const bool empty = token.kind == TokenKind::empty_tag;
        const std::string_view local = xml::local_name(token.name);
        // Depth this element will have once pushed: 1 worksheet, 2 its children, 3 row, 4 c, 5 v,
        // f or is, 6 and more the content of is.
        const std::size_t depth = stack.depth() + 1;
        if (depth == 1) {
          if (local != "worksheet") throw Error("the sheet part holds no worksheet");
        } else if (depth == 2) {
          visitor.part_element(token, local);
          if (local == "sheetData" && !seen_sheet_data) {
            seen_sheet_data = true;
            in_sheet_data = !empty;
          }
        } else if (in_sheet_data && depth == 3 && local == "row") {
          auto r = xml::attribute(token.attributes, "r");
          // An r that does not parse gives 0, which the range check below rejects.
          cell.row = r ? parse_uint(*r) : last_row + 1;
          if (cell.row == 0 || cell.row > kXlsxMaxRows)
            throw Error("the sheet holds a row number out of range");
          // max keeps a row numbered lower than an earlier one from pulling later unnumbered rows
          // back.
          last_row = std::max(last_row, cell.row);
          cell.column = 0;
          visitor.row_start(cell.row, token);
          if (empty) visitor.row_end(cell.row, token);
        } else if (in_sheet_data && depth == 4 && local == "c") {
          auto r = xml::attribute(token.attributes, "r");
          // A missing or unparsable r, or one without letters, falls back to one after the
          // previous cell: after C5, a c without r gets column 4.
          std::uint32_t next = r ? parse_cell_reference(*r).first : cell.column + 1;
          cell.column = next ? next : cell.column + 1;
          if (cell.column > kXlsxMaxColumns)
            throw Error("the sheet holds a column number out of range");
          cell.begin = token.begin;
          cell.type = xml::attribute(token.attributes, "t").value_or("n");
          cell.style = xml::attribute(token.attributes, "s").value_or("");
          // The cell is reused, so every field the c element may not set is cleared here.
          cell.has_value = cell.has_formula = cell.has_inline = false;
          cell.value.clear();
          cell.formula.clear();
          cell.formula_type.clear();
          cell.shared_index.clear();
          cell.inline_text.clear();
          // An empty c has no content, so it is reported at once with its own end as its end.
          if (empty) finish_cell(token.end);
        } else if (in_sheet_data && depth == 5) {
          if (local == "v") {
            cell.has_value = true;
            into = Into::v;
          } else if (local == "f") {
            cell.has_formula = true;
            cell.formula_type = xml::attribute(token.attributes, "t").value_or("");
            cell.shared_index = xml::attribute(token.attributes, "si").value_or("");
            into = Into::f;
          } else if (local == "is") {
            cell.has_inline = true;
          }
        } else if (in_sheet_data && depth >= 6 && cell.has_inline && local == "t" &&
                   !stack.in_phonetic()) {
          // Covers t directly under is (depth 6) and t inside a rich-text run (depth 7), but not t
          // under rPh.
          into = Into::is_t;
        }
        // Empty tags are never pushed, and an empty v or f has no text to collect.
        if (empty) {
          into = Into::none;
        } else {
          stack.push(local);
        }
        break;
      }
      case TokenKind::end_tag: {
        const std::string_view local = xml::local_name(token.name);
        const std::size_t depth = stack.pop(token, local);
        // Resetting on every end tag keeps whitespace between elements out of the collected texts.
        into = Into::none;
        if (depth == 2) {
          if (local == "sheetData") in_sheet_data = false;
          visitor.part_element_end(token, local);
        } else if (in_sheet_data && depth == 3 && local == "row") {
          visitor.row_end(cell.row, token);
        } else if (in_sheet_data && depth == 4 && local == "c") {
          finish_cell(token.end);
        }
        break;
      }
      case TokenKind::text:
      case TokenKind::cdata:
        if (into == Into::v) {
          append_content(cell.value, token);
        } else if (into == Into::f) {
          append_content(cell.formula, token);
        } else if (into == Into::is_t) {
          append_content(cell.inline_text, token);
        }
        break;
      default:
        break;
    }
  }
  // Reaching the end of the stream with elements still open, or without any sheetData, throws
  // instead of yielding a partial sheet.
  if (stack.depth() != 0) throw Error("malformed XML: the sheet part ends inside an element");
  if (!seen_sheet_data) throw Error("the worksheet has no sheetData");
}

// Each si at depth 2 gives exactly one visit, in document order, so the n-th visit is shared
// string n. An empty si gives an empty string.
void scan_shared_strings(xml::TokenStream& tokens,
                         const std::function<void(std::string&& text)>& visit) {
  ElementStack stack;
  bool in_text = false;
  bool in_item = false;
  std::string text;
  for (xml::Token token = tokens.next(); token.kind != TokenKind::end; token = tokens.next()) {
    switch (token.kind) {
      case TokenKind::start_tag:
      case TokenKind::empty_tag: {
        const std::string_view local = xml::local_name(token.name);
        const std::size_t depth = stack.depth() + 1;
        if (depth == 2 && local == "si") {
          text.clear();
          in_item = token.kind == TokenKind::start_tag;
          if (!in_item) visit(std::string());
        }
        if (token.kind == TokenKind::empty_tag) break;
        stack.push(local);
        // Only a t below an open si and outside phonetic runs collects text; depth >= 3 covers
        // both si/t and si/r/t.
        in_text = in_item && local == "t" && !stack.in_phonetic() && depth >= 3;
        break;
      }
      case TokenKind::end_tag: {
        const std::size_t depth = stack.pop(token, xml::local_name(token.name));
        in_text = false;
        if (depth == 2 && xml::local_name(token.name) == "si" && in_item) {
          in_item = false;
          // Escapes are decoded after entity decoding, once the whole item is joined.
          visit(decode_cell_escapes(text));
        }
        break;
      }
      case TokenKind::text:
      case TokenKind::cdata:
        if (in_text) append_content(text, token);
        break;
      default:
        break;
    }
  }
  if (stack.depth() != 0) throw Error("malformed XML: the shared strings end inside an element");
}

}  // namespace pavix
