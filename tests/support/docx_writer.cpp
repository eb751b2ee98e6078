/*
 * Builds minimal Word documents for tests. docx_paragraph and docx_table return fragments of body
 * XML, which callers concatenate and pass to write_docx. write_docx wraps the body in a document
 * part, optionally adds a styles part defining Normal, two headings and Quote, and hands both
 * strings as arguments to Python's zipfile module. That script adds the content types and the
 * package relationship pointing at word/document.xml, and a failure of it becomes an exception.
 */
#include "support/docx_writer.hpp"

#include <stdexcept>
#include <vector>

#include "util/markup.hpp"
#include "util/process_runner.hpp"

namespace pavix::testing {
namespace {

// The WordprocessingML namespace declared on both the document and the styles root.
constexpr const char* kNamespace =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

}  // namespace

std::string docx_paragraph(const std::string& text, const std::string& style_id) {
  std::string xml = "<w:p>";
  // An empty style id writes no paragraph properties, so the paragraph takes the default style.
  if (!style_id.empty()) xml += "<w:pPr><w:pStyle w:val=\"" + style_id + "\"/></w:pPr>";
  // The text is escaped for XML; xml:space="preserve" keeps leading and trailing spaces.
  xml += "<w:r><w:t xml:space=\"preserve\">" + escape_markup(text, MarkupContext::xml_text) +
         "</w:t></w:r></w:p>";
  return xml;
}

std::string docx_table(const std::vector<std::vector<std::string>>& rows) {
  std::string xml = "<w:tbl><w:tblPr/>";
  for (const auto& row : rows) {
    xml += "<w:tr>";
    // Each cell holds one unstyled paragraph; rows are written as given, with no check that they
    // have the same length.
    for (const auto& cell : row) xml += "<w:tc><w:tcPr/>" + docx_paragraph(cell) + "</w:tc>";
    xml += "</w:tr>";
  }
  return xml + "</w:tbl>";
}

void write_docx(const std::filesystem::path& path, const std::string& body, bool with_styles) {
  const std::string document =
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document ") + kNamespace +
      "><w:body>" + body + "<w:sectPr/></w:body></w:document>";
  const std::string styles =
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:styles ") + kNamespace +
      "><w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name "
      "w:val=\"Normal\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Quote\"><w:name w:val=\"Quote\"/></w:style>"
      "</w:styles>";
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // The document and styles travel as arguments; an empty styles string makes the script's `if
  // styles` false, so no styles part is written.
  ProcessResult zipped = run_process({"/usr/bin/python3", "-c", R"PY(
import sys, zipfile
path, document, styles = sys.argv[1], sys.argv[2], sys.argv[3]
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    z.writestr("_rels/.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
    z.writestr("word/document.xml", document)
    if styles:
        z.writestr("word/styles.xml", styles)
)PY",
                                      path.string(), document, with_styles ? styles : ""});
  // The exception carries Python's standard error.
  if (zipped.exit_code != 0)
    throw std::runtime_error("cannot write " + path.string() + ": " + zipped.err);
}

}  // namespace pavix::testing
