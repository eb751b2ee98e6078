// Reading Word documents: paragraphs with the names of their styles, tables, and what is left
// out (deleted text, field codes, properties).
#include "formats/docx_document.hpp"

#include <gtest/gtest.h>

#include "support/docx_writer.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/errors.hpp"
#include "util/process_runner.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;

TEST(DocxDocument, ParagraphsWithTheirStyleNamesAndTables) {
  testing::TempHome home;
  const fs::path path = home.path() / "letter.docx";
  const std::string body =
      testing::docx_paragraph("Offer", "Heading1") + testing::docx_paragraph("Dear <Ann> & co") +
      testing::docx_paragraph("Said", "Quote") + testing::docx_paragraph("Own", "MyStyle") +
      testing::docx_table({{"Item", "Price"}, {"Desk", "120"}}) +
      // Runs, a tab, a break, a hyperlink, a deletion and a field code in one paragraph.
      "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/><w:rPr><w:b/></w:rPr></w:pPr>"
      "<w:r><w:rPr><w:b/></w:rPr><w:t>Part</w:t></w:r><w:r><w:tab/><w:t>one</w:t><w:br/></w:r>"
      "<w:hyperlink><w:r><w:t>link</w:t></w:r></w:hyperlink>"
      "<w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
      "<w:r><w:instrText> PAGE </w:instrText></w:r><w:r><w:t>.</w:t></w:r></w:p>";
  testing::write_docx(path, body);
  DocxDocument document = read_docx(path);
  // Four paragraphs, the table and the last paragraph make six blocks.
  ASSERT_EQ(document.blocks.size(), 6u);
  // Style ids show as the names the styles part gives them, so Heading1 becomes "Heading 1". A
  // paragraph without a style reports "Normal", and MyStyle keeps its id. The escaped angle
  // brackets and ampersand come back as plain characters.
  const std::pair<const char*, const char*> paragraphs[] = {
      {"Heading 1", "Offer"}, {"Normal", "Dear <Ann> & co"}, {"Quote", "Said"}, {"MyStyle", "Own"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(document.blocks[i].kind, DocxBlock::Kind::paragraph);
    EXPECT_EQ(document.blocks[i].style, paragraphs[i].first);
    EXPECT_EQ(document.blocks[i].text, paragraphs[i].second);
  }
  EXPECT_EQ(document.blocks[4].kind, DocxBlock::Kind::table);
  EXPECT_EQ(document.blocks[4].rows,
            (std::vector<std::vector<std::string>>{{"Item", "Price"}, {"Desk", "120"}}));
  EXPECT_EQ(document.blocks[5].style, "Heading 2");
  // The tab and break become "\t" and "\n", and the hyperlink's text joins the paragraph. The
  // deleted text and the PAGE field code are left out.
  EXPECT_EQ(document.blocks[5].text, "Part\tone\nlink.");
}

TEST(DocxDocument, WithoutStylesTheIdsAreTheNames) {
  testing::TempHome home;
  const fs::path path = home.path() / "bare.docx";
  testing::write_docx(
      path, testing::docx_paragraph("Title", "Heading1") + testing::docx_paragraph("text"),
      /*with_styles=*/false);
  // Without a styles part, ids come through unchanged and an unstyled paragraph has an empty
  // style, so "Normal" comes from the styles part.
  DocxDocument document = read_docx(path);
  ASSERT_EQ(document.blocks.size(), 2u);
  EXPECT_EQ(document.blocks[0].style, "Heading1");
  EXPECT_EQ(document.blocks[1].style, "");
}

TEST(DocxDocument, WhatIsNoWordDocumentIsAnError) {
  testing::TempHome home;
  testing::write_text(home.path() / "fake.docx", "not a zip");
  // Plain text is not a zip and fails to open as a package.
  EXPECT_THROW(read_docx(home.path() / "fake.docx"), Error);
  // A zip without the document part.
  ProcessResult zipped =
      run_process({"/usr/bin/python3", "-c",
                   "import sys, zipfile; zipfile.ZipFile(sys.argv[1], 'w').writestr('a.txt', 'x')",
                   (home.path() / "empty.docx").string()});
  ASSERT_EQ(zipped.exit_code, 0) << zipped.err;
  try {
    read_docx(home.path() / "empty.docx");
    FAIL() << "no error";
  } catch (const Error& e) {
    // The message names the missing document part.
    EXPECT_TRUE(has(e.what(), "is not a Word document: it has no word/document.xml")) << e.what();
  }
}

}  // namespace
}  // namespace pavix
