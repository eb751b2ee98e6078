// generate_certificates and create_personalized_pdfs, read back with pdftotext -bbox-layout,
// pdfinfo and qpdf --check.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "actions/documents/document_generation.hpp"
#include "support/action_test.hpp"
#include "support/pdf_oracles.hpp"
#include "support/text_checks.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::PdfWord;

// The missing parent folders are made first. The binary stream writes the text without newline
// translation, and the temporary stream is closed at the end of the statement, so the file is
// complete before the action reads it.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The words of a page grouped into lines by their top edge, each line's words in order.
std::vector<std::vector<PdfWord>> lines_of(const fs::path& pdf) {
  // Tops are rounded to whole points, so words of one line whose boxes differ by a fraction share
  // a key. The map yields lines top to bottom because pdftotext's y grows downward. Tops that
  // round to different values, such as 99.4 and 99.6, would split one line in two.
  std::map<long, std::vector<PdfWord>> by_top;
  for (const PdfWord& word : testing::pdf_words(pdf)) {
    by_top[std::lround(word.y_min)].push_back(word);
  }
  std::vector<std::vector<PdfWord>> lines;
  for (auto& [top, words] : by_top) lines.push_back(words);
  return lines;
}

// Words are joined by one space whatever the gap between them, so these comparisons ignore
// spacing.
std::string line_text(const std::vector<PdfWord>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w.text;
  return text;
}

class CertificatesTest : public testing::ActionTest {
 protected:
  // The CSV is rewritten on every call. The paths are passed as absolute paths, not through "~".
  ActionResult certificates(const std::string& csv) {
    write_text(attendees, csv);
    return run(&actions::generate_certificates, {{"type", "generate_certificates"},
                                                 {"attendees_file", attendees.string()},
                                                 {"output_folder", output.string()}});
  }
  fs::path attendees = h / "attendees.csv";
  fs::path output = h / "Certificates";
};

TEST_F(CertificatesTest, EveryLineIsCentredAtItsPlaceOnALandscapeLetterPage) {
  ActionResult result = certificates("name,course,date\nAnn Lee,Advanced Welding,2025-03-01\n");
  ASSERT_TRUE(result.success) << result.message;
  // The space in "Ann Lee" becomes an underscore in the file name.
  const fs::path pdf = output / "certificate_Ann_Lee.pdf";
  EXPECT_EQ(result.message, "Generated 1 certificate(s)");
  EXPECT_EQ(result.data.dump(), Json({{"generated_count", 1},
                                      {"certificates", {pdf.string()}},
                                      {"output_folder", output.string()}})
                                    .dump());
  EXPECT_EQ(out, "\n  🎓 Certificate Generator\n\n  ✓ Generated certificate for Ann Lee\n");
  EXPECT_EQ(testing::qpdf_problems(pdf), "");
  const testing::PdfInfo info = testing::pdf_info(pdf);
  EXPECT_EQ(info.pages, 1);
  // 792 × 612 pt is 11 × 8.5 in, a Letter page turned to landscape.
  EXPECT_NEAR(info.width, 792, 0.01);
  EXPECT_NEAR(info.height, 612, 0.01);

  const auto lines = lines_of(pdf);
  const std::vector<std::string> expected = {
      "Certificate of Completion",  "This certifies that", "Ann Lee",
      "has successfully completed", "Advanced Welding",    "Date: 2025-03-01"};
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(line_text(lines[i]), expected[i]);
    // A line's middle is halfway between its first word's left edge and its last word's right
    // edge. 396 is half of 792.
    const double middle = (lines[i].front().x_min + lines[i].back().x_max) / 2;
    EXPECT_NEAR(middle, 396, 1.0) << expected[i];
  }
  // pdftotext's box of a line ends a little below the baseline (the font's descent).
  const double baselines[] = {150, 250, 320, 380, 440, 500};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The box bottom (y_max) lies within 10 pt of the baseline, and the box top lies above the
    // baseline.
    EXPECT_NEAR(lines[i].front().y_max, baselines[i], 10) << expected[i];
    EXPECT_LT(lines[i].front().y_min, baselines[i]) << expected[i];
  }
}

