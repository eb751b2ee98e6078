/*
 * Encodes a PngImage into PNG bytes in memory with libpng. Errors come back by a long jump to the
 * setjmp in encode_png, which turns the message stored by on_png_error into a pavix::Error.
 * Warnings are dropped, and append_data collects the output into a string. png_row_bytes gives the
 * packed row stride that both the size check and the row loop rely on.
 */
#include "formats/png_writer.hpp"

#include <png.h>

#include <algorithm>

#include "util/errors.hpp"

namespace pavix {
namespace {

// Grey and palette images carry one sample per pixel (a palette index), RGB three.
int samples_per_pixel(const PngImage& image) {
  return image.kind == PngImage::Kind::rgb ? 3 : 1;
}

// libpng's error pointer is encode_png's `error` string; the handler jumps back instead of
// returning.
void on_png_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = message ? message : "libpng failed";
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void append_data(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

void flush_nothing(png_structp) {}

}  // namespace

// Rounds the bit count up to whole bytes: ten 1-bit grey pixels are 10 bits, (10 + 7) / 8 = 2
// bytes; three 16-bit RGB pixels are 144 bits, 18 bytes.
std::size_t png_row_bytes(const PngImage& image) {
  return (static_cast<std::size_t>(image.width) * samples_per_pixel(image) * image.bit_depth + 7) /
         8;
}

std::string encode_png(const PngImage& image) {
  const std::size_t row_bytes = png_row_bytes(image);
  if (image.width == 0 || image.height == 0) throw Error("the image has no pixels");
  // Bytes past height * row_bytes are never read.
  if (image.rows.size() < row_bytes * image.height) throw Error("the image data is too short");
  std::string error;
  std::string out;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, &on_png_error, &on_png_warning);
  if (!png) throw Error("libpng could not start");
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by a long jump back here; nothing with a destructor is created
  // between this point and the end of the encoding.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw Error("cannot encode the PNG image: " + (error.empty() ? "libpng failed" : error));
  }
  png_set_write_fn(png, &out, &append_data, &flush_nothing);
  const int color_type = image.kind == PngImage::Kind::rgb       ? PNG_COLOR_TYPE_RGB
                         : image.kind == PngImage::Kind::palette ? PNG_COLOR_TYPE_PALETTE
                                                                 : PNG_COLOR_TYPE_GRAY;
  png_set_IHDR(png, info, image.width, image.height, image.bit_depth, color_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (image.kind == PngImage::Kind::palette) {
    png_color palette[256];
    // Only whole RGB triples are taken, at most 256; a trailing partial triple is ignored.
    const int entries = static_cast<int>(std::min<std::size_t>(image.palette.size() / 3, 256));
    for (int i = 0; i < entries; ++i) {
      palette[i] = {image.palette[3 * i], image.palette[3 * i + 1], image.palette[3 * i + 2]};
    }
    png_set_PLTE(png, info, palette, entries);
  }
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // Rows lie back to back, each row_bytes after the previous one.
    png_write_row(png, reinterpret_cast<png_const_bytep>(image.rows.data() + y * row_bytes));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace pavix
