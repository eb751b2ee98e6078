// Opening a PDF with poppler, for the pdf module's readers (text, word boxes, page images).
// Poppler's own diagnostics never reach the terminal: they are collected for the document being
// read on this thread, or logged. Holds poppler's headers: include it from the pdf module's
// sources only.
#pragma once

#include <poppler/cpp/poppler-document.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pavix {

// Sends poppler's messages to the collector of the calling thread (or the log); idempotent.
void route_poppler_messages();

// While it lives, poppler's messages on this thread go to `sink` (the log when null).
class PopplerDiagnosticsScope {
 public:
  explicit PopplerDiagnosticsScope(std::vector<std::string>* sink);
  ~PopplerDiagnosticsScope();
  PopplerDiagnosticsScope(const PopplerDiagnosticsScope&) = delete;
  PopplerDiagnosticsScope& operator=(const PopplerDiagnosticsScope&) = delete;

 private:
  std::vector<std::string>* previous_;
};

// Reads the file (a regular file of at most kMaxPdfBytes) into `bytes`, which must outlive the
// document, and opens it. Throws PdfError (NotAPdfFileError for a path that is no regular file),
// naming the last diagnostic when poppler gave one.
std::unique_ptr<poppler::document> load_poppler_document(const std::filesystem::path& path,
                                                         std::string& bytes,
                                                         std::vector<std::string>& diagnostics);

}  // namespace pavix
