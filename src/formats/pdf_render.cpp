/*
 * Renders each page of a PDF to 8-bit grey pixels with poppler and hands them to a callback one
 * page at a time. One renderer, asked for grey output, serves every page. fitting_dpi first lowers
 * a page's resolution to keep its image within kMaxImagePixels. When poppler returns another pixel
 * format, to_gray converts it into a buffer that lasts only until the callback returns.
 */
#include "formats/pdf_render.hpp"

#include <fmt/format.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "formats/image_limits.hpp"
#include "formats/pdf_text.hpp"
#include "formats/poppler_document.hpp"
#include "storage/logger.hpp"

namespace pavix {
namespace {

// The resolution at which the page's image stays within kMaxImagePixels.
double fitting_dpi(const poppler::page& page, int dpi) {
  const poppler::rectf box = page.page_rect(poppler::crop_box);
  // Points are 1/72 inch, so a 612 by 792 point page at 300 dpi is 2550 by 3300 pixels. A side
  // under one point counts as one.
  const double width = std::max(1.0, box.width()) * dpi / 72.0;
  const double height = std::max(1.0, box.height()) * dpi / 72.0;
  const double pixels = width * height;
  const auto limit = static_cast<double>(kMaxImagePixels);
  // The pixel count grows with the square of the resolution, so scaling by the square root of
  // limit over pixels and flooring never passes the limit. A page four times over the limit at 300
  // dpi gets 150.
  if (pixels <= limit) return dpi;
  return std::max(1.0, std::floor(dpi * std::sqrt(limit / pixels)));
}

// Grey levels of an image poppler rendered in another format than asked for.
std::vector<unsigned char> to_gray(const poppler::image& image) {
  const int width = image.width();
  const int height = image.height();
  // Output rows are packed to `width` bytes, while source rows are `bytes_per_row` apart.
  std::vector<unsigned char> gray(static_cast<std::size_t>(width) * height);
  const auto* data = reinterpret_cast<const unsigned char*>(image.const_data());
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = data + static_cast<std::size_t>(y) * image.bytes_per_row();
    unsigned char* out = gray.data() + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      unsigned r, g, b;
      switch (image.format()) {
        case poppler::image::format_argb32:  // B G R A in memory
          b = row[4 * x], g = row[4 * x + 1], r = row[4 * x + 2];
          break;
        case poppler::image::format_rgb24:
          r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
          break;
        case poppler::image::format_bgr24:
          b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
          break;
        case poppler::image::format_mono:
          // One bit per pixel, the leftmost pixel in the high bit of each byte; a set bit gives
          // 255.
          r = g = b = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
          break;
        default:
          throw PdfError("the page was rendered in an unknown pixel format");
      }
      // The weights sum to 1000, so white (255, 255, 255) stays 255 and every result stays within
      // 0 to 255.
      out[x] = static_cast<unsigned char>((299 * r + 587 * g + 114 * b) / 1000);
    }
  }
  return gray;
}

}  // namespace

std::size_t render_pdf_pages_gray(const std::filesystem::path& path, int dpi,
                                  const GrayPageConsumer& consume) {
  route_poppler_messages();
  std::vector<std::string> diagnostics;
  std::string bytes;
  // Declared before `document`, so the buffer the load fills is destroyed only after the document.
  std::unique_ptr<poppler::document> document;
  {
    PopplerDiagnosticsScope scope(&diagnostics);
    document = load_poppler_document(path, bytes, diagnostics);
  }
  // Messages are logged after the scope ends, so only the load's messages are collected.
  for (const auto& line : diagnostics) logger().debug("PDF reader: {}", line);

  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_gray8);
  const int pages = document->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) throw PdfError(fmt::format("cannot read page {}", i + 1));
    const double resolution = fitting_dpi(*page, dpi);
    poppler::image image = renderer.render_page(page.get(), resolution, resolution);
    if (!image.is_valid()) throw PdfError(fmt::format("cannot render page {}", i + 1));
    GrayPageView view;
    view.width = image.width();
    view.height = image.height();
    // fitting_dpi returns a whole number, so the cast loses nothing.
    view.dpi = static_cast<int>(resolution);
    // Declared inside the loop so converted pixels last through `consume` and are freed before the
    // next page.
    std::vector<unsigned char> converted;
    if (image.format() == poppler::image::format_gray8) {
      view.pixels = reinterpret_cast<const unsigned char*>(image.const_data());
      view.bytes_per_row = image.bytes_per_row();
    } else {
      converted = to_gray(image);
      view.pixels = converted.data();
      view.bytes_per_row = view.width;
    }
    consume(static_cast<std::size_t>(i), view);
  }
  return static_cast<std::size_t>(pages);
}

}  // namespace pavix
