// Laying out simple documents as PDF with libharu: paragraphs of styled runs that wrap and
// break across pages, vertical gaps, and tables whose first row repeats on every page. Text is
// drawn in the standard fonts (Helvetica, Courier: their metrics are built in, so a layout is
// the same on every machine) with the Windows-1252 encoding; the characters outside that set
// are drawn with an embedded DejaVu font instead of being lost. Text is always literal: nothing
// in it is read as markup.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/errors.hpp"

namespace pavix {

class AtomicFileWriter;

// The document could not be laid out or written (a font missing, a libharu failure).
struct PdfWriteError : Error {
  using Error::Error;
};

struct PdfColor {
  double r = 0, g = 0, b = 0;  // 0 to 1
  bool operator==(const PdfColor&) const = default;
};
// "#2563eb"; throws PdfWriteError for anything else.
PdfColor hex_color(std::string_view hex);
inline constexpr PdfColor kWhite{1, 1, 1};

enum class FontFamily { helvetica, courier };
enum class Align { left, center, right };

struct TextLook {
  FontFamily family = FontFamily::helvetica;
  bool bold = false;
  bool italic = false;
  double size = 10;
  PdfColor color{};
};

// A piece of a paragraph in its own face; the paragraph gives the family, size and colour.
struct TextRun {
  std::string text;  // UTF-8
  bool bold = false;
  bool italic = false;
};

struct ParagraphStyle {
  TextLook look;
  Align align = Align::left;
  double space_before = 0;
  double space_after = 0;
  double leading = 12;  // baseline to baseline
  // Runs of spaces kept as they are (preformatted text) rather than folded into one.
  bool keep_spaces = false;
};

struct PageSize {
  double width = 612;
  double height = 792;
};
inline constexpr PageSize kUsLetter{612, 792};
inline constexpr PageSize kIsoA4{595.2756, 841.8898};

struct Margins {
  double left = 54, right = 54, top = 72, bottom = 72;
};

struct RuleLine {
  double width = 0.5;
  PdfColor color{};
};

// How the cells of one kind of row look.
struct RowLook {
  TextLook text;
  double padding_top = 3;
  double padding_bottom = 3;
  std::optional<PdfColor> background;
};

struct TableSpec {
  std::vector<std::vector<std::string>> rows;
  // Column widths in points; empty: from the widest cell of each column, shrunk to the usable
  // width when they would pass it. Cells wrap where their text is wider than the column.
  std::vector<double> widths;
  // Whether the first row is a header drawn again at the top of every page the table runs onto.
  bool repeat_first_row = false;
  RowLook first_row;
  RowLook body;
  // Backgrounds of the rows after the first, by row number: row i takes
  // body_backgrounds[i % size] (when not empty; else body.background).
  std::vector<PdfColor> body_backgrounds;
  // Alignment of the first row's cells, and of the body cells per column (left when missing).
  Align first_row_align = Align::left;
  std::vector<Align> body_align;
  double padding_left = 6;
  double padding_right = 6;
  std::optional<RuleLine> first_row_above;
  std::optional<RuleLine> first_row_below;
  std::optional<RuleLine> last_row_below;
  // Lines around every cell of the body (and of the first row too when grid_first_row).
  std::optional<RuleLine> grid;
  bool grid_first_row = false;
};

struct PdfLayoutOptions {
  PageSize page = kUsLetter;
  Margins margins;
  // Where DejaVuSans.ttf and its bold and mono faces are looked up when a text needs them.
  std::filesystem::path fallback_font_folder = "/usr/share/fonts/truetype/dejavu";
};

class PdfLayout {
 public:
  // Starts the first page. Throws PdfWriteError.
  explicit PdfLayout(PdfLayoutOptions options);
  ~PdfLayout();
  PdfLayout(const PdfLayout&) = delete;
  PdfLayout& operator=(const PdfLayout&) = delete;

  // The width between the margins.
  double usable_width() const;

  // Wraps the runs at spaces (a word wider than the line at any character), breaks the page
  // where a line does not fit; "\n" in a run starts a new line. Throws PdfWriteError.
  void paragraph(const std::vector<TextRun>& runs, const ParagraphStyle& style);
  // Vertical space; at the end of a page it only ends the page.
  void gap(double points);
  void table(const TableSpec& table);
  // One line on the current page at a fixed place, outside the flow: `x` is where its left edge,
  // middle or right edge goes (by `align`), `baseline` is measured from the page's bottom edge.
  // The line is never wrapped. Throws PdfWriteError.
  void line_at(std::string_view text, const TextLook& look, double x, double baseline,
               Align align = Align::left);

  std::size_t page_count() const;

  // Writes the document; the layout cannot be added to afterwards. Throws PdfWriteError, or
  // pavix::Error from the writer.
  void save(AtomicFileWriter& writer);

  // Characters no installed font could draw (shown as U+FFFD), for the caller to report.
  const std::vector<char32_t>& undrawable() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Tabs expanded to the next multiple of `tab_size` columns, counted in characters from each
// line start.
std::string expand_tabs(std::string_view text, std::size_t tab_size = 8);

}  // namespace pavix
