#include "formats/image_resize.hpp"

#include <fmt/format.h>
#include <vips/vips.h>

#include <memory>
#include <mutex>
#include <string>

#include "util/atomic_file.hpp"
#include "util/errors.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

void start_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("pavix") != 0) throw Error("cannot start the image library");
    // Diagnostics are reported through the errors thrown here, never on the terminal.
    vips_leak_set(FALSE);
  });
}

// The image library's last error, taken out of its shared buffer.
[[noreturn]] void fail(const fs::path& path, std::string_view doing) {
  std::string reason = vips_error_buffer();
  vips_error_clear();
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  if (reason.empty()) reason = "unknown error";
  throw Error(fmt::format("cannot {} {}: {}", doing, path.string(), reason));
}

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

}  // namespace

void resize_image_exact(const fs::path& path, int width, int height) {
  if (width <= 0 || height <= 0) {
    throw Error(fmt::format("width and height must be positive (got {}x{})", width, height));
  }
  start_vips();
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  if (ec) throw Error(fmt::format("cannot read {}: {}", path.string(), ec.message()));
  const std::string suffix = target.extension().string();
  const bool to_target = !suffix.empty() && vips_foreign_find_save_target(suffix.c_str());
  if (!to_target && (suffix.empty() || !vips_foreign_find_save_buffer(suffix.c_str()))) {
    vips_error_clear();
    throw Error(fmt::format("cannot save {}: no image format has the extension '{}'", path.string(),
                            suffix));
  }

  Image in(vips_image_new_from_file(target.c_str(), nullptr));
  if (!in) fail(path, "open the image");
  const double hscale = static_cast<double>(width) / vips_image_get_width(in.get());
  const double vscale = static_cast<double>(height) / vips_image_get_height(in.get());
  VipsImage* raw = nullptr;
  if (vips_resize(in.get(), &raw, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_CUBIC, nullptr) !=
      0) {
    fail(path, "resize");
  }
  Image out(raw);
  // Rounding may leave a pixel short or over; the size asked for is exact.
  if (vips_image_get_width(out.get()) != width || vips_image_get_height(out.get()) != height) {
    raw = nullptr;
    if (vips_embed(out.get(), &raw, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr) != 0)
      fail(path, "resize");
    out.reset(raw);
  }

  AtomicFileWriter writer(target);
  if (to_target) {
    VipsTarget* raw_target = vips_target_new_to_descriptor(writer.fd());
    if (!raw_target) fail(path, "save");
    const int saved = vips_image_write_to_target(out.get(), suffix.c_str(), raw_target, nullptr);
    g_object_unref(raw_target);
    if (saved != 0) fail(path, "save");
  } else {
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_image_write_to_buffer(out.get(), suffix.c_str(), &buffer, &length, nullptr) != 0) {
      fail(path, "save");
    }
    std::unique_ptr<void, decltype(&g_free)> owned(buffer, &g_free);
    writer.write(std::string_view(static_cast<const char*>(buffer), length));
  }
  writer.commit();
}

}  // namespace pavix
