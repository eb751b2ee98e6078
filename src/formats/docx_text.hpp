// The text of a Word (.docx) document: its body paragraphs in order, each followed by a line
// break. Paragraphs inside tables, text boxes, headers and footers are not read; within a
// paragraph every run counts (hyperlinks and content controls included), a tab is a tab and a
// line break a line feed, and deleted text is left out.
#pragma once

#include <filesystem>
#include <string>

#include "engine/module_abi.hpp"

namespace pavix {

// Throws pavix::Error when the file is no readable Word document.
std::string docx_paragraph_text(const std::filesystem::path& path);
inline constexpr ModuleFunction<std::string(const std::filesystem::path&)> kDocxParagraphText{
    Module::office, "docx_paragraph_text"};

}  // namespace pavix
