// generate_qr_code: one black-on-white QR code image for a text or URL.
#include <fmt/format.h>

#include "actions/common/output_commit.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/images/image_actions.hpp"
#include "engine/action_settings.hpp"
#include "formats/image_io.hpp"
#include "formats/qr_code.hpp"
#include "util/atomic_file.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"

namespace pavix {
namespace fs = std::filesystem;
using vips::VImage;
namespace {

// Pixels per module and quiet-zone modules above this are refused before anything is drawn.
constexpr std::int64_t kMaxModuleSetting = 10'000;

// The symbol with its quiet zone, one pixel per module (0 dark, 255 light), enlarged to `scale`
// pixels per module.
VImage qr_image(const QrSymbol& symbol, int border, int scale) {
  // Example: a 21-module symbol with a border of 4 gives a 29×29 canvas. Every pixel starts light
  // (255), so the quiet zone needs no drawing.
  const int side = symbol.size + 2 * border;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(side) * side, 255);
  for (int y = 0; y < symbol.size; ++y) {
    for (int x = 0; x < symbol.size; ++x) {
      // `dark` is row-major, symbol.size by symbol.size. Each dark module is shifted by `border`
      // in both directions to sit inside the quiet zone.
      if (symbol.dark[static_cast<std::size_t>(y) * symbol.size + x]) {
        pixels[static_cast<std::size_t>(y + border) * side + x + border] = 0;
      }
    }
  }
  // The buffer is copied, so the image does not depend on `pixels`, which is destroyed when this
  // function returns.
  VipsImage* raw = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), side, side, 1,
                                                   VIPS_FORMAT_UCHAR);
  // A null image means libvips failed. Throwing routes that failure to the action's catch, which
  // reports it.
  if (!raw) throw vips::VError();
  // zoom repeats each pixel `scale` times in each direction, so modules keep sharp edges. Example:
  // 29 modules at scale 10 become 290×290 pixels.
  return VImage(raw).zoom(scale, scale);
}

}  // namespace

ActionResult actions::generate_qr_code(const ActionSettings& settings, ActionContext&,
                                       StateManager&) {
  // A number is encoded as it is written.
  const Json& data_value = settings.find("data");
  const std::string data =
      data_value.is_number() ? display_form(data_value) : settings.get_string("data");
  const std::string output_text = settings.get_string("output_file");
  if (data.empty() || output_text.empty()) {
    return ActionResult::failure("data and output_file are required");
  }
  const std::int64_t size = settings.get_int("size", 10);
  const std::int64_t border = settings.get_int("border", 4);

  fs::path output;
  try {
    // These range checks sit inside the try, so their messages get the same "Error generating QR
    // code: " prefix as encoding and file errors.
    if (size < 1 || size > kMaxModuleSetting) {
      throw Error(fmt::format("size must be from 1 to {} pixels per module (got {})",
                              kMaxModuleSetting, size));
    }
    if (border < 0 || border > kMaxModuleSetting) {
      throw Error(
          fmt::format("border must be from 0 to {} modules (got {})", kMaxModuleSetting, border));
    }
    output = resolve_path(output_text);
    // With no extension, the output is PNG. An extension that names no known format gives nullopt
    // and is refused: "code" becomes PNG, while "code.txt" fails.
    std::optional<ImageFormat> format = ImageFormat::png;
    if (!output.extension().empty()) format = format_from_extension(output);
    if (!format) {
      throw Error(fmt::format(
          "cannot tell the image format of {} (use .png, .jpg, .webp, .gif, .tiff or .bmp)",
          output.filename().string()));
    }
    const QrSymbol symbol = encode_qr(data);
    // Computed in 64 bits: with both settings at their 10,000 limit, the side is about 2×10^8.
    // check_image_size then refuses it before any pixel buffer is made. The limits also keep the
    // int casts below in range.
    const std::int64_t side = (symbol.size + 2 * border) * size;
    check_image_size(static_cast<std::uint64_t>(side), static_cast<std::uint64_t>(side), 1);
    // libvips is started only after the settings are validated and the symbol is encoded, so a bad
    // request fails without touching the image library.
    start_image_library();
    const EncodedImage encoded =
        encode_image(qr_image(symbol, static_cast<int>(border), static_cast<int>(size)), *format);
    if (output.has_parent_path()) fs::create_directories(output.parent_path());
    // The bytes go to a temporary file and reach the output path only at commit().
    AtomicFileWriter writer(output_target(output));
    writer.write(encoded.bytes());
    writer.commit();
  } catch (const std::exception& e) {
    return ActionResult::failure("Error generating QR code: " + image_error_text(e));
  }

  Json result = Json::object();
  // The reported path is the resolved one, not the text as it was given.
  result["output_file"] = output.string();
  result["data"] = data;
  return ActionResult::ok("Generated QR code: " + output.string(), std::move(result));
}

}  // namespace pavix
