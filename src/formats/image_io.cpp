#include "formats/image_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "storage/logger.hpp"
#include "util/errors.hpp"
#include "util/system_error.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace pavix {
namespace fs = std::filesystem;
using vips::VImage;
namespace {

// libvips's warnings (a damaged file it could still read, say) go to the log, never the
// terminal.
void log_library_message(const char*, GLogLevelFlags level, const char* message, gpointer) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
    logger().error("Image library: {}", text);
  } else if (level & G_LOG_LEVEL_WARNING) {
    logger().warning("Image library: {}", text);
  } else {
    logger().debug("Image library: {}", text);
  }
}

// The loaders an image may reach: everything else (ImageMagick, PDF, SVG, raw formats...) stays
// blocked, whatever a file's name or content claims.
constexpr const char* kAllowedLoaders[] = {"VipsForeignLoadJpeg", "VipsForeignLoadPng",
                                           "VipsForeignLoadWebp", "VipsForeignLoadNsgif",
                                           "VipsForeignLoadTiff"};

// Which of the allowed formats the first bytes of a file are, if any.
std::optional<ImageFormat> format_from_signature(const unsigned char* p) {
  auto starts = [p](std::string_view magic) {
    return std::memcmp(p, magic.data(), magic.size()) == 0;
  };
  if (starts("\xFF\xD8\xFF")) return ImageFormat::jpeg;
  if (starts("\x89PNG\r\n\x1A\n")) return ImageFormat::png;
  if (starts("GIF87a") || starts("GIF89a")) return ImageFormat::gif;
  if (starts("RIFF") && std::memcmp(p + 8, "WEBP", 4) == 0) return ImageFormat::webp;
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)) ||
      starts(std::string_view("II+\0", 4)) || starts(std::string_view("MM\0+", 4))) {
    return ImageFormat::tiff;
  }
  return std::nullopt;
}

// White for the image's sample format (the value of an opaque alpha too).
double white_of(const VImage& image) {
  switch (image.format()) {
    case VIPS_FORMAT_USHORT:
    case VIPS_FORMAT_SHORT:
      return 65535;
    case VIPS_FORMAT_FLOAT:
    case VIPS_FORMAT_DOUBLE:
      return image.interpretation() == VIPS_INTERPRETATION_scRGB ? 1.0 : 255;
    default:
      return 255;
  }
}

}  // namespace

VImage to_exact_size(const VImage& image, int width, int height) {
  if (image.width() == width && image.height() == height) return image;
  return image.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
}

std::string_view format_label(ImageFormat format) {
  switch (format) {
    case ImageFormat::jpeg:
      return "JPEG";
    case ImageFormat::png:
      return "PNG";
    case ImageFormat::webp:
      return "WEBP";
    case ImageFormat::gif:
      return "GIF";
    case ImageFormat::tiff:
      return "TIFF";
    case ImageFormat::bmp:
      return "BMP";
  }
  return "";
}

std::optional<ImageFormat> format_from_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (lower == "jpg" || lower == "jpeg") return ImageFormat::jpeg;
  if (lower == "png") return ImageFormat::png;
  if (lower == "webp") return ImageFormat::webp;
  if (lower == "gif") return ImageFormat::gif;
  if (lower == "tif" || lower == "tiff") return ImageFormat::tiff;
  if (lower == "bmp") return ImageFormat::bmp;
  return std::nullopt;
}

std::optional<ImageFormat> format_from_extension(const fs::path& path) {
  const std::string suffix = path.extension().string();
  if (suffix.size() < 2) return std::nullopt;
  return format_from_name(std::string_view(suffix).substr(1));
}

void check_image_size(std::uint64_t width, std::uint64_t height, std::uint64_t bands) {
  // Each factor is below 2^31, so two of them fit; the third is checked by division.
  const std::uint64_t pixels = width * height;
  if (bands != 0 && pixels > kMaxImageValues / bands) {
    throw Error(fmt::format(
        "the image is too large: {}x{} pixels with {} bands is more than the {} values allowed",
        width, height, bands, kMaxImageValues));
  }
}

void start_image_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("pavix") != 0) {
      std::string reason = vips_error_buffer();
      vips_error_clear();
      throw Error("cannot start the image library: " + reason);
    }
    vips_leak_set(FALSE);
    // A file rewritten since the last run must be read again, never served from a cache.
    vips_cache_set_max(0);
    g_log_set_handler(
        "VIPS",
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        &log_library_message, nullptr);
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* loader : kAllowedLoaders) vips_operation_block_set(loader, FALSE);
    // BMP files are written through ImageMagick (libvips has no encoder of its own); only its
    // writer is let through, its readers stay blocked.
    vips_operation_block_set("VipsForeignSaveMagick", FALSE);
  });
}

