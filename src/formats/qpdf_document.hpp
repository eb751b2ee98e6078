// Opening a PDF with qpdf, for the pdf module's readers and writers. Holds qpdf's headers:
// include it from the pdf module's sources only.
#pragma once

#include <filesystem>
#include <memory>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <string>

namespace pavix {

// Logs what qpdf noted about the document (repairs, damage) at debug level.
void log_qpdf_warnings(QPDF& pdf, const std::filesystem::path& path);

// Opens a document: regular files only (a FIFO or a device is never waited on), qpdf's warnings
// kept off the terminal. Throws PdfError (NotAPdfFileError for a path that is no regular file).
std::shared_ptr<QPDF> open_qpdf_document(const std::filesystem::path& path);

// Collects decoded stream data, refusing more than `limit` bytes (PdfError): a small stream
// that would inflate to far more than it may hold (a decompression bomb) stops there.
class BoundedBuffer : public Pipeline {
 public:
  BoundedBuffer(std::string& out, std::size_t limit);
  void write(unsigned char const* data, size_t len) override;
  void finish() override {}
  // Whether the data passed the limit (qpdf may report that only as data it could not decode).
  bool exceeded() const { return exceeded_; }

 private:
  bool exceeded_ = false;
  std::string& out_;
  std::size_t limit_;
};

}  // namespace pavix
