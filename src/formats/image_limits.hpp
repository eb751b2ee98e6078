// How large an image from outside (a scan, an image inside a PDF, a rendered page) may be. The
// limit is checked on the image's header or dictionary, before anything is decoded, so that a
// small hostile file cannot ask for gigabytes.
#pragma once

#include <cstdint>

namespace pavix {

// 100 million pixels: an A3 page scanned at 600 dpi (about 70 million) with room to spare.
inline constexpr std::uint64_t kMaxImagePixels = 100'000'000;

}  // namespace pavix
