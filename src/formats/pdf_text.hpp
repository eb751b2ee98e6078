// Reading the text of PDF documents with poppler. Poppler's own diagnostics never reach the
// terminal: they are collected with the document they belong to, or logged.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/module_abi.hpp"
#include "util/errors.hpp"

namespace pavix {

// A document that can't be read: missing, damaged, not a PDF, or locked by a password.
struct PdfError : Error {
  using Error::Error;
};

// A path that is no regular file (a FIFO, a device, a folder, or a link to one): never waited
// on or read.
struct NotAPdfFileError : PdfError {
  using PdfError::PdfError;
};

// The largest file taken for a PDF document; a larger one fails as a document that cannot be
// read, without being read.
inline constexpr std::size_t kMaxPdfBytes = std::size_t{256} * 1024 * 1024;

// The text of every page in page order, joined with nothing between pages; each page's text
// is laid out as it stands on the page (a label and its amount on one line). Throws PdfError
// (NotAPdfFileError for a path that is not a regular file).
// Poppler's diagnostics about this document are appended to `diagnostics` when given, and
// logged at debug level otherwise.
std::string pdf_document_text(const std::filesystem::path& path,
                              std::vector<std::string>* diagnostics = nullptr);

// The text of every page (of the first `max_pages` when not negative) in reading order, each
// page followed by one line break: the text of a document as the comparison and extraction
// actions read it. Throws PdfError.
std::string pdf_text_by_pages(const std::filesystem::path& path, int max_pages = -1);

// The text of the first `max_pages` pages in reading order, the pages joined with single spaces:
// a preview of the document. Throws PdfError. Poppler's diagnostics are logged at debug level.
// The pdf module serves it to the core as kPdfFirstPagesText.
std::string pdf_first_pages_text(const std::filesystem::path& path, int max_pages);
inline constexpr ModuleFunction<std::string(const std::filesystem::path&, int)> kPdfFirstPagesText{
    Module::pdf, "pdf_first_pages_text"};

// The outcome of reading one document for pdf_texts_in_order.
struct PdfTextOutcome {
  bool ok = false;
  std::string text;         // when ok
  std::string error;        // when not ok
  bool not_a_file = false;  // not ok because the path is no regular file (NotAPdfFileError)
  std::vector<std::string> diagnostics;
};

// Reads the documents on up to `workers` threads (0: one per available processor, at most
// four) and hands each outcome to `consume` on the calling thread, strictly in the order of
// `paths`, so that what the caller logs and records is the same as in a plain loop. Only a
// bounded number of texts is held ahead of the consumer. An exception from `consume` stops
// the readers and propagates.
void pdf_texts_in_order(const std::vector<std::filesystem::path>& paths,
                        const std::function<void(std::size_t, PdfTextOutcome&)>& consume,
                        unsigned workers = 0);

// The start of a document's text, for a look at what it is about: the pages' texts in reading
// order joined with single spaces, taken page by page until at least `min_characters`
// characters are there (the whole text when it is shorter), so that a long document is not
// read to its end. Throws PdfError (also for a path that is no regular file).
std::string pdf_text_start(const std::filesystem::path& path, std::size_t min_characters);
inline constexpr ModuleFunction<std::string(const std::filesystem::path&, std::size_t)>
    kPdfTextStart{Module::pdf, "pdf_text_start"};

}  // namespace pavix
