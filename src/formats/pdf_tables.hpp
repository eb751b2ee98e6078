// The tables of a PDF's pages, found on their ruling lines (in the pdf module). The page's
// drawing is read through qpdf with a small interpreter that follows the transformation matrix
// and keeps the straight lines and rectangle edges that are stroked or filled (forms it draws
// included); table_grid turns them into cells, and each character of poppler's words goes to
// the cell that holds its centre. Hostile drawings (huge operator counts, deep nesting, streams
// that inflate without end) end the page with an error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pavix {

// Rows of cells; a cell with no text, and a position covered by a merged cell, is empty.
using PdfTableRows = std::vector<std::vector<std::optional<std::string>>>;

class PdfTableReader {
 public:
  // Reads and opens the document. Throws PdfError (NotAPdfFileError for a path that is no
  // regular file).
  explicit PdfTableReader(const std::filesystem::path& path);
  ~PdfTableReader();
  PdfTableReader(const PdfTableReader&) = delete;
  PdfTableReader& operator=(const PdfTableReader&) = delete;

  std::size_t page_count() const;

  // The tables of a page (counted from 0), from the top down. Throws PdfError when the page
  // cannot be read or its drawing passes the limits.
  std::vector<PdfTableRows> tables(std::size_t page);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pavix
