/*
 * Lays out paragraphs and tables from top to bottom on fixed-size pages with libharu, then streams
 * the finished PDF into an AtomicFileWriter. PdfLayout forwards every call to Impl, which keeps a
 * cursor y on the current page and opens a new page when the next line or row would cross the
 * bottom margin. Text is decoded from UTF-8 into atoms, each naming a font slot. A character with
 * a Windows-1252 byte uses a standard PDF font; any other uses a TrueType fallback font loaded on
 * first need. libharu reports errors through a callback that stores only the first one, and
 * check() turns it into PdfWriteError after the calls that can fail.
 */
#include "formats/pdf_layout.hpp"

#include <fmt/format.h>
#include <hpdf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "util/atomic_file.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Windows-1252 at 0x80 to 0x9F (0: no character there).
constexpr std::array<char32_t, 32> kWinAnsiHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The Windows-1252 byte of a printable character, or 0 when it has none.
unsigned char win_ansi_byte(char32_t c) {
  // Printable ASCII and 0xA0..0xFF have the same value in Windows-1252, so 'A' (0x41) gives 0x41.
  // For the rest of 0x80..0x9F, kWinAnsiHigh is searched, and position i gives byte 0x80 + i.
  if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  for (std::size_t i = 0; i < kWinAnsiHigh.size(); ++i) {
    if (kWinAnsiHigh[i] == c) return static_cast<unsigned char>(0x80 + i);
  }
  return 0;
}

// Slant of the italic faces drawn from an upright font (about 12 degrees, as obliques are).
constexpr double kObliqueShear = 0.2126;
// U+FFFD, drawn in place of any character the fallback font has no glyph for.
constexpr char32_t kReplacement = 0xFFFD;

// One character as it will be drawn: its code point and the font slot that draws it.
struct Atom {
  char32_t c;
  // Index into Impl::slots.
  std::uint16_t slot;
};
using Line = std::vector<Atom>;

// A font in use: a standard font (Windows-1252 bytes) or an embedded fallback (UTF-8 bytes),
// drawn slanted when it stands for an italic face it does not have.
struct FontSlot {
  HPDF_Font font = nullptr;
  // Chooses how characters become bytes for measuring and drawing: UTF-8 when set, one
  // Windows-1252 byte otherwise.
  bool unicode = false;
  // Set for an italic fallback slot, since the fallback files are upright faces only; draw_line
  // then slants the text matrix.
  bool shear = false;
  std::string name;  // fallback fonts: libharu's font name, for glyph look-ups
};

const char* standard_font_name(FontFamily family, bool bold, bool italic) {
  static constexpr const char* kHelvetica[] = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique",
                                               "Helvetica-BoldOblique"};
  static constexpr const char* kCourier[] = {"Courier", "Courier-Bold", "Courier-Oblique",
                                             "Courier-BoldOblique"};
  // Bold adds 1 and italic adds 2, so bold italic is index 3, the BoldOblique face.
  int index = (bold ? 1 : 0) + (italic ? 2 : 0);
  return family == FontFamily::courier ? kCourier[index] : kHelvetica[index];
}

// No italic file is chosen here; fallback italics are drawn by shearing.
const char* fallback_font_file(FontFamily family, bool bold) {
  if (family == FontFamily::courier) return bold ? "DejaVuSansMono-Bold.ttf" : "DejaVuSansMono.ttf";
  return bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf";
}

// libharu is C: it cannot be unwound through. Its first error is kept and thrown afterwards.
struct HaruErrors {
  HPDF_STATUS error = HPDF_OK;
  HPDF_STATUS detail = 0;
};

// Registered through HPDF_New with a HaruErrors as `user`. It only records, so control returns to
// libharu, and it keeps the first error until the record is reset.
void on_libharu_error(HPDF_STATUS error, HPDF_STATUS detail, void* user) {
  auto* errors = static_cast<HaruErrors*>(user);
  if (errors->error == HPDF_OK) {
    errors->error = error;
    errors->detail = detail;
  }
}

}  // namespace

