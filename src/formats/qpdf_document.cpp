/*
 * Opens documents with qpdf after a stat check that the path is a regular file. Also provides a
 * Pipeline sink that stops accepting decoded stream data past a byte limit.
 */
#include "formats/qpdf_document.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "formats/pdf_text.hpp"
#include "storage/logger.hpp"
#include "util/system_error.hpp"

namespace pavix {
namespace fs = std::filesystem;

void log_qpdf_warnings(QPDF& pdf, const fs::path& path) {
  for (const QPDFExc& warning : pdf.getWarnings()) {
    logger().debug("PDF reader on {}: {}", path.filename().string(), warning.what());
  }
}

std::shared_ptr<QPDF> open_qpdf_document(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw PdfError(system_failure_text("open", path, errno));
  }
  if (!S_ISREG(st.st_mode)) throw NotAPdfFileError(path.string() + " is not a regular file");
  auto pdf = std::make_shared<QPDF>();
  // Warnings stay in the QPDF object; here they are logged only when processing fails.
  pdf->setSuppressWarnings(true);
  try {
    pdf->processFile(path.c_str());
  } catch (const std::exception& e) {
    log_qpdf_warnings(*pdf, path);
    throw PdfError(e.what());
  }
  return pdf;
}

BoundedBuffer::BoundedBuffer(std::string& out, std::size_t limit)
    : Pipeline("bounded buffer", nullptr), out_(out), limit_(limit) {}

void BoundedBuffer::write(unsigned char const* data, size_t len) {
  // Compares len with the room left, so out_.size() + len cannot overflow; min keeps the room at
  // zero when out_ already passed the limit. Example: limit 100 with 90 held refuses 11 bytes.
  if (len > limit_ - std::min(limit_, out_.size())) {
    exceeded_ = true;
    throw PdfError("the stream holds more data than it may");
  }
  out_.append(reinterpret_cast<const char*>(data), len);
}

}  // namespace pavix