ImageReader::ImageReader(const fs::path& path) : path_(path), source_(nullptr) {
  start_image_library();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) throw_system_failure("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_system_failure("read the status of", path, errno);
  if (!S_ISREG(st.st_mode)) throw Error(fmt::format("{} is not a regular file", path.string()));
  // The source reads its own copy of the descriptor: the file opened here is the one read to the
  // end, even when an output is renamed over its name meanwhile.
  VipsSource* source = vips_source_new_from_descriptor(fd.get());
  if (!source) throw vips::VError();
  source_ = vips::VSource(source);
  const unsigned char* head = vips_source_sniff(source_.get_source(), 12);
  std::optional<ImageFormat> format = head ? format_from_signature(head) : std::nullopt;
  if (!format) {
    vips_error_clear();
    throw Error(fmt::format("{} is not a JPEG, PNG, WebP, GIF or TIFF image", path.string()));
  }
  format_ = *format;

  const VImage header = load(false);
  if (header.get_typeof(VIPS_META_ORIENTATION) != 0) {
    orientation_ = header.get_int(VIPS_META_ORIENTATION);
  }
  const bool turned = orientation_ >= 5 && orientation_ <= 8;
  width_ = turned ? header.height() : header.width();
  height_ = turned ? header.width() : header.height();
  bands_ = header.bands();
  check_image_size(static_cast<std::uint64_t>(width_), static_cast<std::uint64_t>(height_),
                   static_cast<std::uint64_t>(bands_));
}

VImage ImageReader::load(bool random_access) const {
  auto options = [random_access] {
    return VImage::option()
        ->set("access", random_access ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL)
        ->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
  };
  switch (format_) {
    case ImageFormat::jpeg:
      return VImage::jpegload_source(source_, options());
    case ImageFormat::png:
      return VImage::pngload_source(source_, options());
    case ImageFormat::webp:
      return VImage::webpload_source(source_, options());
    case ImageFormat::gif:
      return VImage::gifload_source(source_, options());
    case ImageFormat::tiff:
      return VImage::tiffload_source(source_, options());
    case ImageFormat::bmp:
      break;
  }
  throw Error(fmt::format("{} cannot be read", path_.string()));
}

VImage ImageReader::image(bool random_access) const {
  // Turning an image upright reads it out of order.
  const bool upright = orientation_ <= 1 || orientation_ > 8;
  VImage image = load(random_access || !upright);
  return upright ? image : image.autorot();
}

VImage ImageReader::resized(int width, int height) const {
  check_image_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                   static_cast<std::uint64_t>(bands_));
  // The thumbnail path: JPEG and WebP are shrunk by their decoders, then Lanczos resampling
  // gives the exact size; the EXIF orientation is applied (the size asked for is the upright
  // one).
  const VImage out = VImage::thumbnail_source(source_, width,
                                              VImage::option()
                                                  ->set("height", height)
                                                  ->set("size", VIPS_SIZE_FORCE)
                                                  ->set("fail_on", VIPS_FAIL_ON_TRUNCATED)
                                                  // Only the loader's own options reach it.
                                                  ->set("option_string", "fail_on=truncated"));
  return to_exact_size(out, width, height);
}

EncodedImage::EncodedImage(VipsBlob* blob) : blob_(blob) {
  if (!blob_) throw vips::VError();
}

EncodedImage::EncodedImage(EncodedImage&& other) noexcept : blob_(other.blob_) {
  other.blob_ = nullptr;
}

EncodedImage::~EncodedImage() {
  if (blob_) vips_area_unref(reinterpret_cast<VipsArea*>(blob_));
}

std::string_view EncodedImage::bytes() const {
  std::size_t length = 0;
  const void* data = vips_blob_get(blob_, &length);
  return {static_cast<const char*>(data), length};
}

EncodedImage encode_image(const VImage& input, ImageFormat format, const EncodeOptions& options) {
  start_image_library();
  VImage image = input;
  switch (format) {
    case ImageFormat::jpeg: {
      if (image.has_alpha()) {
        const double white = white_of(image);
        image = image.flatten(VImage::option()
                                  ->set("background", std::vector<double>{white})
                                  ->set("max_alpha", white));
      }
      auto* set = VImage::option()->set("optimize_coding", options.optimize);
      if (options.quality > 0) set->set("Q", options.quality);
      return EncodedImage(image.jpegsave_buffer(set));
    }
    case ImageFormat::png: {
      auto* set = VImage::option();
      if (options.smallest) set->set("compression", 9);
      return EncodedImage(image.pngsave_buffer(set));
    }
    case ImageFormat::webp: {
      auto* set = VImage::option();
      if (options.quality > 0) set->set("Q", options.quality);
      if (options.smallest) set->set("effort", 6);
      return EncodedImage(image.webpsave_buffer(set));
    }
    case ImageFormat::gif:
      return EncodedImage(image.gifsave_buffer());
    case ImageFormat::tiff:
      return EncodedImage(image.tiffsave_buffer());
    case ImageFormat::bmp:
      return EncodedImage(image.magicksave_buffer(VImage::option()->set("format", "bmp")));
  }
  throw Error("unknown image format");
}

std::string image_error_text(const std::exception& error) {
  std::string text = error.what();
  if (dynamic_cast<const vips::VError*>(&error)) vips_error_clear();
  // libvips's messages come one per line, each ending in a line break.
  std::string out;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    std::string_view line = trim_blanks(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out.empty() ? "unknown error" : out;
}

}  // namespace pavix
