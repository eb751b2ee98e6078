/*
 * Finds tesseract's language data and recognises text from grey page buffers or image files, with
 * one TessBaseAPI per OcrEngine. ocr_language_problem checks the codes and looks for one folder
 * holding all of them, and the constructor loads from that folder. Files are read up to
 * kMaxOcrImageBytes and their format is sniffed. Each header's size is checked against
 * kMaxImagePixels before leptonica decodes it, page by page for TIFF. Every recognition ends with
 * Clear, so the engine can take another image.
 */
#include "formats/ocr_engine.hpp"

#include <fmt/format.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "formats/image_limits.hpp"
#include "formats/pdf_render.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Where tesseract's language data is looked for: $TESSDATA_PREFIX alone when it is set (as
// tesseract itself does), else the folders Debian and source builds use.
std::vector<fs::path> tessdata_folders() {
  // An empty TESSDATA_PREFIX counts as unset; "/opt/td" gives "/opt/td" then "/opt/td/tessdata".
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) {
    return {fs::path(prefix), fs::path(prefix) / "tessdata"};
  }
  return {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
          "/usr/share/tessdata", "/usr/local/share/tessdata"};
}

// A language code as tesseract names its data files: letters, digits and underscores, or a
// script ("script/Latin"). Nothing else may reach a file name.
bool is_language_code(std::string_view code) {
  // "script/Latin" is checked as "Latin"; at most 64 characters remain.
  if (code.starts_with("script/")) code.remove_prefix(7);
  if (code.empty() || code.size() > 64) return false;
  for (char c : code) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '_') return false;
  }
  return true;
}

