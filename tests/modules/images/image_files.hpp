// Images for the image action tests, made and read back by ImageMagick (/usr/bin/convert and
// /usr/bin/identify: Debian's programs, not a stand-in on the PATH), an independent encoder and
// decoder; QR codes read back by zbarimg. Also the hand-made damage: an EXIF orientation tag
// put into a JPEG, a JPEG header that declares a huge canvas.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.hpp"
#include "util/process_runner.hpp"

namespace pavix::testing {

// Runs ImageMagick's convert with these arguments (the last one the output file, whose folder
// is created; it may name the encoding first, as in "PNG32:/path/a.png").
inline void magick(const std::vector<std::string>& args) {
  std::string output = args.back();
  if (const std::size_t colon = output.find(":/"); colon != std::string::npos) {
    output = output.substr(colon + 1);
  }
  std::filesystem::create_directories(std::filesystem::path(output).parent_path());
  std::vector<std::string> argv{"/usr/bin/convert"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult run = run_process(argv);
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

// A width x height image of one colour (an ImageMagick colour name or "#rrggbb").
inline void solid_image(const std::filesystem::path& path, int width, int height,
                        const std::string& colour) {
  magick({"-size", std::to_string(width) + "x" + std::to_string(height), "xc:" + colour,
          path.string()});
}

// `identify -format <format>` of the file ("" when identify fails).
inline std::string identify(const std::filesystem::path& path, const std::string& format) {
  const ProcessResult run = run_process({"/usr/bin/identify", "-format", format, path.string()});
  return run.exit_code == 0 ? run.out : std::string();
}

// An image decoded by ImageMagick into 8-bit RGBA (opaque where the file has no alpha).
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;

  std::array<int, 4> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
};

inline Decoded decode(const std::filesystem::path& path) {
  Decoded image;
  const ProcessResult run = run_process({"/usr/bin/convert", path.string(), "-alpha", "set",
                                         "-type", "TrueColorAlpha", "-depth", "8", "pam:-"});
  EXPECT_EQ(run.exit_code, 0) << path << ": " << run.err;
  const std::size_t end = run.out.find("ENDHDR\n");
  if (run.exit_code != 0 || end == std::string::npos) return image;
  const std::string header = run.out.substr(0, end);
  auto field = [&](const std::string& name) {
    const std::size_t at = header.find(name + " ");
    return at == std::string::npos ? 0 : std::stoi(header.substr(at + name.size() + 1));
  };
  image.width = field("WIDTH");
  image.height = field("HEIGHT");
  EXPECT_EQ(field("DEPTH"), 4) << path;
  image.rgba.assign(run.out.begin() + static_cast<std::ptrdiff_t>(end + 7), run.out.end());
  EXPECT_EQ(image.rgba.size(), static_cast<std::size_t>(image.width) * image.height * 4) << path;
  return image;
}

// Whether two colours differ by at most `tolerance` in every channel (JPEG is lossy).
inline bool near(const std::array<int, 4>& a, const std::array<int, 4>& b, int tolerance = 12) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  }
  return true;
}
inline const std::array<int, 4> kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255},
    kWhite{255, 255, 255, 255}, kClear{0, 0, 0, 0};

// The bytes zbarimg reads from a QR code image, as they are encoded ("" when it finds none).
inline std::string read_qr(const std::filesystem::path& path) {
  const ProcessResult run =
      run_process({"/usr/bin/zbarimg", "--raw", "-q", "-Sbinary", path.string()});
  std::string text = run.exit_code == 0 ? run.out : std::string();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Puts an EXIF block with this orientation tag right after a JPEG's start marker.
inline void set_jpeg_orientation(const std::filesystem::path& path, int orientation) {
  std::string jpeg = read_text(path);
  ASSERT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  // Exif header, little-endian TIFF header, one IFD entry: 0x0112 SHORT 1 <orientation>.
  std::string exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
  exif += static_cast<char>(orientation);
  exif += std::string(7, '\0');  // the rest of the value field, no next IFD
  const std::size_t length = exif.size() + 2;
  std::string segment = "\xFF\xE1";
  segment += static_cast<char>(length >> 8);
  segment += static_cast<char>(length & 0xFF);
  write_text(path, jpeg.substr(0, 2) + segment + exif + jpeg.substr(2));
}

// Makes a baseline JPEG declare width x height in its frame header, the data left as it is.
inline void set_jpeg_declared_size(const std::filesystem::path& path, int width, int height) {
  std::string jpeg = read_text(path);
  const std::size_t frame = jpeg.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos);
  jpeg[frame + 5] = static_cast<char>(height >> 8);
  jpeg[frame + 6] = static_cast<char>(height & 0xFF);
  jpeg[frame + 7] = static_cast<char>(width >> 8);
  jpeg[frame + 8] = static_cast<char>(width & 0xFF);
  write_text(path, jpeg);
}

}  // namespace pavix::testing
