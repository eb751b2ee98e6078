// convert_to_pdf of text files and Word documents (read through the office module), read back
// with pdftotext -bbox-layout, pdffonts and qpdf --check.
#include "actions/documents/convert_to_pdf.hpp"

#include <gtest/gtest.h>

#include "support/action_test.hpp"
#include "support/docx_writer.hpp"
#include "support/pdf_oracles.hpp"
#include "support/text_checks.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;

class ConvertToPdfTest : public testing::ActionTest {
 protected:
  ActionResult convert(Json settings) {
    settings["type"] = "convert_to_pdf";
    if (!settings.contains("output_folder")) settings["output_folder"] = "~/PDFs";
    ActionResult result = run(&actions::convert_to_pdf, settings);
    if (result.data.contains("files")) {
      for (const Json& file : result.data["files"]) {
        EXPECT_EQ(testing::qpdf_problems(file["pdf"].get<std::string>()), "");
      }
    }
    return result;
  }

  static std::vector<std::string> fonts_of(const fs::path& pdf) {
    std::vector<std::string> names;
    for (const auto& font : testing::pdf_fonts(pdf)) names.push_back(font.name);
    return names;
  }

  fs::path docs = h / "Docs";
  fs::path pdfs = h / "PDFs";
};

// The page is checked through the words pdftotext finds, their boxes, and the one font pdffonts
// lists. This shows that the characters, indentation, blank-line handling and line endings of a
// plain text file all reach the PDF.
TEST_F(ConvertToPdfTest, ATextFileKeepsItsCharactersLinesAndIndentation) {
  // The text mixes several inputs, each checked below: the characters <, > and &, a tab, a double
  // space, a run of empty lines, non-ASCII letters and the euro sign, and a CRLF ending.
  testing::write_text(docs / "notes.txt",
                      "if a < b & c > d:\n\tkeep  two spaces\n\n\n\nsecond block é €\r\nend\n");
  ActionResult result = convert({{"input_file", "~/Docs/notes.txt"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Converted 1 files to PDF");
  const fs::path pdf = pdfs / "notes.pdf";
  // Comparing the two dumps checks the whole result at once, so an extra or missing key fails as
  // surely as a wrong value.
  EXPECT_EQ(result.data.dump(), Json({{"converted", 1},
                                      {"failed", 0},
                                      {"files",
                                       {{{"original", (docs / "notes.txt").string()},
                                         {"pdf", pdf.string()},
                                         {"original_name", "notes.txt"},
                                         {"pdf_name", "notes.pdf"}}}},
                                      {"failed_files", Json::array()},
                                      {"output_folder", pdfs.string()}})
                                    .dump());
  // `out` holds what the action printed, so this pins the blank lines, the indentation and the
  // check mark of every row.
  EXPECT_EQ(out, "\n  Converting 1 files to PDF...\n  Output folder: " + pdfs.string() +
                     "\n\n  [1/1] Converting notes.txt...\n       ✓ Saved as notes.pdf\n\n"
                     "  ✓ Successfully converted 1/1 files\n\n");
  // The whole font list is compared, so a text file must be set in Courier alone.
  EXPECT_EQ(fonts_of(pdf), std::vector<std::string>{"Courier"});
  const std::string text = testing::pdf_page_text(pdf);
  EXPECT_TRUE(has(text, "if a < b & c > d:")) << text;
  EXPECT_TRUE(has(text, "second block é €")) << text;

  // Courier 10 is 6 pt a character; lines 14 pt apart; the tab reaches column 8.
  std::map<std::string, testing::PdfWord> words;
  // Words are keyed by their text, so a repeated word would keep only its last box; every word
  // looked up here occurs once in the file.
  for (const auto& word : testing::pdf_words(pdf)) words[word.text] = word;
  const double left = words["if"].x_min;
  // The left margin of 54 pt is 0.75 in.
  EXPECT_NEAR(left, 54, 0.5);
  // The tab moves to column 8, so "keep" starts 8 × 6 = 48 pt right of the margin.
  EXPECT_NEAR(words["keep"].x_min - left, 8 * 6, 0.5);
  // Two spaces, both kept, put 2 × 6 = 12 pt between the end of "keep" and the start of "two".
  EXPECT_NEAR(words["two"].x_min - words["keep"].x_max, 2 * 6, 0.5);
  EXPECT_NEAR(words["keep"].y_min - words["if"].y_min, 14, 0.5);
  // Blocks are 0.15 in apart, and empty ones take no room; the line break inside a block stays.
  EXPECT_NEAR(words["second"].y_min - words["keep"].y_min, 14 + 0.15 * 72, 0.5);
  // The \r\n counts as a single break. Reading it as two would put "end" 28 pt below "second"
  // instead of 14.
  EXPECT_NEAR(words["end"].y_min - words["second"].y_min, 14, 0.5);
}

// When the PDF name is taken, the output goes to the first free numbered name. Files already there
// stay as they were.
TEST_F(ConvertToPdfTest, AnExistingPdfIsNeverReplaced) {
  testing::write_text(docs / "notes.txt", "new text");
  // These two files hold plain text, not PDFs, so reading them back shows their bytes are
  // untouched. With both names taken, the first free suffix is _2.
  testing::write_text(pdfs / "notes.pdf", "first");
  testing::write_text(pdfs / "notes_1.pdf", "second");
  ActionResult result = convert({{"input_file", "~/Docs/notes.txt"}});
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.data["files"][0]["pdf_name"], "notes_2.pdf");
  EXPECT_TRUE(has(out, "✓ Saved as notes_2.pdf"));
  EXPECT_EQ(testing::read_text(pdfs / "notes.pdf"), "first");
  EXPECT_EQ(testing::read_text(pdfs / "notes_1.pdf"), "second");
  EXPECT_TRUE(has(testing::pdf_page_text(pdfs / "notes_2.pdf"), "new text"));
  // Nothing else is left in the folder (no temporary file).
  int entries = 0;
  for (auto it = fs::directory_iterator(pdfs); it != fs::directory_iterator(); ++it) ++entries;
  // The three entries are the two earlier files and notes_2.pdf.
  EXPECT_EQ(entries, 3);
}

// A .docx built by the test writer, with styled headings, a table and special characters, is
// converted. The test checks the page width, the text, the relative sizes, the table's columns and
// a bold font.
TEST_F(ConvertToPdfTest, AWordDocumentKeepsHeadingsParagraphsAndTables) {
  testing::write_docx(docs / "offer.docx",
                      testing::docx_paragraph("Offer of Employment", "Heading1") +
                          testing::docx_paragraph("Dear <Ann> & co, Łódź welcomes you.") +
                          testing::docx_paragraph("   ") +
                          testing::docx_table({{"Item", "Amount"}, {"Salary", "5000"}}) +
                          testing::docx_paragraph("Terms", "Heading2") +
                          testing::docx_paragraph("Signed."));
  ActionResult result = convert({{"input_file", "~/Docs/offer.docx"}});
  ASSERT_TRUE(result.success) << result.message << out;
  const fs::path pdf = pdfs / "offer.pdf";
  const testing::PdfInfo info = testing::pdf_info(pdf);
  // 612 pt is 8.5 in, the width of a US Letter page.
  EXPECT_NEAR(info.width, 612, 0.01);
  const std::string text = testing::pdf_page_text(pdf);
  // The markup characters and the Polish letters must come through as written, not escaped.
  for (const char* piece : {"Offer of Employment", "Dear <Ann> & co, Łódź welcomes you.", "Item",
                            "Salary", "5000", "Terms", "Signed."}) {
    EXPECT_TRUE(has(text, piece)) << piece << "\n" << text;
  }
  std::map<std::string, testing::PdfWord> words;
  for (const auto& word : testing::pdf_words(pdf)) words[word.text] = word;
  // Headings are set larger than the body; the table's columns share the width.
  EXPECT_GT(words["Offer"].y_max - words["Offer"].y_min,
            1.5 * (words["Signed."].y_max - words["Signed."].y_min));
  // 504 is 612 less 108 pt. With two equal columns, the second column starts half of that, 252 pt,
  // right of the first.
  EXPECT_NEAR(words["Amount"].x_min - words["Item"].x_min, 504 / 2.0, 0.5);
  std::vector<std::string> fonts = fonts_of(pdf);
  // The list is only searched, so other fonts may be present as well. The test does not say which
  // text is set bold.
  EXPECT_NE(std::find(fonts.begin(), fonts.end(), "Helvetica-Bold"), fonts.end());
}

// Only a.txt and broken.docx are taken. report.DOCX would fail too, since it is not a zip, yet the
// counts show two files; sub/deep.txt is in a subfolder. broken.docx is numbered before a.txt, so
// the order is not by name alone.
TEST_F(ConvertToPdfTest, AFolderByTypeOtherEndingsAndFailures) {
  testing::write_text(docs / "a.txt", "alpha");
  testing::write_text(docs / "report.DOCX", "upper-case ending");
  testing::write_text(docs / "broken.docx", "not a zip");
  testing::write_text(docs / "sub" / "deep.txt", "not taken");
  ActionResult result = convert({{"input_folder", "~/Docs"}});
  // One failed file makes the whole run unsuccessful, even though another file was converted.
  EXPECT_FALSE(result.success) << out;
  EXPECT_EQ(result.message, "Converted 1 files to PDF, 1 failed");
  EXPECT_EQ(result.data["failed_files"], Json::array({(docs / "broken.docx").string()}));
  EXPECT_TRUE(has(out, "  [1/2] Converting broken.docx...\n       ✗ Error: ")) << out;
  EXPECT_TRUE(has(out, "  ✓ Successfully converted 1/2 files\n  ✗ Failed to convert 1 files\n\n"))
      << out;
  // A per-file failure is also written to the log, with the file's name.
  EXPECT_TRUE(has(log(), "ERROR - Error converting broken.docx: ")) << log();

  ActionResult typed = convert({{"input_folder", "~/Docs"}, {"file_types", {".md"}}});
  // The refusal message quotes the requested endings inside square brackets.
  EXPECT_EQ(typed.message, "No files found matching types ['.md'] in " + docs.string());

  testing::write_text(docs / "x.md", "# x");
  // A single named file with an ending the action does not handle passes the source checks. It
  // then fails in the per-file step, not as a refusal.
  ActionResult unsupported = convert({{"input_file", "~/Docs/x.md"}});
  EXPECT_FALSE(unsupported.success);
  EXPECT_TRUE(has(out, "       ✗ Unsupported file type\n")) << out;
  EXPECT_TRUE(has(log(), "Unsupported file type: .md")) << log();
}

// A previous step's data wins over input_file. Each missing or empty source is refused with a
// fixed message.
TEST_F(ConvertToPdfTest, SourcesAndTheirRefusals) {
  testing::write_text(docs / "a.txt", "alpha");
  // input_file names a missing file, yet the run succeeds: the "path" entry from the data is the
  // one converted.
  ActionResult previous = convert({{"use_previous_data", true},
                                   {"data", {{{"path", (docs / "a.txt").string()}}}},
                                   {"input_file", "~/Docs/none.txt"}});
  ASSERT_TRUE(previous.success) << previous.message;
  EXPECT_EQ(previous.data["converted"], 1);
  // Each case gives only what its message names. The first case's data lists a single missing
  // file, so no entry is left to convert.
  const std::pair<Json, std::string> refusals[] = {
      {{{"use_previous_data", true}, {"data", {(docs / "gone.txt").string()}}},
       "No valid files found in previous action data"},
      {{{"input_file", "~/Docs/none.txt"}},
       "Input file does not exist: " + (docs / "none.txt").string()},
      {{{"input_folder", "~/Nowhere"}}, "Input folder does not exist: " + (h / "Nowhere").string()},
      {Json::object(), "Must specify either 'input_file', 'input_folder', or use_previous_data"},
  };
  for (const auto& [settings, message] : refusals) {
    ActionResult result = convert(settings);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, message);
  }
  // The output folder is made first, whatever happens later.
  EXPECT_TRUE(fs::is_directory(pdfs));
}

}  // namespace
}  // namespace pavix