// Splits on '+' and keeps empty parts, so "eng++deu" gives "eng", "" and "deu", and the empty one
// fails is_language_code. On the last part, plus is npos and substr stops at the end: "eng+deu"
// gives "eng" and "deu".
std::vector<std::string> language_codes(const std::string& language) {
  std::vector<std::string> codes;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = language.find('+', start);
    codes.push_back(language.substr(start, plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return codes;
}

// The Debian package that holds a language's data.
std::string debian_package(const std::string& code) {
  if (code.starts_with("script/")) {
    return "tesseract-ocr-script-" + ascii_lower(code.substr(7));
  }
  // "chi_sim" becomes "tesseract-ocr-chi-sim"; "script/Latin" becomes
  // "tesseract-ocr-script-latin".
  std::string name = ascii_lower(code);
  for (char& c : name) {
    if (c == '_') c = '-';
  }
  return "tesseract-ocr-" + name;
}

// The folder holding every language's data, or nothing.
std::optional<fs::path> data_folder_for(const std::vector<std::string>& codes) {
  // Tesseract is given one data path, so the first folder, in search order, holding every code's
  // file wins.
  for (const fs::path& folder : tessdata_folders()) {
    bool all = true;
    for (const std::string& code : codes) {
      std::error_code ec;
      // The error_code overload makes an unreadable folder count as missing instead of throwing.
      if (!fs::is_regular_file(folder / (code + ".traineddata"), ec)) {
        all = false;
        break;
      }
    }
    if (all) return folder;
  }
  return std::nullopt;
}

// Tesseract and leptonica write their remarks ("Estimating resolution as ...") to the
// terminal; nothing of theirs is meant for the user.
void quiet_libraries() {
  static std::once_flag once;
  // Leptonica's message level is global, so it is set once for the process.
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

struct PixDeleter {
  // pixDestroy takes the pointer's address and clears this local copy only.
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

void check_pixels(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) throw OcrError("the image has no pixels");
  // Both sides are positive here, so the product is unsigned: 12000 x 9000 is 108 million, over
  // 100 million, and is refused with "at most 100 million".
  const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > kMaxImagePixels) {
    throw OcrError(fmt::format("the image is too large ({} x {} pixels; at most {} million)", width,
                               height, kMaxImagePixels / 1'000'000));
  }
}

}  // namespace

std::string ocr_language_problem(const std::string& language) {
  if (language.empty()) return "no OCR language given (a tesseract code such as eng)";
  const std::vector<std::string> codes = language_codes(language);
  for (const std::string& code : codes) {
    if (!is_language_code(code)) {
      return fmt::format("'{}' is not a tesseract language code (such as eng, deu or chi_sim)",
                         language);
    }
  }
  // An empty string means every code was found in one folder.
  if (data_folder_for(codes)) return "";
  std::vector<std::string> missing;
  for (const std::string& code : codes) {
    // Each code is checked alone, so only codes installed nowhere are named.
    if (!data_folder_for({code})) missing.push_back(code);
  }
  if (missing.empty()) missing = codes;  // each is installed, but not in one folder
  std::vector<std::string> packages;
  for (const std::string& code : missing) packages.push_back(debian_package(code));
  const std::vector<fs::path> folders = tessdata_folders();
  // The first folder is the one searched first: $TESSDATA_PREFIX when it is set.
  return fmt::format(
      "tesseract's language data for '{}' was not found in {}; install it with: sudo apt-get "
      "install {}",
      fmt::join(missing, "+"), folders.front().string(), fmt::join(packages, " "));
}

OcrEngine::OcrEngine(const std::string& language) : api_(new tesseract::TessBaseAPI) {
  quiet_libraries();
  if (std::string problem = ocr_language_problem(language); !problem.empty()) {
    throw OcrError(problem);
  }
  const std::vector<std::string> codes = language_codes(language);
  // ocr_language_problem returned empty only after data_folder_for found a folder for these same
  // codes.
  const fs::path folder = *data_folder_for(codes);
  // Passed to Init as a variable, this sends tesseract's debug output to /dev/null.
  std::vector<std::string> names{"debug_file"};
  std::vector<std::string> values{"/dev/null"};
  if (api_->Init(folder.c_str(), language.c_str(), tesseract::OEM_DEFAULT, nullptr, 0, &names,
                 &values, false) != 0) {
    throw OcrError(fmt::format("tesseract could not load the language data for '{}' from {}",
                               language, folder.string()));
  }
  // As the tesseract program reads a page: full layout analysis, not one block of text.
  api_->SetPageSegMode(tesseract::PSM_AUTO);
}

OcrEngine::~OcrEngine() {
  if (api_) api_->End();
}

std::string OcrEngine::recognise_current() {
  // GetUTF8Text returns an array allocated with new[]. Clear runs before the null check, so the
  // image and results are dropped even on failure.
  std::unique_ptr<char[]> text(api_->GetUTF8Text());
  api_->Clear();
  if (!text) throw OcrError("tesseract could not recognise the image");
  return std::string(text.get());
}

std::string OcrEngine::recognise(const GrayPageView& image) {
  check_pixels(image.width, image.height);
  // One byte per pixel; bytes_per_row allows rows padded past the width.
  api_->SetImage(image.pixels, image.width, image.height, 1, image.bytes_per_row);
  // Without a dpi, tesseract is left to estimate the resolution.
  if (image.dpi > 0) api_->SetSourceResolution(image.dpi);
  return recognise_current();
}

std::string OcrEngine::recognise_file(const fs::path& path) {
  const std::string bytes = read_regular_file(path, kMaxOcrImageBytes);
  const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
  l_int32 format = IFF_UNKNOWN;
  // Input shorter than 12 bytes is refused before format sniffing.
  if (bytes.size() < 12 || findFileFormatBuffer(data, &format) != 0 || format == IFF_UNKNOWN) {
    throw OcrError("not an image file this build can read");
  }
  auto recognise_pix = [&](PixPtr pix) {
    if (!pix) throw OcrError("the image is damaged or cannot be decoded");
    api_->SetImage(pix.get());
    // A file with no recorded resolution is read as 300 dpi.
    if (pixGetXRes(pix.get()) <= 0) api_->SetSourceResolution(300);
    return recognise_current();
  };

  const bool tiff = format == IFF_TIFF || format == IFF_TIFF_G3 || format == IFF_TIFF_G4 ||
                    format == IFF_TIFF_PACKBITS || format == IFF_TIFF_RLE ||
                    format == IFF_TIFF_LZW || format == IFF_TIFF_ZIP || format == IFF_TIFF_JPEG;
  if (!tiff) {
    l_int32 width = 0, height = 0, bps = 0, spp = 0, colormap = 0, header_format = 0;
    // Only the header is read here; no pixels are decoded before check_pixels.
    if (pixReadHeaderMem(data, bytes.size(), &header_format, &width, &height, &bps, &spp,
                         &colormap) != 0) {
      throw OcrError("the image is damaged or its format is not supported");
    }
    check_pixels(width, height);
    return recognise_pix(PixPtr(pixReadMem(data, bytes.size())));
  }
  // Every page of a TIFF, each checked on its own header before it is decoded.
  std::string text;
  std::size_t offset = 0;
  // pixReadMemFromMultipageTiff moves offset to the next page and sets it to 0 after the last one.
  // Page texts are joined in order.
  for (l_int32 page = 0;; ++page) {
    l_int32 width = 0, height = 0, bps = 0, spp = 0, res = 0, colormap = 0, page_format = 0;
    if (readHeaderMemTiff(data, bytes.size(), page, &width, &height, &bps, &spp, &res, &colormap,
                          &page_format) != 0) {
      // Pages are counted from 1 in the message.
      throw OcrError(fmt::format("page {} of the TIFF image is damaged", page + 1));
    }
    check_pixels(width, height);
    text += recognise_pix(PixPtr(pixReadMemFromMultipageTiff(data, bytes.size(), &offset)));
    if (offset == 0) break;
  }
  return text;
}

}  // namespace pavix
