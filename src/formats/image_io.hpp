// Reading and writing image files with libvips, for the images module only (this header brings
// in the libvips C++ API). The library is set up once per process: its operation cache off (a
// file rewritten between two runs of the daemon must never come back from it), its warnings in
// pavix's log, and only the JPEG, PNG, WebP, GIF and TIFF loaders reachable.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vips/vips8>

namespace pavix {

enum class ImageFormat { jpeg, png, webp, gif, tiff, bmp };

// "JPEG", "PNG", "WEBP", "GIF", "TIFF", "BMP".
std::string_view format_label(ImageFormat format);

// The format a name stands for, in any letter case: jpg or jpeg, png, webp, gif, tif or tiff, bmp.
std::optional<ImageFormat> format_from_name(std::string_view name);

// The format a file's extension names (".JPG" is JPEG); nothing for any other extension.
std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path);

// No image is worked on whose width x height x bands is above this: a small file declaring a
// huge canvas is refused from its header, before anything is decoded.
inline constexpr std::uint64_t kMaxImageValues = 500'000'000;

// Throws pavix::Error naming the size when width x height x bands is above kMaxImageValues.
void check_image_size(std::uint64_t width, std::uint64_t height, std::uint64_t bands);

// Sets libvips up, once per process; every function here calls it.
void start_image_library();

// One image file, opened for reading: the file's signature is checked (JPEG, PNG, WebP, GIF or
// TIFF, whatever the name says), its header read and its size checked against kMaxImageValues.
// The file stays open, so a file written over the same name later is never what is read. Width
// and height are as the image is shown: an EXIF orientation is applied to every image read.
// Truncated or damaged files fail. Throws pavix::Error.
class ImageReader {
 public:
  explicit ImageReader(const std::filesystem::path& path);

  ImageFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int bands() const { return bands_; }

  // The whole image, upright, decoded as it is used: top to bottom, unless `random_access`
  // (an operation that reads it out of order, such as turning it).
  vips::VImage image(bool random_access = false) const;

  // The image resampled to exactly `width` by `height` (Lanczos, the aspect ratio not kept),
  // shrunk while it is decoded where the result is smaller, so a large photo never has to be
  // held whole.
  vips::VImage resized(int width, int height) const;

 private:
  vips::VImage load(bool random_access) const;

  std::filesystem::path path_;
  vips::VSource source_;
  ImageFormat format_;
  int orientation_ = 1;
  int width_ = 0;
  int height_ = 0;
  int bands_ = 0;
};

// Resampling may leave the result a pixel short of or over the size asked for; this makes it
// exact (the edge repeated, or cut).
vips::VImage to_exact_size(const vips::VImage& image, int width, int height);

// How an image is encoded; a quality of 0 leaves the encoder's default.
struct EncodeOptions {
  int quality = 0;
  // JPEG: optimised Huffman tables.
  bool optimize = false;
  // PNG: the strongest compression; WebP: the slowest, best-compressing effort.
  bool smallest = false;
};

// An encoded image file held in memory.
class EncodedImage {
 public:
  explicit EncodedImage(VipsBlob* blob);
  EncodedImage(EncodedImage&& other) noexcept;
  EncodedImage& operator=(EncodedImage&&) = delete;
  ~EncodedImage();
  std::string_view bytes() const;

 private:
  VipsBlob* blob_;
};

// The image encoded in `format`. An alpha channel is laid over white for JPEG, which has none;
// the other formats keep it. Throws pavix::Error.
EncodedImage encode_image(const vips::VImage& image, ImageFormat format,
                          const EncodeOptions& options = {});

// The reason of an error met while working on an image, on one line (libvips's own error text
// is taken out of its shared buffer).
std::string image_error_text(const std::exception& error);

}  // namespace pavix
