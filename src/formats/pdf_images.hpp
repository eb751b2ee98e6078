// The images embedded in a PDF's pages, as image files (qpdf, in the pdf module): JPEG and
// JPEG 2000 streams as they stand in the document, every other image decoded and written as a
// PNG. An image's size is checked on its dictionary before anything is decoded.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace pavix {

struct PdfImageFile {
  enum class Kind { jpeg, jpeg2000, png };
  Kind kind = Kind::png;
  std::string bytes;
};

// The usual file name extension of a kind ("jpg", "jp2", "png").
const char* image_file_extension(PdfImageFile::Kind kind);

// One image of a page: its file, or why it could not be made.
struct PdfPageImage {
  bool ok = false;
  PdfImageFile file;
  std::string error;
};

class PdfImageReader {
 public:
  // Opens the document. Throws PdfError (NotAPdfFileError for a path that is no regular file).
  explicit PdfImageReader(const std::filesystem::path& path);
  ~PdfImageReader();
  PdfImageReader(const PdfImageReader&) = delete;
  PdfImageReader& operator=(const PdfImageReader&) = delete;

  std::size_t page_count() const;

  // Calls `each` with every image of the page (counted from 0), numbered from 0: the images of
  // its resources in name order, and with `nested` also those of the forms it draws. With
  // `decode_jpeg` a JPEG is decoded into a PNG as well. Throws PdfError when the page's
  // resources cannot be read.
  void page_images(std::size_t page, bool nested, bool decode_jpeg,
                   const std::function<void(std::size_t index, PdfPageImage& image)>& each);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pavix
