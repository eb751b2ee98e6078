// Encoding pixels as a PNG file in memory (libpng, in the pdf module).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pavix {

struct PngImage {
  enum class Kind { gray, rgb, palette };
  Kind kind = Kind::gray;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Bits per sample: 1, 2, 4, 8 or 16 for grey; 8 or 16 for RGB; 1, 2, 4 or 8 for a palette.
  int bit_depth = 8;
  // Rows from the top, each starting on a byte, samples packed as PNG packs them (16-bit
  // samples big-endian).
  std::string_view rows;
  // R, G, B of each palette entry.
  std::vector<std::uint8_t> palette;
};

// Bytes per row of packed samples.
std::size_t png_row_bytes(const PngImage& image);

// The PNG file. Throws pavix::Error for an image libpng refuses or rows too short.
std::string encode_png(const PngImage& image);

}  // namespace pavix
