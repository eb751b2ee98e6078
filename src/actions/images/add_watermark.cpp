// add_watermark: a line of white text, at a chosen opacity, in a corner or the centre of every
// image.
#include <fmt/format.h>

#include "actions/images/image_actions.hpp"
#include "actions/images/image_transform.hpp"
#include "engine/action_settings.hpp"
#include "util/markup.hpp"

namespace pavix {
namespace fs = std::filesystem;
using vips::VImage;
namespace {

constexpr const char* kSystemFont = "/System/Library/Fonts/Helvetica.ttc";
constexpr int kFontSize = 36;
constexpr int kMargin = 20;

// `a` / 2 rounded down, also below zero (text wider than the image).
int half_down(int a) {
  return a >= 0 ? a / 2 : -((-a + 1) / 2);
}

// The text's ink as a one-band coverage mask, white on black: Helvetica at 36 pixels where the
// system has it, else the default sans-serif face. The user's text is escaped, so that it is
// drawn as written and never read as Pango markup.
VImage text_mask(const std::string& text) {
  std::error_code ec;
  const bool helvetica = fs::exists(kSystemFont, ec);
  auto* options =
      VImage::option()
          ->set("font", fmt::format("{} {}", helvetica ? "Helvetica" : "sans", kFontSize).c_str())
          ->set("dpi", 72);
  if (helvetica) options->set("fontfile", kSystemFont);
  return VImage::text(escape_markup(text, MarkupContext::html).c_str(), options);
}

// Where the text's upper-left corner goes.
std::pair<int, int> text_origin(const std::string& position, int width, int height, int text_width,
                                int text_height) {
  const int right = width - text_width - kMargin;
  const int bottom = height - text_height - kMargin;
  if (position == "bottom-right") return {right, bottom};
  if (position == "bottom-left") return {kMargin, bottom};
  if (position == "top-right") return {right, kMargin};
  if (position == "top-left") return {kMargin, kMargin};
  return {half_down(width - text_width), half_down(height - text_height)};
}

}  // namespace

ActionResult actions::add_watermark(const ActionSettings& settings, ActionContext&, StateManager&) {
  const std::string text = settings.get_string("text", "Watermark");
  const std::string position = settings.get_string("position", "bottom-right");
  const std::int64_t opacity = settings.get_int("opacity", 128);
  if (opacity < 0 || opacity > 255) {
    return ActionResult::failure(
        fmt::format("opacity must be a whole number from 0 to 255 (got {})", opacity));
  }
  const ImageSelection selection = select_images(settings, {".jpg", ".jpeg", ".png", ".webp"}, true,
                                                 "input_folder and output_folder are required");
  if (selection.failure) return ActionResult::failure(*selection.failure);

  ImageTransform transform;
  transform.doing = "adding watermark to";
  transform.output_name = [](const fs::path& input) { return input.filename().string(); };
  transform.make = [&](const ImageReader& reader, ImageFormat format) {
    const VImage image = reader.image();
    const bool had_alpha = image.has_alpha();
    VImage base = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (!base.has_alpha()) base = base.bandjoin(255);
    if (!text.empty()) {
      const VImage mask = text_mask(text);
      const auto [x, y] =
          text_origin(position, base.width(), base.height(), mask.width(), mask.height());
      // White text whose alpha is its coverage times the opacity, on a transparent layer the
      // size of the image.
      const VImage alpha =
          mask.linear(static_cast<double>(opacity) / 255.0, 0.0).cast(VIPS_FORMAT_UCHAR);
      const VImage layer =
          mask.new_from_image(std::vector<double>{255, 255, 255})
              .bandjoin(alpha)
              .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
              .embed(x, y, base.width(), base.height());
      base = base.composite2(layer, VIPS_BLEND_MODE_OVER).cast(VIPS_FORMAT_UCHAR);
    }
    // An image that had no transparency gets none; one that had keeps it where the output
    // format holds it (JPEG lays it over white).
    if (!had_alpha) base = base.extract_band(0, VImage::option()->set("n", 3));
    return encode_image(base, format);
  };
  transform.done_message = [](const fs::path& input) {
    return fmt::format("Added watermark to {}", input.filename().string());
  };
  Json watermarked = transform_images(selection, transform);

  const std::size_t n = watermarked.size();
  Json data = Json::object();
  data["watermarked_files"] = std::move(watermarked);
  return ActionResult::ok(fmt::format("Added watermark to {} images", n), std::move(data));
}

}  // namespace pavix
