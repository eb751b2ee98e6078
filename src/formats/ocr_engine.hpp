// Text recognition with tesseract (in the ocr module): the language data found at run time, one
// engine set up once and reused for every image and page it is given, images decoded by
// leptonica only after their header has passed the pixel limit.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "engine/module_abi.hpp"
#include "util/errors.hpp"

namespace tesseract {
class TessBaseAPI;
}

namespace pavix {

struct GrayPageView;

// An image that cannot be read or recognised, or an engine that cannot be set up.
struct OcrError : Error {
  using Error::Error;
};

// The largest image file taken for recognition.
inline constexpr std::size_t kMaxOcrImageBytes = std::size_t{256} * 1024 * 1024;

// Why `language` (tesseract codes joined by "+", such as "eng" or "eng+deu") cannot be used:
// not a language code, or its data is not installed (naming the Debian package that holds it).
// Empty when it can. The data is looked for where tesseract looks: in $TESSDATA_PREFIX when that
// is set, else in Debian's and the usual folders.
std::string ocr_language_problem(const std::string& language);
inline constexpr ModuleFunction<std::string(const std::string&)> kOcrLanguageProblem{
    Module::ocr, "ocr_language_problem"};

class OcrEngine {
 public:
  // Loads the language data. Throws OcrError with ocr_language_problem's text, or tesseract's
  // failure.
  explicit OcrEngine(const std::string& language);
  ~OcrEngine();
  OcrEngine(const OcrEngine&) = delete;
  OcrEngine& operator=(const OcrEngine&) = delete;

  // The text of a grey image, as tesseract gives it (UTF-8, lines ended by line breaks).
  std::string recognise(const GrayPageView& image);

  // The text of an image file (PNG, JPEG, TIFF with all its pages, ...). Throws OcrError for a
  // file that is no image leptonica reads, or one larger than kMaxImagePixels.
  std::string recognise_file(const std::filesystem::path& path);

 private:
  std::string recognise_current();

  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

}  // namespace pavix
