// A small PDF writer for the tests and benchmarks: pages of positioned text in the standard
// Type 1 fonts (WinAnsi encoding, so €, £ and ¥ print). Enough to build receipts that real PDF
// readers take apart like any other file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pavix::testing {

struct PdfTextRun {
  double x = 0;                    // points from the left edge
  double y = 0;                    // points from the bottom edge
  std::string text;                // UTF-8; characters outside WinAnsi print as '?'
  std::string font = "Helvetica";  // one of the standard 14 fonts
  double size = 10;
};

struct PdfPage {
  double width = 595;  // A4 by default
  double height = 842;
  std::vector<PdfTextRun> runs;
};

// The bytes of a complete PDF holding the pages in order.
std::string make_pdf(const std::vector<PdfPage>& pages);

void write_pdf(const std::filesystem::path& path, const std::vector<PdfPage>& pages);

// One page of left-aligned lines from the top, one line every 1.4 font sizes.
PdfPage text_page(const std::vector<std::string>& lines, const std::string& font = "Helvetica",
                  double size = 10, double width = 595, double height = 842);

}  // namespace pavix::testing
