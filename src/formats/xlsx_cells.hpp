// The one pass over the XML of an xlsx worksheet and of its shared strings, shared by the
// worksheet editor (which splices edits into the part) and the streaming reader (which hands on
// rows of values): every cell comes out with its reference, type, style, stored value, formula
// and inline text, and the structure around the cells (the worksheet's own child elements, the
// rows) is reported with byte ranges.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "formats/xml_scan.hpp"

namespace pavix {

inline constexpr std::uint32_t kXlsxMaxRows = 1048576;
inline constexpr std::uint32_t kXlsxMaxColumns = 16384;
inline constexpr std::size_t kXlsxMaxCellText = 32767;

// "A" for 1, "Z" for 26, "AA" for 27.
std::string column_letters(std::uint32_t column);

// "C12" gives column 3 and row 12 ("$C$12" too); {0, 0} when it is no cell reference.
std::pair<std::uint32_t, std::uint32_t> parse_cell_reference(std::string_view reference);

// The text of a cell or shared string as written in the file, with the _xHHHH_ escapes of
// characters XML can't carry decoded (_x005F_ stands for a literal "_").
std::string decode_cell_escapes(std::string_view text);

// One c element, as the scan hands it on. The texts are reused from cell to cell.
struct WorksheetCell {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  std::string type;   // the t attribute, "n" when absent
  std::string style;  // the s attribute as written, empty when absent
  bool has_value = false;
  bool has_formula = false;
  bool has_inline = false;
  std::string value;         // text of v, entities decoded
  std::string formula;       // text of f, entities decoded
  std::string formula_type;  // t of f ("shared", "array"), empty when absent
  std::string shared_index;  // si of f
  std::string inline_text;   // the t texts of is, phonetic runs left out
  std::size_t begin = 0;     // byte range of the whole element in the part
  std::size_t end = 0;
};

class WorksheetVisitor {
 public:
  virtual ~WorksheetVisitor() = default;
  // A start or empty tag of a child element of the worksheet (sheetData included), and the end
  // tag of one that was not empty.
  virtual void part_element(const xml::Token& /*tag*/, std::string_view /*local*/) {}
  virtual void part_element_end(const xml::Token& /*tag*/, std::string_view /*local*/) {}
  // A row element of sheetData (its number from r, or one after the last row) and its end (the
  // end tag; an empty row element ends where it starts).
  virtual void row_start(std::uint32_t /*row*/, const xml::Token& /*tag*/) {}
  virtual void row_end(std::uint32_t /*row*/, const xml::Token& /*tag*/) {}
  virtual void cell(const WorksheetCell& cell) = 0;
};

// Scans a worksheet part. Throws pavix::Error when it is malformed, has no sheetData or holds a
// row number out of range.
void scan_worksheet(xml::TokenStream& tokens, WorksheetVisitor& visitor);

// Calls visit(text) for each shared string of a sharedStrings part, in order: its rich-text runs
// joined, phonetic runs left out, escapes decoded.
void scan_shared_strings(xml::TokenStream& tokens,
                         const std::function<void(std::string&& text)>& visit);

}  // namespace pavix