// Accepts exactly "#RRGGBB" with letters in either case, each channel scaled to 0..1. Example:
// "#FF8000" gives r 1, g 128/255 (about 0.502) and b 0.
PdfColor hex_color(std::string_view hex) {
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw PdfWriteError(fmt::format("not a colour: {}", hex));
  };
  if (hex.size() != 7 || hex[0] != '#') throw PdfWriteError(fmt::format("not a colour: {}", hex));
  auto channel = [&](std::size_t at) { return (digit(hex[at]) * 16 + digit(hex[at + 1])) / 255.0; };
  return PdfColor{channel(1), channel(3), channel(5)};
}

std::string expand_tabs(std::string_view text, std::size_t tab_size) {
  std::string out;
  out.reserve(text.size());
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\t') {
      // Moves to the next multiple of tab_size. Example: with tab_size 4 at column 2, two spaces
      // are added and the column becomes 4.
      std::size_t spaces = tab_size - column % tab_size;
      out.append(spaces, ' ');
      column += spaces;
      continue;
    }
    out += c;
    if (c == '\n') {
      column = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column;  // a character starts here (continuation bytes add none)
    }
  }
  return out;
}

struct PdfLayout::Impl {
  PdfLayoutOptions options;
  HPDF_Doc doc = nullptr;
  HPDF_Page page = nullptr;
  std::size_t pages = 0;
  double y = 0;  // the top of the free space on the current page
  // True until something is drawn on the page. It skips space_before and gaps at the top of a
  // page, and it stops a line or row that does not fit from opening page after page.
  bool page_fresh = true;
  HaruErrors errors;
  // HPDF_UseUTFEncodings is called once, before the first fallback font is loaded.
  bool utf_encodings = false;

  std::vector<FontSlot> slots;
  // (family, bold, italic, fallback) to slot index.
  std::unordered_map<int, std::uint16_t> slot_index;
  std::unordered_map<std::uint64_t, double> widths;  // (slot, char) to width per 1000
  // Distinct code points replaced by U+FFFD, at most 64, in order of first use.
  std::vector<char32_t> undrawable;

  double top() const { return options.page.height - options.margins.top; }
  double bottom() const { return options.margins.bottom; }
  double left() const { return options.margins.left; }
  double usable() const {
    return options.page.width - options.margins.left - options.margins.right;
  }

  // Throws when the libharu callback has recorded an error since the record was last reset.
  void check() {
    if (errors.error == HPDF_OK) return;
    throw PdfWriteError(fmt::format("the PDF writer failed (libharu error 0x{:04X}, {})",
                                    errors.error, errors.detail));
  }

