// Joining and cutting PDF documents with qpdf. Pages are copied with their resources, and the
// streams they hold pass through as they are (neither decoded nor compressed again). A document
// is checked before any of its pages is taken: every stream its pages reach must be readable,
// so a damaged document adds no page, never some of them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "formats/pdf_text.hpp"

namespace pavix {

class AtomicFileWriter;

class PdfMerger {
 public:
  PdfMerger();
  ~PdfMerger();
  PdfMerger(const PdfMerger&) = delete;
  PdfMerger& operator=(const PdfMerger&) = delete;

  // Appends every page of the document; returns how many. Throws PdfError (NotAPdfFileError for
  // a path that is not a regular file), and the merged document is then as it was. The file is
  // read until write() is done: it may be the one written to.
  std::size_t add(const std::filesystem::path& path);

  std::size_t page_count() const;

  // Writes the merged document into the writer's temporary file. Throws PdfError or
  // pavix::Error.
  void write(AtomicFileWriter& writer);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class PdfPageSource {
 public:
  // Opens and checks the document. Throws PdfError.
  explicit PdfPageSource(const std::filesystem::path& path);
  ~PdfPageSource();
  PdfPageSource(const PdfPageSource&) = delete;
  PdfPageSource& operator=(const PdfPageSource&) = delete;

  std::size_t page_count() const;

  // Writes pages [first, last) (counted from 0) as a document of their own. Throws PdfError or
  // pavix::Error.
  void write_pages(std::size_t first, std::size_t last, AtomicFileWriter& writer) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pavix