TEST_F(CertificatesTest, MissingColumnsTakeDefaultsAndAnEmptyDateDrawsNoDateLine) {
  // With only a name column, the course falls back to text holding "Course", and the empty date
  // leaves out the whole date line.
  ActionResult result = certificates("name\nBo\n");
  ASSERT_TRUE(result.success) << result.message;
  const std::string text = testing::pdf_page_text(output / "certificate_Bo.pdf");
  EXPECT_TRUE(has(text, "Course")) << text;
  EXPECT_FALSE(has(text, "Date")) << text;
}

TEST_F(CertificatesTest, ShortRowsGiveEmptyValuesAndClashingNamesGetFreeNames) {
  // The second Ann has no course cell: an empty course, never "None".
  ActionResult result = certificates("name,course,date\nAnn,Math,\nAnn\n../evil,Art,x\n");
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Generated 2 certificate(s)");
  // Only two files are made. The second Ann takes the first free suffix, _1, and the "../evil" row
  // writes nothing.
  EXPECT_EQ(testing::tree_listing(output),
            (std::vector<std::string>{"certificate_Ann.pdf", "certificate_Ann_1.pdf"}));
  EXPECT_FALSE(fs::exists(h / "evil.pdf"));
  EXPECT_FALSE(has(testing::pdf_page_text(output / "certificate_Ann_1.pdf"), "None"));
  // A refused row is logged and skipped, and the run as a whole still succeeds.
  EXPECT_TRUE(has(log(), "Failed to generate certificate for ../evil: unsafe file name")) << log();
}

TEST_F(CertificatesTest, AnEarlierCertificateIsReplacedAndALinkInItsPlaceIsNotFollowed) {
  fs::create_directories(output);
  write_text(h / "outside.txt", "keep");
  // The certificate's name is taken in advance by a link pointing outside the output folder.
  fs::create_symlink(h / "outside.txt", output / "certificate_Ann.pdf");
  ASSERT_TRUE(certificates("name\nAnn\n").success);
  // The link itself is replaced by a real one-page PDF. The file it pointed to still reads "keep",
  // so nothing was written through the link.
  EXPECT_FALSE(fs::is_symlink(output / "certificate_Ann.pdf"));
  EXPECT_EQ(testing::pdf_info(output / "certificate_Ann.pdf").pages, 1);
  EXPECT_EQ(testing::tree(h)["outside.txt"], "keep");
}

TEST_F(CertificatesTest, RequiredSettingsAndAMissingFile) {
  // The required settings are checked before any file is looked at.
  EXPECT_EQ(run(&actions::generate_certificates, {{"type", "generate_certificates"}}).message,
            "attendees_file and output_folder are required");
  EXPECT_EQ(run(&actions::generate_certificates, {{"type", "generate_certificates"},
                                                  {"attendees_file", (h / "none.csv").string()},
                                                  {"output_folder", output.string()}})
                .message,
            "Attendees file does not exist: " + (h / "none.csv").string());
  // Neither refusal creates the output folder.
  EXPECT_FALSE(fs::exists(output));
}

class PersonalizedPdfsTest : public testing::ActionTest {
 protected:
  ActionResult pdfs(const std::string& page, const std::string& csv) {
    write_text(h / "page.html", page);
    write_text(h / "people.csv", csv);
    // The template and the data are passed with "~" paths, which the checks below expect to
    // resolve under h.
    return run(&actions::create_personalized_pdfs, {{"type", "create_personalized_pdfs"},
                                                    {"template_html", "~/page.html"},
                                                    {"data_file", "~/people.csv"},
                                                    {"output_folder", "~/Out"}});
  }
  fs::path output = h / "Out";
};

