// The PDF layout on libharu, read back with poppler-utils and qpdf: fonts, the fallback for
// characters outside Windows-1252, wrapping, page breaks and literal text.
#include "formats/pdf_layout.hpp"

#include <gtest/gtest.h>

#include "support/pdf_oracles.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/atomic_file.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;

class PdfLayoutTest : public ::testing::Test {
 protected:
  // Every saved PDF must pass qpdf's check with no problems before a test reads it back.
  fs::path save(PdfLayout& layout, const std::string& name = "out.pdf") {
    fs::path path = home.path() / name;
    AtomicFileWriter writer(path);
    layout.save(writer);
    writer.commit();
    EXPECT_EQ(testing::qpdf_problems(path), "");
    return path;
  }

  // The 14 pt leading is what the page tests use to find the lowest allowed baseline.
  static ParagraphStyle body() {
    ParagraphStyle style;
    style.look.size = 10;
    style.leading = 14;
    return style;
  }

  testing::TempHome home;
};

// Names are matched by prefix, so "Helvetica" also matches "Helvetica-Bold". The embedding flag
// must match as well.
bool has_font(const std::vector<testing::PdfFont>& fonts, std::string_view name, bool embedded) {
  for (const auto& font : fonts) {
    if (font.name.rfind(name, 0) == 0 && font.embedded == embedded) return true;
  }
  return false;
}

// Every character here is in Windows-1252, so the regular, bold and oblique fonts are all standard
// Type 1 fonts in WinAnsi, and none is embedded.
TEST_F(PdfLayoutTest, WindowsLatinTextUsesOnlyTheStandardFonts) {
  PdfLayout layout({});
  layout.paragraph(
      {{"Café total € 12 • “quoted” — Œuvre "}, {"bold", true}, {" and "}, {"italic", false, true}},
      body());
  fs::path pdf = save(layout);
  EXPECT_TRUE(
      has(testing::pdf_page_text(pdf), "Café total € 12 • “quoted” — Œuvre bold and italic"));
  auto fonts = testing::pdf_fonts(pdf);
  ASSERT_EQ(fonts.size(), 3u);
  for (const auto& font : fonts) {
    EXPECT_EQ(font.type, "Type 1") << font.name;
    EXPECT_EQ(font.encoding, "WinAnsi") << font.name;
    EXPECT_FALSE(font.embedded) << font.name;
  }
  EXPECT_TRUE(has_font(fonts, "Helvetica-Bold", false));
  EXPECT_TRUE(has_font(fonts, "Helvetica-Oblique", false));
}

// Polish, Cyrillic, Greek and the check mark fall outside Windows-1252 and use embedded DejaVu
// fonts; Courier text falls back to the monospaced one. The plain part still uses unembedded
// Helvetica, and nothing is lost.
TEST_F(PdfLayoutTest, OtherCharactersAreDrawnWithAnEmbeddedFontAndNotLost) {
  PdfLayout layout({});
  layout.paragraph({{"Zażółć gęślą jaźń, Привет, Ελλάδα ✓ and plain"}}, body());
  ParagraphStyle mono = body();
  mono.look.family = FontFamily::courier;
  layout.paragraph({{"Код 42"}}, mono);
  fs::path pdf = save(layout);
  const std::string text = testing::pdf_page_text(pdf);
  EXPECT_TRUE(has(text, "Zażółć gęślą jaźń, Привет, Ελλάδα ✓ and plain")) << text;
  EXPECT_TRUE(has(text, "Код 42")) << text;
  auto fonts = testing::pdf_fonts(pdf);
  EXPECT_TRUE(has_font(fonts, "Helvetica", false));
  EXPECT_TRUE(has_font(fonts, "DejaVuSans,", true) || has_font(fonts, "DejaVuSans", true));
  EXPECT_TRUE(has_font(fonts, "DejaVuSansMono", true));
  EXPECT_TRUE(layout.undrawable().empty());
}

