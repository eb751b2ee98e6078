/*
 * Joins the text of each paragraph block from read_docx, each followed by a line feed, skipping
 * tables.
 */
#include "formats/docx_text.hpp"

#include "formats/docx_document.hpp"

namespace pavix {

std::string docx_paragraph_text(const std::filesystem::path& path) {
  std::string text;
  for (const DocxBlock& block : read_docx(path).blocks) {
    if (block.kind != DocxBlock::Kind::paragraph) continue;
    text += block.text;
    text += '\n';
  }
  return text;
}

}  // namespace pavix