  // Every page gets the size from options, and y starts again at the top margin.
  void new_page() {
    page = HPDF_AddPage(doc);
    check();
    HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(options.page.width));
    HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(options.page.height));
    check();
    ++pages;
    y = top();
    page_fresh = true;
  }

  std::uint16_t slot_for(FontFamily family, bool bold, bool italic, bool fallback) {
    // Each (family, bold, italic, fallback) has its own key. Example: family value 1 with bold and
    // fallback gives 8 + 4 + 1 = 13.
    const int key =
        static_cast<int>(family) * 8 + (bold ? 4 : 0) + (italic ? 2 : 0) + (fallback ? 1 : 0);
    if (auto found = slot_index.find(key); found != slot_index.end()) return found->second;
    FontSlot slot;
    // Standard fonts have real oblique faces, so their slots never shear.
    if (!fallback) {
      slot.font = HPDF_GetFont(doc, standard_font_name(family, bold, italic), "WinAnsiEncoding");
    } else {
      const fs::path file = options.fallback_font_folder / fallback_font_file(family, bold);
      std::error_code ec;
      // The fallback file is checked only when a character needs it, so a missing file fails only
      // documents that use such characters.
      if (!fs::is_regular_file(file, ec)) {
        throw PdfWriteError(fmt::format(
            "the font {} is not installed (Debian package fonts-dejavu-core); it draws the "
            "characters that the standard PDF fonts lack",
            file.string()));
      }
      if (!utf_encodings) {
        HPDF_UseUTFEncodings(doc);
        utf_encodings = true;
      }
      // The font is embedded (HPDF_TRUE), and the returned name is what HPDF_GetFont and has_glyph
      // look it up by.
      const char* name = HPDF_LoadTTFontFromFile(doc, file.c_str(), HPDF_TRUE);
      check();
      slot.font = HPDF_GetFont(doc, name, "UTF-8");
      slot.unicode = true;
      slot.shear = italic;
      slot.name = name;
    }
    check();
    slots.push_back(std::move(slot));
    auto index = static_cast<std::uint16_t>(slots.size() - 1);
    slot_index.emplace(key, index);
    return index;
  }

  // Whether the fallback font of a slot has a glyph for the character.
  bool has_glyph(const FontSlot& slot, char32_t c) {
    if (c > 0xFFFF) return false;  // the writer's UTF-8 fonts reach the first plane only
    HPDF_FontDef def = HPDF_Doc_FindFontDef(doc, slot.name.c_str());
    // Glyph id 0 is the missing-glyph entry, so it counts as no glyph.
    return def != nullptr && HPDF_TTFontDef_GetGlyphid(def, static_cast<HPDF_UINT16>(c)) != 0;
  }

  void note_undrawable(char32_t c) {
    // Duplicates are kept out, and the list stops growing at 64.
    if (undrawable.size() < 64 &&
        std::find(undrawable.begin(), undrawable.end(), c) == undrawable.end()) {
      undrawable.push_back(c);
    }
  }

  // The atoms of a text in one face: controls other than line breaks become spaces.
  void append_atoms(Line& atoms, std::string_view text, FontFamily family, bool bold, bool italic) {
    for (char32_t c : decode_utf8(text)) {
      // Carriage returns are dropped, so "\r\n" is a single line break.
      if (c == '\r') continue;
      if (c != '\n' && (c < 0x20 || (c >= 0x7F && c < 0xA0))) c = ' ';
      // Line breaks and characters with a Windows-1252 byte use the standard font. Everything else
      // goes to the fallback slot, which is loaded here on first use and throws if its file is
      // missing.
      if (c == '\n' || win_ansi_byte(c) != 0) {
        atoms.push_back({c, slot_for(family, bold, italic, false)});
        continue;
      }
      std::uint16_t slot = slot_for(family, bold, italic, true);
      if (!has_glyph(slots[slot], c)) {
        note_undrawable(c);
        c = kReplacement;
      }
      atoms.push_back({c, slot});
    }
  }

  // Width of one character at size 1000.
  double char_width(const Atom& atom) {
    // The slot goes in the high 32 bits and the code point in the low ones, so each pair is
    // measured only once.
    const std::uint64_t key = (std::uint64_t{atom.slot} << 32) | atom.c;
    if (auto found = widths.find(key); found != widths.end()) return found->second;
    const FontSlot& slot = slots[atom.slot];
    // Measured with the same bytes that draw_line sends.
    std::string bytes = slot.unicode ? encode_utf8(atom.c)
                                     : std::string(1, static_cast<char>(win_ansi_byte(atom.c)));
    HPDF_TextWidth measured =
        HPDF_Font_TextWidth(slot.font, reinterpret_cast<const HPDF_BYTE*>(bytes.data()),
                            static_cast<HPDF_UINT>(bytes.size()));
    check();
    double width = measured.width;
    widths.emplace(key, width);
    return width;
  }

  double width_of(const Atom* begin, const Atom* end, double size) {
    double total = 0;
    for (const Atom* a = begin; a != end; ++a) total += char_width(*a);
    // Example: widths 500 and 600 at size 12 give 1100 * 12 / 1000 = 13.2 points.
    return total * size / 1000.0;
  }
  double width_of(const Line& line, double size) {
    return width_of(line.data(), line.data() + line.size(), size);
  }

  // Breaks atoms into lines no wider than `max_width`: at spaces, at "\n", and inside a word
  // wider than a line. Runs of spaces fold into one unless kept; the spaces where a line
  // breaks are dropped.
  std::vector<Line> wrap(const Line& atoms, double size, double max_width, bool keep_spaces) {
    std::vector<Line> lines;
    Line line;
    double line_width = 0;
    Line pending;  // spaces waiting for the next word
    // True when the current line was started by a wrap, not by the start of the text or a "\n".
    bool after_wrap = false;
    std::size_t i = 0;
    auto finish_line = [&] {
      lines.push_back(std::move(line));
      line.clear();
      line_width = 0;
      // Spaces waiting at a break are dropped along with the finished line.
      pending.clear();
    };
    while (i < atoms.size()) {
      const Atom& atom = atoms[i];
      if (atom.c == '\n') {
        finish_line();
        after_wrap = false;
        ++i;
        continue;
      }
      if (atom.c == ' ') {
        std::size_t end = i;
        while (end < atoms.size() && atoms[end].c == ' ') ++end;
        bool line_start = line.empty();
        // Without keep_spaces, a run folds to one space and is dropped at any line start. With
        // keep_spaces, the whole run is kept and is dropped only at the start of a wrapped line,
        // so indentation after "\n" survives.
        if (keep_spaces ? !(line_start && after_wrap) : !line_start) {
          if (keep_spaces) {
            pending.assign(atoms.begin() + static_cast<std::ptrdiff_t>(i),
                           atoms.begin() + static_cast<std::ptrdiff_t>(end));
          } else {
            pending.assign(1, atom);
          }
        }
        i = end;
        continue;
      }
      std::size_t end = i;
      while (end < atoms.size() && atoms[end].c != ' ' && atoms[end].c != '\n') ++end;
      const Atom* word = atoms.data() + i;
      double word_width = width_of(word, atoms.data() + end, size);
      double space_width = width_of(pending, size);
      if (!line.empty() && line_width + space_width + word_width > max_width) {
        finish_line();
        after_wrap = true;
        space_width = 0;
      }
      // Checked again after a break: a word that fits an empty line is placed whole, and otherwise
      // it is split below.
      if (line_width + space_width + word_width <= max_width) {
        line.insert(line.end(), pending.begin(), pending.end());
        line.insert(line.end(), word, atoms.data() + end);
        line_width += space_width + word_width;
        pending.clear();
        i = end;
        continue;
      }
      // A word wider than the line (after any indentation): as many characters as fit.
      line.insert(line.end(), pending.begin(), pending.end());
      line_width += space_width;
      pending.clear();
      std::size_t k = i;
      while (k < end) {
        double w = width_of(&atoms[k], &atoms[k] + 1, size);
        // At least one character goes on each line, even one wider than max_width, so the loop
        // always advances.
        if (line_width + w > max_width && !line.empty()) break;
        line.push_back(atoms[k]);
        line_width += w;
        ++k;
      }
      i = k;
      // The rest of the word starts a new line and is measured again as a word on the next pass.
      if (i < end) {
        finish_line();
        after_wrap = true;
      }
    }
    // A trailing line is kept, and empty text gives one empty line. A final "\n" adds no extra
    // line, so "a\n" gives one line.
    if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
    return lines;
  }

  void set_fill(const PdfColor& color) {
    HPDF_Page_SetRGBFill(page, static_cast<HPDF_REAL>(color.r), static_cast<HPDF_REAL>(color.g),
                         static_cast<HPDF_REAL>(color.b));
  }
  void set_stroke(const PdfColor& color) {
    HPDF_Page_SetRGBStroke(page, static_cast<HPDF_REAL>(color.r), static_cast<HPDF_REAL>(color.g),
                           static_cast<HPDF_REAL>(color.b));
  }

  // Draws one line with its left end at x and its baseline at `baseline`.
  void draw_line(const Line& line, double x, double baseline, double size, const PdfColor& color) {
    // An empty line draws nothing, though callers still give it its height.
    if (line.empty()) return;
    HPDF_Page_BeginText(page);
    set_fill(color);
    std::size_t i = 0;
    while (i < line.size()) {
      std::size_t end = i;
      while (end < line.size() && line[end].slot == line[i].slot) ++end;
      const FontSlot& slot = slots[line[i].slot];
      std::string bytes;
      for (std::size_t k = i; k < end; ++k) {
        if (slot.unicode) {
          bytes += encode_utf8(line[k].c);
        } else {
          bytes += static_cast<char>(win_ansi_byte(line[k].c));
        }
      }
      HPDF_Page_SetFontAndSize(page, slot.font, static_cast<HPDF_REAL>(size));
      // The third matrix entry slants the glyphs: for a sheared slot, x grows by 0.2126 per unit
      // of height.
      HPDF_Page_SetTextMatrix(page, 1, 0, static_cast<HPDF_REAL>(slot.shear ? kObliqueShear : 0), 1,
                              static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(baseline));
      HPDF_Page_ShowText(page, bytes.c_str());
      x += width_of(line.data() + i, line.data() + end, size);
      i = end;
    }
    HPDF_Page_EndText(page);
    check();
  }

  // Example: a box of 100 and a line of 60 give x + 20 when centred and x + 40 when right-aligned.
  // A line wider than the box starts left of x.
  double aligned_x(double x, double box_width, double line_width, Align align) {
    switch (align) {
      case Align::left:
        return x;
      case Align::center:
        return x + (box_width - line_width) / 2;
      case Align::right:
        return x + box_width - line_width;
    }
    return x;
  }

  void stroke_line(double x1, double y1, double x2, double y2, const RuleLine& rule) {
    HPDF_Page_SetLineWidth(page, static_cast<HPDF_REAL>(rule.width));
    set_stroke(rule.color);
    HPDF_Page_MoveTo(page, static_cast<HPDF_REAL>(x1), static_cast<HPDF_REAL>(y1));
    HPDF_Page_LineTo(page, static_cast<HPDF_REAL>(x2), static_cast<HPDF_REAL>(y2));
    HPDF_Page_Stroke(page);
  }

  void paragraph(const std::vector<TextRun>& runs, const ParagraphStyle& style) {
    Line atoms;
    for (const TextRun& run : runs) {
      // Bold and italic apply when either the style or the run sets them.
      append_atoms(atoms, run.text, style.look.family, style.look.bold || run.bold,
                   style.look.italic || run.italic);
    }
    const double size = style.look.size;
    std::vector<Line> lines = wrap(atoms, size, usable(), style.keep_spaces);
    // No space_before at the top of a page.
    if (!page_fresh) y -= style.space_before;
    for (const Line& line : lines) {
      // A line that would cross the bottom margin moves to a new page. On a fresh page it is drawn
      // anyway, so an oversized leading cannot open pages without end.
      if (y - style.leading < bottom() && !page_fresh) new_page();
      // The line box is `leading` high; the glyphs sit in its middle.
      const double baseline = y - style.leading / 2 - 0.35 * size;
      const double width = width_of(line, size);
      draw_line(line, aligned_x(left(), usable(), width, style.align), baseline, size,
                style.look.color);
      y -= style.leading;
      page_fresh = false;
    }
    // space_after can leave y below the bottom margin; the next line or row then starts a new
    // page.
    y -= style.space_after;
  }

  void gap(double points) {
    // A gap at the top of a page is dropped. A gap that does not fit ends the page instead of
    // being carried over.
    if (page_fresh) return;
    if (y - points < bottom()) {
      new_page();
      return;
    }
    y -= points;
  }

  // One table row as laid out: each cell's lines, and the row's height.
  struct LaidRow {
    std::vector<std::vector<Line>> cells;
    double height = 0;
  };

  // Table lines are 1.2 times the font size high; paragraphs use the style's leading instead.
  static double line_height(double size) { return size * 1.2; }

  LaidRow lay_row(const std::vector<std::string>& cells, const RowLook& look,
                  const std::vector<double>& widths, const TableSpec& table) {
    LaidRow row;
    std::size_t most_lines = 1;
    // Missing cells of a short row are laid out as empty text, one empty line each.
    for (std::size_t c = 0; c < widths.size(); ++c) {
      Line atoms;
      if (c < cells.size()) {
        append_atoms(atoms, cells[c], look.text.family, look.text.bold, look.text.italic);
      }
      // The text width inside the padding, never less than one point.
      double inner = std::max(1.0, widths[c] - table.padding_left - table.padding_right);
      row.cells.push_back(wrap(atoms, look.text.size, inner, false));
      most_lines = std::max(most_lines, row.cells.back().size());
    }
    // A row never taller than a page: lines beyond that end with an ellipsis.
    const double room = top() - bottom() - look.padding_top - look.padding_bottom;
    // Example: a page 842 high with 72-point margins, padding 4 + 4 and size 10 leaves 690 points,
    // which holds floor(690 / 12) = 57 lines.
    const auto fitting =
        static_cast<std::size_t>(std::max(1.0, std::floor(room / line_height(look.text.size))));
    if (most_lines > fitting) {
      for (auto& lines : row.cells) {
        if (lines.size() <= fitting) continue;
        lines.resize(fitting);
        // The ellipsis is added in the face's standard slot, after the last kept line's text.
        lines.back().push_back(
            {0x2026, slot_for(look.text.family, look.text.bold, look.text.italic, false)});
      }
      most_lines = fitting;
    }
    row.height = look.padding_top + static_cast<double>(most_lines) * line_height(look.text.size) +
                 look.padding_bottom;
    return row;
  }

  std::vector<double> natural_widths(const TableSpec& table) {
    std::size_t columns = 0;
    // A table has as many columns as its longest row.
    for (const auto& row : table.rows) columns = std::max(columns, row.size());
    std::vector<double> widths(columns, 0);
    const double padding = table.padding_left + table.padding_right;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      const RowLook& look = r == 0 ? table.first_row : table.body;
      for (std::size_t c = 0; c < table.rows[r].size(); ++c) {
        Line atoms;
        append_atoms(atoms, table.rows[r][c], look.text.family, look.text.bold, look.text.italic);
        double widest = 0;
        std::size_t start = 0;
        // Each stretch between line breaks is measured, and the widest gives the cell's natural
        // width.
        for (std::size_t k = 0; k <= atoms.size(); ++k) {
          if (k == atoms.size() || atoms[k].c == '\n') {
            widest =
                std::max(widest, width_of(atoms.data() + start, atoms.data() + k, look.text.size));
            start = k + 1;
          }
        }
        // The extra 0.01 leaves the inner width just above the measured text, so wrap keeps that
        // text on one line.
        widths[c] = std::max(widths[c], widest + padding + 0.01);
      }
    }
    // Too wide for the page: the narrow columns keep their width, the wide ones share the rest.
    double total = 0;
    for (double w : widths) total += w;
    if (total <= usable() || widths.empty()) return widths;
    std::vector<std::size_t> order(widths.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Narrowest first, each column takes the smaller of its own width and an equal share of what
    // is left. Example: usable 400 and widths 50, 200 and 300: 50 stays, then the other two get
    // 175 each.
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return widths[a] < widths[b]; });
    double left_over = usable();
    for (std::size_t k = 0; k < order.size(); ++k) {
      double share = left_over / static_cast<double>(order.size() - k);
      double& w = widths[order[k]];
      w = std::min(w, share);
      left_over -= w;
    }
    return widths;
  }

  struct PlacedRow {
    std::size_t index;  // in the table's rows
    LaidRow laid;
    // The y of the row's top edge on its page.
    double top;
  };

  void draw_rows(const std::vector<PlacedRow>& placed, const TableSpec& table,
                 const std::vector<double>& widths, double x0, bool table_ends) {
    if (placed.empty()) return;
    double table_width = 0;
    for (double w : widths) table_width += w;
    auto look_of = [&](std::size_t index) -> const RowLook& {
      return index == 0 ? table.first_row : table.body;
    };
    for (const PlacedRow& row : placed) {
      // All backgrounds are filled before any text, and rules are stroked last, so rules lie over
      // both fills and text.
      std::optional<PdfColor> background = look_of(row.index).background;
      if (row.index > 0 && !table.body_backgrounds.empty()) {
        // body_backgrounds cycles by row index: with two colours, row 1 takes the second and row 2
        // the first.
        background = table.body_backgrounds[row.index % table.body_backgrounds.size()];
      }
      if (!background) continue;
      set_fill(*background);
      HPDF_Page_Rectangle(
          page, static_cast<HPDF_REAL>(x0), static_cast<HPDF_REAL>(row.top - row.laid.height),
          static_cast<HPDF_REAL>(table_width), static_cast<HPDF_REAL>(row.laid.height));
      HPDF_Page_Fill(page);
    }
    for (const PlacedRow& row : placed) {
      const RowLook& look = look_of(row.index);
      double x = x0;
      for (std::size_t c = 0; c < widths.size(); ++c) {
        Align align = row.index == 0
                          ? table.first_row_align
                          : (c < table.body_align.size() ? table.body_align[c] : Align::left);
        const double inner = widths[c] - table.padding_left - table.padding_right;
        double line_top = row.top - look.padding_top;
        for (const Line& line : row.laid.cells[c]) {
          const double h = line_height(look.text.size);
          const double baseline = line_top - h / 2 - 0.35 * look.text.size;
          const double width = width_of(line, look.text.size);
          draw_line(line, aligned_x(x + table.padding_left, inner, width, align), baseline,
                    look.text.size, look.text.color);
          line_top -= h;
        }
        x += widths[c];
      }
    }
    if (table.grid) {
      for (const PlacedRow& row : placed) {
        // Each row strokes its own top, its bottom and every column edge, so shared edges are
        // drawn twice.
        if (row.index == 0 && !table.grid_first_row) continue;
        const double bottom_y = row.top - row.laid.height;
        stroke_line(x0, row.top, x0 + table_width, row.top, *table.grid);
        stroke_line(x0, bottom_y, x0 + table_width, bottom_y, *table.grid);
        double x = x0;
        for (std::size_t c = 0; c <= widths.size(); ++c) {
          stroke_line(x, row.top, x, bottom_y, *table.grid);
          if (c < widths.size()) x += widths[c];
        }
      }
    }
    for (const PlacedRow& row : placed) {
      if (row.index != 0) continue;
      if (table.first_row_above) {
        stroke_line(x0, row.top, x0 + table_width, row.top, *table.first_row_above);
      }
      if (table.first_row_below) {
        const double bottom_y = row.top - row.laid.height;
        stroke_line(x0, bottom_y, x0 + table_width, bottom_y, *table.first_row_below);
      }
    }
    // table_ends is false for the rows flushed at a page break, so last_row_below is drawn only
    // under the table's final row.
    if (table_ends && table.last_row_below) {
      const PlacedRow& last = placed.back();
      const double bottom_y = last.top - last.laid.height;
      stroke_line(x0, bottom_y, x0 + table_width, bottom_y, *table.last_row_below);
    }
    check();
  }

  void table(const TableSpec& table) {
    if (table.rows.empty()) return;
    // Given widths are used as they are, without being fitted to the page.
    std::vector<double> widths = table.widths.empty() ? natural_widths(table) : table.widths;
    if (widths.empty()) return;
    double table_width = 0;
    for (double w : widths) table_width += w;
    // Centred between the margins.
    const double x0 = left() + std::max(0.0, (usable() - table_width) / 2);

    std::optional<LaidRow> header;
    // The header is laid out once and reused on every page it repeats on.
    if (table.repeat_first_row) header = lay_row(table.rows[0], table.first_row, widths, table);
    std::vector<PlacedRow> placed;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      LaidRow laid =
          (r == 0 && header)
              ? *header
              : lay_row(table.rows[r], r == 0 ? table.first_row : table.body, widths, table);
      // A row that does not fit flushes the rows placed so far and then opens a page. A fresh page
      // keeps the row regardless, and lay_row has already capped its height at one page.
      if (y - laid.height < bottom() && !page_fresh) {
        draw_rows(placed, table, widths, x0, false);
        placed.clear();
        new_page();
        if (header && r > 0) {
          // The repeated header keeps index 0, so draw_rows gives it the first row's look and
          // rules.
          placed.push_back({0, *header, y});
          y -= header->height;
        }
      }
      placed.push_back({r, std::move(laid), y});
      y -= placed.back().laid.height;
      page_fresh = false;
    }
    draw_rows(placed, table, widths, x0, true);
  }

  void save(AtomicFileWriter& writer) {
    // libharu writes the whole document into its own memory stream, which is then read out in 64
    // KiB chunks.
    HPDF_SaveToStream(doc);
    check();
    std::string buffer(64 * 1024, '\0');
    for (;;) {
      HPDF_UINT32 size = static_cast<HPDF_UINT32>(buffer.size());
      HPDF_STATUS status =
          HPDF_ReadFromStream(doc, reinterpret_cast<HPDF_BYTE*>(buffer.data()), &size);
      if (size > 0) writer.write(std::string_view(buffer.data(), size));
      if (status == HPDF_STREAM_EOF) break;
      // Any other status is raised through the recorded error, if the callback recorded one.
      if (status != HPDF_OK) check();
      // An empty read that is neither the end nor an error ends the loop rather than spinning.
      if (size == 0) break;
    }
    errors = HaruErrors{};  // the end of the stream is reported as an error too
  }
};

