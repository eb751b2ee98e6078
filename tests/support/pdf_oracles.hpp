// What independent tools (poppler-utils, qpdf) say about a PDF the tool wrote: its text, the
// boxes of its words, its page count and size, its fonts, its images, and whether it is sound;
// and pictures of its pages.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pavix::testing {

// pdftotext of one page (counted from 1), or of the whole document with page 0.
std::string pdf_page_text(const std::filesystem::path& pdf, int page = 0);

// One word as pdftotext -bbox-layout places it (points, the origin at the top left).
struct PdfWord {
  int page = 0;  // from 1
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  std::string text;
};
std::vector<PdfWord> pdf_words(const std::filesystem::path& pdf);

struct PdfInfo {
  int pages = 0;
  double width = 0, height = 0;  // of the first page, in points
};
PdfInfo pdf_info(const std::filesystem::path& pdf);

struct PdfFont {
  std::string name;  // without a subset tag ("DejaVuSans", not "HPDFAA+DejaVuSans")
  std::string type;
  std::string encoding;
  bool embedded = false;
};
std::vector<PdfFont> pdf_fonts(const std::filesystem::path& pdf);

// qpdf --check's verdict: empty when the file is sound, else what qpdf said.
std::string qpdf_problems(const std::filesystem::path& pdf);

// pdftoppm's picture of one page (from 1) at `dpi`: "png" (grey) or "jpeg", written to `out`.
void render_page(const std::filesystem::path& pdf, int page, int dpi, const std::string& format,
                 const std::filesystem::path& out);

// The files pdfimages -all writes for the document (<folder>/img-000.jpg, img-001.png, ...),
// in its order.
std::vector<std::filesystem::path> pdfimages_all(const std::filesystem::path& pdf,
                                                 const std::filesystem::path& folder);

}  // namespace pavix::testing
