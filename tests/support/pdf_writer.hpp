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

// An image or form the page's drawing names (/<name> Do): its dictionary entries (without
// /Length, e.g. "/Subtype /Image /Width 2 ...") and its stream data as it stands in the file.
struct PdfXObject {
  std::string name;
  std::string dictionary;
  std::string data;
};

struct PdfPage {
  double width = 595;  // A4 by default
  double height = 842;
  std::vector<PdfTextRun> runs;
  // Content operators drawn before the text ("0 0 m 100 0 l S", "q 50 0 0 50 10 10 cm /Im1 Do Q").
  std::string graphics;
  std::vector<PdfXObject> xobjects;
};

// The bytes of a complete PDF holding the pages in order.
std::string make_pdf(const std::vector<PdfPage>& pages);

void write_pdf(const std::filesystem::path& path, const std::vector<PdfPage>& pages);

// One page of left-aligned lines from the top, one line every 1.4 font sizes.
PdfPage text_page(const std::vector<std::string>& lines, const std::string& font = "Helvetica",
                  double size = 10, double width = 595, double height = 842);

}  // namespace pavix::testing
