// PDF pages as grey images, rendered in process by poppler (in the pdf module) for text
// recognition: nothing goes through a temporary file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

#include "engine/module_abi.hpp"

namespace pavix {

// One rendered page: 8-bit grey pixels, rows from the top, `bytes_per_row` apart.
struct GrayPageView {
  const unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  int bytes_per_row = 0;
  // The resolution it was rendered at (dots per inch).
  int dpi = 0;
};

// Called with each page (counted from 0) while it is rendered; the pixels last only for the call.
using GrayPageConsumer = std::function<void(std::size_t page, const GrayPageView& image)>;

// Renders every page in order at `dpi`, lowered for a page whose image would pass
// kMaxImagePixels, and hands each to `consume` before rendering the next; returns how many pages
// there were. Throws PdfError for a document that cannot be read or a page that cannot be
// rendered (what `consume` throws passes through).
std::size_t render_pdf_pages_gray(const std::filesystem::path& path, int dpi,
                                  const GrayPageConsumer& consume);
inline constexpr ModuleFunction<std::size_t(const std::filesystem::path&, int,
                                            const GrayPageConsumer&)>
    kRenderPdfPagesGray{Module::pdf, "render_pdf_pages_gray"};

}  // namespace pavix