TEST_F(PersonalizedPdfsTest, PlaceholdersTagsAndLinePlacesOnAnA4Page) {
  // Alice's item holds the text "{name}", and Bob's row has only a name. The template has lines
  // that are empty or hold only tags, whitespace around a paragraph, an entity and a placeholder
  // with no column.
  ActionResult result = pdfs(
      "<html><body>\n<h1>Dear {name},</h1>\n\n   <p>Your {item} &amp; more {unknown}</p>  \n"
      "<b></b>\n<p>Bye</p>\n",
      "name,item\nAlice,{name} book\nBob\n");
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Generated 2 personalized PDF(s)");
  // Output files are numbered by data row, not named after a value.
  EXPECT_EQ(
      result.data["pdfs"].dump(),
      Json({(output / "document_1.pdf").string(), (output / "document_2.pdf").string()}).dump());
  EXPECT_EQ(out,
            "\n  📄 Personalized PDF Generator\n\n  ✓ Created document_1.pdf\n"
            "  ✓ Created document_2.pdf\n");
  const fs::path first = output / "document_1.pdf";
  EXPECT_EQ(testing::qpdf_problems(first), "");
  // 595.28 × 841.89 pt is an A4 page.
  EXPECT_NEAR(testing::pdf_info(first).width, 595.28, 0.01);
  EXPECT_NEAR(testing::pdf_info(first).height, 841.89, 0.01);

  // A value is not read again as a placeholder; entities stay as they stand; empty lines take
  // no room.
  const auto lines = lines_of(first);
  // Only three lines are drawn. The line with <html><body>, the blank line and <b></b> are all
  // empty once tags are removed.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(line_text(lines[0]), "Dear Alice,");
  EXPECT_EQ(line_text(lines[1]), "Your {name} book &amp; more {unknown}");
  EXPECT_EQ(line_text(lines[2]), "Bye");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NEAR(lines[i].front().x_min, 50, 0.5);
    // The first line's baseline is 750 pt up from the bottom edge, and each following line is 20
    // pt lower. In pdftotext's top-down terms this is 91.89 + 20i, for example 131.89 for the
    // third line. The 4 pt tolerance covers the descent.
    EXPECT_NEAR(lines[i].front().y_max, 841.89 - 750 + 20.0 * i, 4);
  }
  // Bob's row is short: his item is empty.
  EXPECT_EQ(line_text(lines_of(output / "document_2.pdf")[1]), "Your &amp; more {unknown}");
}

TEST_F(PersonalizedPdfsTest, OnlyTheFirstThirtyLinesCountAndEachIsCutToEightyCharacters) {
  std::string page;
  for (int i = 1; i <= 40; ++i) page += "line" + std::to_string(i) + "\n";
  page.replace(0, 5, std::string(90, 'x') + "\n");  // line 1 is 90 x's, line1 lost
  ASSERT_TRUE(pdfs(page, "name\nA\n").success);
  const std::string text = testing::pdf_page_text(output / "document_1.pdf");
  // The 90-character line is cut to its first 80 characters, followed directly by the line break.
  EXPECT_TRUE(has(text, std::string(80, 'x') + "\n")) << text;
  EXPECT_FALSE(has(text, std::string(81, 'x'))) << text;
  // After the edit, the template's second line is empty. The first thirty lines are therefore the
  // x line, that empty line and line2 to line29. The empty line counts toward the thirty even
  // though it draws nothing.
  EXPECT_TRUE(has(text, "line29\n")) << text;
  EXPECT_FALSE(has(text, "line30")) << text;
}

TEST_F(PersonalizedPdfsTest, RequiredSettingsAndMissingFiles) {
  EXPECT_EQ(run(&actions::create_personalized_pdfs, {{"type", "create_personalized_pdfs"}}).message,
            "template_html, data_file, and output_folder are required");
  // With the template in place, the checks reach the missing data file.
  write_text(h / "page.html", "x");
  EXPECT_EQ(run(&actions::create_personalized_pdfs, {{"type", "create_personalized_pdfs"},
                                                     {"template_html", "~/page.html"},
                                                     {"data_file", "~/none.csv"},
                                                     {"output_folder", "~/Out"}})
                .message,
            "Data file does not exist: " + (h / "none.csv").string());
}

}  // namespace
}  // namespace pavix
