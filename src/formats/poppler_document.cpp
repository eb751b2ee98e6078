/*
 * Opens PDFs with poppler and routes poppler's messages per thread. route_poppler_messages
 * installs one global handler once. Each PopplerDiagnosticsScope points the calling thread's sink
 * at a vector for its lifetime and restores the previous sink afterwards, so scopes nest.
 * load_poppler_document explains a failed open with the last entry of `diagnostics`, which holds
 * poppler's messages only when it is the thread's current sink.
 */
#include "formats/poppler_document.hpp"

#include <poppler/cpp/poppler-global.h>

#include <climits>
#include <mutex>

#include "formats/pdf_text.hpp"
#include "storage/logger.hpp"
#include "util/file_io.hpp"

namespace pavix {
namespace {

// Where poppler's messages about the document this thread is reading go.
thread_local std::vector<std::string>* t_diagnostics = nullptr;

void on_poppler_message(const std::string& message, void*) {
  std::string text = message;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (t_diagnostics) {
    t_diagnostics->push_back(std::move(text));
  } else {
    logger().debug("PDF reader: {}", text);
  }
}

}  // namespace

void route_poppler_messages() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(&on_poppler_message, nullptr); });
}

PopplerDiagnosticsScope::PopplerDiagnosticsScope(std::vector<std::string>* sink)
    : previous_(t_diagnostics) {
  // The sink is thread_local, so readers on other threads keep their own collectors.
  t_diagnostics = sink;
}

PopplerDiagnosticsScope::~PopplerDiagnosticsScope() {
  t_diagnostics = previous_;
}

std::unique_ptr<poppler::document> load_poppler_document(const std::filesystem::path& path,
                                                         std::string& bytes,
                                                         std::vector<std::string>& diagnostics) {
  try {
    bytes = read_regular_file(path, kMaxPdfBytes);
  } catch (const NotRegularFileError& e) {
    throw NotAPdfFileError(e.what());
  } catch (const Error& e) {
    throw PdfError(e.what());
  }
  // load_from_raw_data takes the length as an int.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw PdfError("the file is too large");
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document) {
    if (diagnostics.empty()) throw PdfError("not a PDF document, or damaged beyond repair");
    throw PdfError("cannot open the PDF: " + diagnostics.back());
  }
  if (document->is_locked()) throw PdfError("the PDF is password-protected");
  return document;
}

}  // namespace pavix
