// Small Word documents for the tests: a package with the given body XML (the content of
// <w:body>) and the usual heading styles, zipped by Python's zipfile module.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pavix::testing {

// A paragraph of text in a style (by id, "Heading1"; none when empty).
std::string docx_paragraph(const std::string& text, const std::string& style_id = "");

// A table of plain cells, row by row.
std::string docx_table(const std::vector<std::vector<std::string>>& rows);

// Writes the package; `with_styles` adds word/styles.xml defining Normal (the default),
// Heading1 ("heading 1") and Heading2 ("heading 2").
void write_docx(const std::filesystem::path& path, const std::string& body,
                bool with_styles = true);

}  // namespace pavix::testing
