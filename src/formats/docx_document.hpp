// The text of a Word document (.docx): its paragraphs in order, each with the name of its
// style, and its tables as rows of cell texts. Formatting, images and fields are left out.
// The office module reads it (it holds the zip and XML libraries) and serves it to the other
// modules as kReadDocx.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/module_abi.hpp"

namespace pavix {

struct DocxBlock {
  enum class Kind { paragraph, table };
  Kind kind = Kind::paragraph;
  // A paragraph: the name of its style as Word shows it ("Heading 1", "Normal"; empty when it
  // names none) and its text, with "\t" for tabs and "\n" for line breaks.
  std::string style;
  std::string text;
  // A table: the texts of its cells, row by row (a cell's paragraphs joined by "\n").
  std::vector<std::vector<std::string>> rows;
};

struct DocxDocument {
  std::vector<DocxBlock> blocks;
};

// Throws pavix::Error when the file is no readable Word document.
DocxDocument read_docx(const std::filesystem::path& path);
inline constexpr ModuleFunction<DocxDocument(const std::filesystem::path&)> kReadDocx{
    Module::office, "read_docx"};

}  // namespace pavix
