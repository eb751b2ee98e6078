#include "formats/docx_text.hpp"

#include <fmt/format.h>

#include "formats/xlsx_package.hpp"
#include "formats/xml_scan.hpp"
#include "util/errors.hpp"

namespace pavix {

std::string docx_paragraph_text(const std::filesystem::path& path) {
  std::string document;
  try {
    document = XlsxPackage::open(path).read("word/document.xml");
  } catch (const Error& e) {
    throw Error(fmt::format("{} is not a readable Word document: {}", path.string(), e.what()));
  }
  std::string text;
  bool in_body = false;
  int tables = 0;      // depth of tables around the scanner
  int paragraphs = 0;  // depth of paragraphs (a text box holds paragraphs inside a paragraph)
  int text_boxes = 0;
  int runs = 0;  // tabs and breaks count inside runs only (a tab stop is no tab)
  bool in_text = false;
  xml::Scanner scanner(document);
  for (xml::Token token = scanner.next(); token.kind != xml::TokenKind::end;
       token = scanner.next()) {
    const std::string_view name = xml::local_name(token.name);
    switch (token.kind) {
      case xml::TokenKind::start_tag:
        if (name == "body") in_body = true;
        if (name == "tbl") ++tables;
        if (name == "txbxContent") ++text_boxes;
        if (name == "p") ++paragraphs;
        if (name == "r") ++runs;
        if (name == "t") in_text = true;
        break;
      case xml::TokenKind::end_tag:
        if (name == "body") in_body = false;
        if (name == "tbl") --tables;
        if (name == "txbxContent") --text_boxes;
        if (name == "t") in_text = false;
        if (name == "r") --runs;
        if (name == "p") {
          if (paragraphs == 1 && in_body && tables == 0 && text_boxes == 0) text += '\n';
          --paragraphs;
        }
        break;
      case xml::TokenKind::empty_tag: {
        const bool reading = in_body && tables == 0 && text_boxes == 0;
        if (name == "p" && paragraphs == 0 && reading) text += '\n';
        if (paragraphs == 1 && runs > 0 && reading) {
          if (name == "tab") text += '\t';
          if (name == "br" || name == "cr") text += '\n';
        }
        break;
      }
      case xml::TokenKind::text:
      case xml::TokenKind::cdata:
        if (in_text && paragraphs == 1 && in_body && tables == 0 && text_boxes == 0) {
          text += token.kind == xml::TokenKind::text ? xml::decode(token.text)
                                                     : std::string(token.text);
        }
        break;
      default:
        break;
    }
  }
  return text;
}

}  // namespace pavix