TEST_F(PdfLayoutTest, AMissingFallbackFontIsAClearErrorOnlyWhenNeeded) {
  PdfLayoutOptions options;
  options.fallback_font_folder = home.path() / "no-fonts";
  PdfLayout plain(options);
  // Text that Windows-1252 can show never needs the fallback, so a missing folder must not matter.
  EXPECT_NO_THROW(plain.paragraph({{"Plain text € only"}}, body()));
  PdfLayout cyrillic(options);
  try {
    // The error is raised when the paragraph is laid out, not at save. It names the missing file
    // and the package that provides it.
    cyrillic.paragraph({{"Привет"}}, body());
    FAIL() << "no error";
  } catch (const PdfWriteError& e) {
    EXPECT_TRUE(has(e.what(), "no-fonts/DejaVuSans.ttf is not installed")) << e.what();
    EXPECT_TRUE(has(e.what(), "fonts-dejavu-core")) << e.what();
  }
}

// Neither fallback font has the emoji or the CJK character, so each is drawn as U+FFFD and
// reported in text order.
TEST_F(PdfLayoutTest, CharactersNoFontHasAreShownAsReplacementsAndReported) {
  PdfLayout layout({});
  layout.paragraph({{"smile \U0001F600 and 漢"}}, body());
  fs::path pdf = save(layout);
  EXPECT_TRUE(has(testing::pdf_page_text(pdf), "smile \uFFFD and \uFFFD"));
  EXPECT_EQ(layout.undrawable(), (std::vector<char32_t>{0x1F600, 0x6F22}));
}

TEST_F(PdfLayoutTest, TextThatLooksLikeMarkupIsDrawnAsItIs) {
  PdfLayout layout({});
  layout.paragraph({{"<b>a & b</b> <i>c</i> &amp; <br/>"}}, body());
  fs::path pdf = save(layout);
  EXPECT_TRUE(has(testing::pdf_page_text(pdf), "<b>a & b</b> <i>c</i> &amp; <br/>"));
}

// The checks assume a 612 x 792 pt page with 54 pt side margins and 72 pt top and bottom margins.
// The lowest bound leaves one 14 pt line below the margin. Pages must never go backwards, and the
// last page must match both page_count and pdfinfo.
TEST_F(PdfLayoutTest, ParagraphsWrapWithinTheMarginsAndBreakPages) {
  PdfLayout layout({});
  std::string long_text;
  for (int i = 0; i < 2000; ++i) long_text += "word" + std::to_string(i) + " ";
  layout.paragraph({{long_text}}, body());
  fs::path pdf = save(layout);
  auto words = testing::pdf_words(pdf);
  ASSERT_EQ(words.size(), 2000u);
  int last_page = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(words[i].text, "word" + std::to_string(i));
    EXPECT_GE(words[i].x_min, 54 - 0.5);
    EXPECT_LE(words[i].x_max, 612 - 54 + 0.5);
    EXPECT_GE(words[i].y_min, 72 - 14);
    EXPECT_LE(words[i].y_max, 792 - 72 + 1);
    EXPECT_GE(words[i].page, last_page);
    last_page = words[i].page;
  }
  EXPECT_EQ(static_cast<std::size_t>(last_page), layout.page_count());
  EXPECT_GE(last_page, 4);
  EXPECT_EQ(testing::pdf_info(pdf).pages, last_page);
}

// 100 x characters at 6 pt make 600 pt, more than the 504 available, so the word is cut into 84
// and 16. With keep_spaces, the newline starts a new line, the four leading spaces move "indented"
// 24 pt right, and two spaces leave a 12 pt gap.
TEST_F(PdfLayoutTest, AWordWiderThanTheLineIsCutAndSpacesCanBeKept) {
  PdfLayout layout({});
  ParagraphStyle mono = body();
  mono.look.family = FontFamily::courier;
  mono.keep_spaces = true;
  // Courier 10 is 6 pt a character: 504 pt hold 84 of them.
  layout.paragraph({{std::string(100, 'x') + "\n    indented  twice"}}, mono);
  fs::path pdf = save(layout);
  auto words = testing::pdf_words(pdf);
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[0].text, std::string(84, 'x'));
  EXPECT_EQ(words[1].text, std::string(16, 'x'));
  EXPECT_EQ(words[2].text, "indented");
  EXPECT_NEAR(words[2].x_min - words[1].x_min, 4 * 6, 0.5);
  EXPECT_NEAR(words[3].x_min - words[2].x_max, 2 * 6, 0.5);
}