PdfLayout::PdfLayout(PdfLayoutOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  // The callback gets the address of impl_->errors, which stays put because Impl lives on the
  // heap.
  impl_->doc = HPDF_New(&on_libharu_error, &impl_->errors);
  if (impl_->doc == nullptr) throw PdfWriteError("the PDF writer could not start");
  HPDF_SetCompressionMode(impl_->doc, HPDF_COMP_ALL);
  HPDF_SetInfoAttr(impl_->doc, HPDF_INFO_CREATOR, "pavix");
  impl_->check();
  // A first page exists from the start, so page_count() is at least 1.
  impl_->new_page();
}

PdfLayout::~PdfLayout() {
  if (impl_->doc != nullptr) HPDF_Free(impl_->doc);
}

double PdfLayout::usable_width() const {
  return impl_->usable();
}

void PdfLayout::paragraph(const std::vector<TextRun>& runs, const ParagraphStyle& style) {
  impl_->paragraph(runs, style);
}

void PdfLayout::gap(double points) {
  impl_->gap(points);
}

void PdfLayout::table(const TableSpec& table) {
  impl_->table(table);
}

// Draws one line at a fixed position, without wrapping, without moving y and without any page
// break. Depending on `align`, x is the line's left end, centre or right end.
void PdfLayout::line_at(std::string_view text, const TextLook& look, double x, double baseline,
                        Align align) {
  Line atoms;
  impl_->append_atoms(atoms, text, look.family, look.bold, look.italic);
  const double width = impl_->width_of(atoms, look.size);
  const double left = align == Align::left ? x : align == Align::center ? x - width / 2 : x - width;
  impl_->draw_line(atoms, left, baseline, look.size, look.color);
}

std::size_t PdfLayout::page_count() const {
  return impl_->pages;
}

void PdfLayout::save(AtomicFileWriter& writer) {
  impl_->save(writer);
}

// The characters drawn as U+FFFD so far.
const std::vector<char32_t>& PdfLayout::undrawable() const {
  return impl_->undrawable;
}

}  // namespace pavix
