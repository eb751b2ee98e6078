/*
 * Resizes an image file in place. The path is first resolved through any links, and the output
 * format is taken from the file's extension. The requested output size is checked against the
 * reader's band count before the pixels are taken, and the image is scaled on each axis
 * separately. The result is encoded in memory and saved through an AtomicFileWriter, so the file
 * is replaced only at commit.
 */
#include "formats/image_resize.hpp"

#include <fmt/format.h>

#include "formats/image_io.hpp"
#include "util/atomic_file.hpp"
#include "util/errors.hpp"

namespace pavix {
namespace fs = std::filesystem;

void resize_image_exact(const fs::path& path, int width, int height) {
  if (width <= 0 || height <= 0) {
    throw Error(fmt::format("width and height must be positive (got {}x{})", width, height));
  }
  std::error_code ec;
  // canonical follows symbolic links, so the linked file is rewritten rather than the link; a
  // missing path fails here with the system's reason.
  const fs::path target = fs::canonical(path, ec);
  if (ec) throw Error(fmt::format("cannot read {}: {}", path.string(), ec.message()));
  // The format comes from the resolved target, so a link "a.png" naming "b.jpg" is saved as JPEG.
  const std::optional<ImageFormat> format = format_from_extension(target);
  if (!format) {
    throw Error(fmt::format("cannot save {}: no image format has the extension '{}'", path.string(),
                            target.extension().string()));
  }
  try {
    const ImageReader reader(target);
    // The requested output size is checked here, not the source's.
    check_image_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                     static_cast<std::uint64_t>(reader.bands()));
    const vips::VImage in = reader.image();
    // Each axis has its own scale: 800x600 to 400x150 gives 0.5 across and 0.25 down.
    const vips::VImage out =
        to_exact_size(in.resize(static_cast<double>(width) / in.width(),
                                vips::VImage::option()
                                    ->set("vscale", static_cast<double>(height) / in.height())
                                    ->set("kernel", VIPS_KERNEL_CUBIC)),
                      width, height);
    // Encoding finishes before the writer exists, so an encoder failure never touches the file.
    const EncodedImage encoded = encode_image(out, *format);
    AtomicFileWriter writer(target);
    writer.write(encoded.bytes());
    writer.commit();
  } catch (const vips::VError& e) {
    // The message names the path as given, not the resolved target.
    throw Error(fmt::format("cannot resize {}: {}", path.string(), image_error_text(e)));
  }
}

}  // namespace pavix