TEST_F(PdfLayoutTest, TableHeaderRepeatsOnEveryPageAndColumnsAlign) {
  PdfLayout layout({});
  TableSpec table;
  table.rows.push_back({"Name", "Amount"});
  for (int i = 1; i <= 150; ++i)
    table.rows.push_back({"item" + std::to_string(i), std::to_string(i * 7)});
  // 252 + 252 = 504, exactly the width between the margins.
  table.widths = {252, 252};
  table.repeat_first_row = true;
  table.body_align = {Align::left, Align::right};
  table.grid = RuleLine{};
  layout.table(table);
  fs::path pdf = save(layout);
  const int pages = testing::pdf_info(pdf).pages;
  ASSERT_GE(pages, 3);
  // Indexed by 1-based page number, so slot 0 stays unused.
  std::vector<int> headers(pages + 1, 0);
  double right_edge = -1;
  int items = 0;
  for (const auto& word : testing::pdf_words(pdf)) {
    if (word.text == "Amount") ++headers[word.page];
    if (word.text.rfind("item", 0) == 0) ++items;
    // The cast keeps isdigit defined for bytes above 127. Only amounts start with a digit; the
    // header words do not.
    if (std::isdigit(static_cast<unsigned char>(word.text[0]))) {
      if (right_edge < 0) right_edge = word.x_max;
      EXPECT_NEAR(word.x_max, right_edge, 0.05) << word.text;
    }
  }
  // The header row must appear once on every page, including the first.
  for (int page = 1; page <= pages; ++page) EXPECT_EQ(headers[page], 1) << "page " << page;
  EXPECT_EQ(items, 150);
  // The table spans the usable width, so the right column ends 6 pt inside the right margin.
  EXPECT_NEAR(right_edge, 612 - 54 - 6, 0.5);
}

// No widths are given, so columns are sized from their content, and the long path must wrap inside
// the right margin. The path has no spaces, so joining every other word must rebuild it exactly:
// the cuts lose and add nothing.
TEST_F(PdfLayoutTest, ColumnsFollowTheirContentAndLongCellsWrap) {
  PdfLayout layout({});
  TableSpec table;
  const std::string path = "/home/someone/Documents/Receipts/" + std::string(120, 'p') + ".pdf";
  table.rows = {{"a.pdf", path, "12.5"}, {"b.pdf", "short", "7"}};
  layout.table(table);
  fs::path pdf = save(layout);
  auto words = testing::pdf_words(pdf);
  std::string joined;
  for (const auto& word : words) {
    EXPECT_LE(word.x_max, 612 - 54 + 0.5) << word.text;
    if (word.text != "a.pdf" && word.text != "b.pdf" && word.text != "12.5" &&
        word.text != "short" && word.text != "7") {
      joined += word.text;
    }
  }
  EXPECT_EQ(joined, path);
}

TEST(ExpandTabs, ToTheNextStopCountingCharacters) {
  // Tabs stop every 8 columns by default, and the column counts characters, not bytes: é takes two
  // bytes but one column. A tab at column 7 becomes one space, while a tab at column 8 jumps to
  // 16. A newline resets the column.
  const std::pair<const char*, const char*> cases[] = {
      {"a\tb", "a       b"},       {"\tx", "        x"},
      {"1234567\t8", "1234567 8"}, {"12345678\t9", "12345678        9"},
      {"é\tz", "é       z"},       {"a\n\tb", "a\n        b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(expand_tabs(in), out) << in;
  // The second argument sets the stop width: "a" followed by a tab to 4 gives three spaces.
  EXPECT_EQ(expand_tabs("a\tb", 4), "a   b");
}

}  // namespace
}  // namespace pavix
