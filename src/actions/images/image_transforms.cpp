// convert_image_format, crop_images and rotate_images, and the loop they share with
// add_watermark.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "actions/images/image_actions.hpp"
#include "actions/images/image_transform.hpp"
#include "engine/action_settings.hpp"
#include "storage/logger.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
using vips::VImage;
namespace {

// The largest coordinate or size a setting may give (libvips's own limit on image sides).
constexpr std::int64_t kMaxCoordinate = 10'000'000;

std::string to_upper(std::string_view text) {
  std::string out(text);
  // Each byte is cast to unsigned char before std::toupper, because passing a negative char is
  // undefined. Example: "jpeg" becomes "JPEG".
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A clockwise angle, as rotations of 90 degrees when it is a whole number of them.
VImage rotated_clockwise(const VImage& image, double degrees) {
  // fmod keeps the sign of `degrees`, and the correction below maps the result into [0, 360).
  // Example: -90 gives 270, and 450 gives 90.
  double angle = std::fmod(degrees, 360.0);
  if (angle < 0) angle += 360.0;
  // 0 and any whole multiple of 360 return the image untouched.
  if (angle == 0) return image;
  // These comparisons are exact, so 90.5 or 89.999 falls through to the resampling path below.
  if (angle == 90) return image.rot(VIPS_ANGLE_D90);
  if (angle == 180) return image.rot(VIPS_ANGLE_D180);
  if (angle == 270) return image.rot(VIPS_ANGLE_D270);
  // Any other angle: resampled (bicubic) onto a canvas that holds the whole turned image, the
  // corners black, or transparent where the image has an alpha channel. Alpha is premultiplied
  // while resampling, so that no dark fringe shows along the edges.
  const bool alpha = image.has_alpha();
  VImage in = alpha ? image.premultiply() : image;
  VImage out =
      in.rotate(angle, VImage::option()
                           ->set("interpolate", vips::VInterpolate::new_from_name("bicubic"))
                           ->set("background", std::vector<double>{0}));
  if (alpha) out = out.unpremultiply();
  // The premultiplied path leaves floating-point values, so the result is cast back to the input's
  // band format before encoding.
  return out.cast(image.format());
}

}  // namespace

// Example: "a.webp" gives WebP, while "a" or "a.xyz" keeps the input's format.
ImageFormat output_format_for(const fs::path& output, ImageFormat input) {
  return format_from_extension(output).value_or(input);
}

Json transform_images(const ImageSelection& selection, const ImageTransform& transform) {
  // Targets are fixed before any work starts, so each worker's index maps to one path and shared
  // names are settled by index order.
  ImageOutputs outputs(selection.output_folder, selection.files, transform.output_name);
  Json written = Json::array();
  for_each_image(
      selection.files, transform.doing,
      [&](std::size_t i) {
        const ImageReader reader(selection.files[i]);
        // Precedence: the transform's fixed format first, then the target's extension, then the
        // input's own format. value_or evaluates output_format_for even when a format is set.
        const ImageFormat format =
            transform.format.value_or(output_format_for(outputs.target(i), reader.format()));
        const EncodedImage encoded = transform.make(reader, format);
        // write() throws on failure. for_each_image catches that and logs it, so the image is
        // counted as failed.
        outputs.write(i, encoded.bytes());
      },
      [&](std::size_t i) {
        // Only successful images are added, in file order, so the count in each action's message
        // is the number written.
        written.push_back(outputs.target(i).string());
        logger().info("{}", transform.done_message(selection.files[i]));
      });
  return written;
}

ActionResult actions::convert_image_format(const ActionSettings& settings, ActionContext&,
                                           StateManager&) {
  const std::string format_text = settings.get_string("output_format", "png");
  const std::int64_t quality = settings.get_int("quality", 85);
  const std::optional<ImageFormat> format = format_from_name(format_text);
  const auto unsupported = [&] {
    return ActionResult::failure(
        fmt::format("Unsupported output format: '{}' (use jpg, jpeg, png, webp, bmp, gif or tiff)",
                    format_text));
  };
  // An empty format is a missing setting, reported with the others by the search.
  if (!format && !format_text.empty()) return unsupported();
  // Quality is checked and passed for every output format.
  if (auto problem = quality_problem(quality)) return ActionResult::failure(*problem);
  // When output_format is empty, `settings_complete` is false, so a folder search fails with the
  // combined message.
  const ImageSelection selection = select_images(
      settings, {".jpg", ".jpeg", ".png", ".webp", ".bmp", ".gif", ".tiff"}, !format_text.empty(),
      "input_folder, output_folder, and output_format are required");
  if (selection.failure) return ActionResult::failure(*selection.failure);
  // This catches the case where the previous step's files were used: that branch ignores
  // `settings_complete`, so an empty output_format gets this far.
  if (!format) return unsupported();
  const std::string label = to_upper(format_text);

  ImageTransform transform;
  transform.doing = "converting";
  transform.format = format;
  // The extension is the setting as typed: "JPEG" gives "photo.JPEG". Only the last suffix is
  // replaced, so "a.b.png" becomes "a.b.jpeg". Inputs "x.png" and "x.gif" share a target, and
  // ImageOutputs keeps the later one.
  transform.output_name = [&](const fs::path& input) {
    return input.stem().string() + "." + format_text;
  };
  transform.make = [&](const ImageReader& reader, ImageFormat as) {
    return encode_image(reader.image(), as,
                        {.quality = static_cast<int>(quality), .optimize = true});
  };
  transform.done_message = [&](const fs::path& input) {
    return fmt::format("Converted {} to {}", input.filename().string(), label);
  };
  Json converted = transform_images(selection, transform);

  const std::size_t n = converted.size();
  Json data = Json::object();
  data["converted_files"] = std::move(converted);
  return ActionResult::ok(fmt::format("Converted {} images to {}", n, label), std::move(data));
}

ActionResult actions::crop_images(const ActionSettings& settings, ActionContext&, StateManager&) {
  // right and bottom have no default and must be present; left and top default to 0.
  if (settings.get("right").is_null() || settings.get("bottom").is_null()) {
    return ActionResult::failure("right and bottom coordinates are required");
  }
  const std::int64_t left = settings.get_int("left", 0);
  const std::int64_t top = settings.get_int("top", 0);
  const std::int64_t right = settings.get_int("right");
  const std::int64_t bottom = settings.get_int("bottom");
  // Bounding every coordinate to ±10,000,000 keeps right - left and bottom - top at most 2×10^7,
  // so the casts to int below cannot overflow.
  for (std::int64_t value : {left, top, right, bottom}) {
    if (value < -kMaxCoordinate || value > kMaxCoordinate) {
      return ActionResult::failure(fmt::format(
          "crop coordinates must lie between -{0} and {0} (got {1})", kMaxCoordinate, value));
    }
  }
  // Example: left 10 with right 10 is refused as an empty box.
  if (right <= left || bottom <= top) {
    return ActionResult::failure(fmt::format(
        "The crop box is empty: right must be greater than left and bottom greater than top "
        "(got left {}, top {}, right {}, bottom {})",
        left, top, right, bottom));
  }
  const ImageSelection selection =
      select_images(settings, {".jpg", ".jpeg", ".png", ".webp", ".bmp"}, true,
                    "input_folder and output_folder are required");
  if (selection.failure) return ActionResult::failure(*selection.failure);

  // Example: left 100, top 50, right 300, bottom 250 gives a 200×200 output. Embedding at (-100,
  // -50) puts source pixel (100, 50) at the output's origin.
  const int width = static_cast<int>(right - left);
  const int height = static_cast<int>(bottom - top);
  ImageTransform transform;
  transform.doing = "cropping";
  transform.output_name = [](const fs::path& input) { return input.filename().string(); };
  transform.make = [&](const ImageReader& reader, ImageFormat format) {
    // The box has the same size for every image, but the check runs per image because each image's
    // band count enters the size limit.
    check_image_size(width, height, reader.bands());
    // The image placed so that the box's corner is the origin; what lies outside it is black
    // (transparent black where the image has an alpha channel).
    return encode_image(
        reader.image().embed(static_cast<int>(-left), static_cast<int>(-top), width, height),
        format);
  };
  transform.done_message = [](const fs::path& input) {
    return fmt::format("Cropped {}", input.filename().string());
  };
  Json cropped = transform_images(selection, transform);

  const std::size_t n = cropped.size();
  Json data = Json::object();
  data["cropped_files"] = std::move(cropped);
  return ActionResult::ok(fmt::format("Cropped {} images", n), std::move(data));
}

ActionResult actions::rotate_images(const ActionSettings& settings, ActionContext&, StateManager&) {
  // The raw setting is kept for messages, so the angle is printed in its display form, while the
  // rotation uses its numeric value.
  const Json degrees_value = settings.get("degrees", 90);
  const double degrees = settings.get_number("degrees", 90);
  const std::string degrees_text = display_form(degrees_value);
  const ImageSelection selection =
      select_images(settings, {".jpg", ".jpeg", ".png", ".webp", ".bmp"}, true,
                    "input_folder and output_folder are required");
  if (selection.failure) return ActionResult::failure(*selection.failure);

  ImageTransform transform;
  transform.doing = "rotating";
  transform.output_name = [](const fs::path& input) { return input.filename().string(); };
  transform.make = [&](const ImageReader& reader, ImageFormat format) {
    // Turning reads the image out of order.
    return encode_image(rotated_clockwise(reader.image(/*random_access=*/true), degrees), format);
  };
  transform.done_message = [&](const fs::path& input) {
    // The message uses the setting's display form, not the normalised angle, so -90 is reported as
    // -90°.
    return fmt::format("Rotated {} by {}°", input.filename().string(), degrees_text);
  };
  Json rotated = transform_images(selection, transform);

  const std::size_t n = rotated.size();
  Json data = Json::object();
  data["rotated_files"] = std::move(rotated);
  return ActionResult::ok(fmt::format("Rotated {} images by {}°", n, degrees_text),
                          std::move(data));
}

}  // namespace pavix
