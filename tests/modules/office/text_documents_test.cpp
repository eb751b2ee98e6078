// convert_markdown_to_html on real files (the page around the fragment, the dialect's
// extensions, raw HTML escaped, the folder's files and the refusals) and the text of Word
// documents built here part by part.
#include <gtest/gtest.h>

#include "actions/documents/text_actions.hpp"
#include "formats/docx_text.hpp"
#include "formats/xlsx_package.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "support/action_runner.hpp"
#include "support/action_test.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/errors.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::read_text;
using testing::write_text;

// Fixture for convert_markdown_to_html. ActionTest, built with the name "markdown-test", supplies
// the home folder h, log() and the generic run that this class narrows to one action.
class MarkdownTest : public testing::ActionTest {
 protected:
  MarkdownTest() : ActionTest("markdown-test") {}

  // Binds the base run to the Markdown action, so each test passes only the action's settings.
  ActionResult run(const Json& action) {
    return ActionTest::run(&actions::convert_markdown_to_html, action);
  }
};

TEST_F(MarkdownTest, WritesTheWholePage) {
  // "~/" in the settings resolves against h, as the expected output paths under h show.
  write_text(h / "notes.md", "# Title\n\nSome *text*.\n");
  ActionResult result = run({{"input_file", "~/notes.md"}, {"output_folder", "~/html/out"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Converted 1 Markdown files to HTML");
  EXPECT_EQ(result.data["converted_files"], Json::array({(h / "html/out/notes.html").string()}));
  // The page is pinned byte for byte: a fixed head whose title is the input's stem, a fixed style
  // block, and the rendered fragment inside body, with no newline after the closing html tag.
  EXPECT_EQ(read_text(h / "html/out/notes.html"),
            "<!DOCTYPE html>\n<html>\n<head>\n    <meta charset=\"UTF-8\">\n"
            "    <title>notes</title>\n    <style>\n"
            "        body { font-family: Arial, sans-serif; max-width: 800px; margin: 40px auto; "
            "padding: 0 20px; }\n"
            "        code { background: #f4f4f4; padding: 2px 6px; border-radius: 3px; }\n"
            "        pre { background: #f4f4f4; padding: 10px; border-radius: 5px; overflow-x: "
            "auto; }\n"
            "    </style>\n</head>\n<body>\n"
            "<h1>Title</h1>\n<p>Some <em>text</em>.</p>\n</body>\n</html>");
  // Each converted file also logs one line naming the input by its file name.
  EXPECT_TRUE(has(log(), "Converted notes.md to HTML"));
}

TEST_F(MarkdownTest, ExtendedSyntaxAndEscapedHtml) {
  // The name holds <, > and & so the title can be checked for escaping. The body exercises tables,
  // strikethrough, bare links, fenced code, footnotes, block and inline raw HTML, and a
  // javascript: link.
  write_text(h / "a<b>&.md",
             "| A | B |\n|---|---|\n| 1 | 2 |\n\n~~gone~~ see https://example.com/x\n\n"
             "```python\nprint(1)\n```\n\nNote[^1].\n\n[^1]: The note.\n\n"
             "<script>alert(1)</script>\n\nInline <b onclick=\"x()\">bold</b> and "
             "[link](javascript:alert(1)).\n");
  // An absolute path works as well as "~/". The output name keeps the stem with its special
  // characters and only swaps the extension.
  ActionResult result = run({{"input_file", (h / "a<b>&.md").string()}, {"output_folder", "~/o"}});
  ASSERT_TRUE(result.success) << result.message;
  const std::string page = read_text(h / "o" / "a<b>&.html");
  EXPECT_TRUE(has(page, "<title>a&lt;b&gt;&amp;</title>")) << page;
  EXPECT_TRUE(has(page, "<table>")) << page;
  EXPECT_TRUE(has(page, "<td>1</td>"));
  EXPECT_TRUE(has(page, "<del>gone</del>"));
  EXPECT_TRUE(has(page, "<a href=\"https://example.com/x\">"));
  // The fence's info string becomes the class language-python, and the code keeps its trailing
  // newline.
  EXPECT_TRUE(has(page, "<pre><code class=\"language-python\">print(1)\n</code></pre>"));
  EXPECT_TRUE(has(page, "The note."));
  // Raw HTML is written out as text, quotes and attributes included, so no script element appears
  // anywhere on the page.
  EXPECT_TRUE(has(page, "&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_TRUE(has(page, "&lt;b onclick=&quot;x()&quot;&gt;bold&lt;/b&gt;"));
  EXPECT_FALSE(has(page, "<script"));
  EXPECT_FALSE(has(page, "href=\"javascript"));
}

TEST_F(MarkdownTest, FolderFilesInOrderAndBadFilesLeftOut) {
  // Files are written out of name order to show the result list is sorted. .markdown counts as
  // Markdown and .txt does not, and sub/ is not searched.
  write_text(h / "in" / "b.markdown", "b");
  write_text(h / "in" / "a.md", "a");
  // This file fails to convert. The run still succeeds; the failure is logged and the file is
  // counted out.
  write_text(h / "in" / "bad.md", "caf\xe9");
  write_text(h / "in" / "sub" / "deep.md", "deep");
  write_text(h / "in" / "readme.txt", "text");
  ActionResult result = run({{"input_folder", "~/in"}, {"output_folder", "~/out"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Converted 2 Markdown files to HTML");
  ASSERT_EQ(result.data["converted_files"].size(), 2u);
  // Index 1 is b.html, so a.html came first; b.markdown's output also takes the .html extension.
  EXPECT_EQ(result.data["converted_files"][1], (h / "out" / "b.html").string());
  EXPECT_FALSE(fs::exists(h / "out" / "deep.html"));
  EXPECT_FALSE(fs::exists(h / "out" / "bad.html"));
  EXPECT_TRUE(has(log(), "Error converting " + (h / "in" / "bad.md").string()));

  // A missing input file is an error of that file.
  result = run({{"input_file", "~/missing.md"}, {"output_folder", "~/out"}});
  // A missing input_file does not fail the action; it converts nothing and reports zero.
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.message, "Converted 0 Markdown files to HTML");
}

TEST_F(MarkdownTest, Refusals) {
  // Neither input given is refused first, before output_folder is looked at.
  EXPECT_EQ(run({{"output_folder", "~/o"}}).message,
            "Either input_file or input_folder is required");
  EXPECT_EQ(run({{"input_file", "~/x.md"}}).message, "output_folder is required");
  // An existing but empty folder gets its own refusal rather than "Converted 0".
  fs::create_directories(h / "none");
  EXPECT_EQ(run({{"input_folder", "~/none"}, {"output_folder", "~/o"}}).message,
            "No Markdown files found");
}

// docx_paragraph_text reads a package zipped by XlsxPackage that holds only a content-types stub
// and document.xml.
TEST(DocxText, BodyParagraphsInOrder) {
  testing::TempHome home;
  // The body mixes paragraph properties, an empty paragraph, tabs, a break, a hyperlink, a
  // deletion, a table and a text box, so the expected text shows which of these contribute.
  const std::string document = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
<w:body>
<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr>
  <w:r><w:t>Lease &amp; terms</w:t></w:r></w:p>
<w:p/>
<w:p><w:r><w:t xml:space="preserve">Rent: </w:t></w:r><w:r><w:tab/><w:t>500</w:t><w:br/><w:t>monthly</w:t></w:r>
  <w:hyperlink><w:r><w:t> (see site)</w:t></w:r></w:hyperlink><w:del><w:r><w:delText>old</w:delText></w:r></w:del></w:p>
<w:tbl><w:tr><w:tc><w:p><w:r><w:t>in a table</w:t></w:r></w:p></w:tc></w:tr></w:tbl>
<w:p><w:r><w:t>Signed</w:t></w:r><w:r><w:pict><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p></w:txbxContent></w:pict></w:r></w:p>
<w:sectPr/>
</w:body>
</w:document>)";
  const fs::path path = home.path() / "lease.docx";
  testing::write_text(path, XlsxPackage::from_parts({{"[Content_Types].xml", "<Types/>"},
                                                     {"word/document.xml", document}})
                                .bytes());
  // Entities are decoded, the empty paragraph gives an empty line, w:tab gives a tab and w:br a
  // newline, and hyperlink text joins its paragraph. Deleted text, the table cell and the text box
  // are left out, and every paragraph ends in a newline.
  EXPECT_EQ(docx_paragraph_text(path),
            "Lease & terms\n\nRent: \t500\nmonthly (see site)\nSigned\n");

  testing::write_text(home.path() / "fake.docx", "not a zip");
  // Bytes that are not a zip throw Error instead of giving empty text.
  EXPECT_THROW(docx_paragraph_text(home.path() / "fake.docx"), Error);
}

}  // namespace
}  // namespace pavix
