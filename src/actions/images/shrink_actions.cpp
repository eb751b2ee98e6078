// resize_images and compress_images: images made smaller (or larger) to a size, through the
// thumbnail path, so that a large photo is shrunk while it is decoded and never held whole.
#include <fmt/format.h>

#include "actions/images/image_actions.hpp"
#include "actions/images/image_batch.hpp"
#include "engine/action_settings.hpp"
#include "formats/image_io.hpp"
#include "storage/logger.hpp"
#include "util/control_chars.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Comma-separated globs written in both cases. resize_images uses them as the file_pattern
// default, while compress_images always selects with them and reads no pattern setting.
constexpr const char* kDefaultPatterns = "*.jpg,*.jpeg,*.png,*.JPG,*.JPEG,*.PNG";

std::string size_text(int width, int height) {
  return fmt::format("{}x{}", width, height);
}

// `value` * `numerator` / `denominator`, truncated, and at least one pixel.
int scaled_side(std::int64_t value, std::int64_t numerator, std::int64_t denominator) {
  // The product is taken in 64 bits before dividing, so a side up to 10,000,000 times a photo side
  // stays in range. Example: a 4000x3000 image given width 1200 gets height scaled_side(3000,
  // 1200, 4000) = 3,600,000 / 4000 = 900. A 1x5000 strip scaled to height 100 would give 0 and is
  // lifted to 1.
  return static_cast<int>(std::max<std::int64_t>(1, value * numerator / denominator));
}

// Bytes as whole KiB, rounded down (towards minus infinity for a negative count).
std::int64_t kib(std::int64_t bytes) {
  // Examples: 1023 gives 0, 2048 gives 2, −1 gives −1 and −1025 gives −2, so a file that grew by
  // any bytes never prints as 0KB saved.
  return bytes >= 0 ? bytes / 1024 : -((-bytes + 1023) / 1024);
}

// Used only for printed lines; the JSON records keep the unescaped path or name.
std::string shown_name(const fs::path& file) {
  return escape_control_chars(file.filename().string());
}

}  // namespace

// Runs in this order: validate the sizes, format and quality; select the files and output folder;
// name each output; resize every file; then tally. A side of 0 means that side was not given.
ActionResult actions::resize_images(const ActionSettings& settings, ActionContext&, StateManager&) {
  const std::int64_t width = settings.get_int("width");
  const std::int64_t height = settings.get_int("height");
  if (width == 0 && height == 0) {
    return ActionResult::failure("Must specify at least 'width' or 'height'");
  }
  // The upper bound keeps the later static_cast<int> of width and height in range.
  if (width < 0 || height < 0 || width > 10'000'000 || height > 10'000'000) {
    return ActionResult::failure(
        fmt::format("width and height must be whole numbers of pixels from 1 (got width {}, "
                    "height {})",
                    width, height));
  }
  const std::string format_text = settings.get_string("format");
  std::optional<ImageFormat> format;
  if (!format_text.empty()) {
    format = format_from_name(format_text);
    if (!format) {
      return ActionResult::failure(fmt::format(
          "Unsupported format: '{}' (use JPEG, PNG, WEBP, GIF, TIFF or BMP)", format_text));
    }
  }
  const std::int64_t quality = settings.get_int("quality", 85);
  if (auto problem = quality_problem(quality)) return ActionResult::failure(*problem);
  // file_pattern is also read under the second name pattern.
  const std::string patterns = settings.get_string("file_pattern", kDefaultPatterns, {"pattern"});

  const ImageSelection selection =
      select_images_to_shrink(settings, patterns, "resized", "resized_images");
  if (selection.failure) return ActionResult::failure(*selection.failure);

  ImageOutputs outputs(selection.output_folder, selection.files, [&](const fs::path& file) {
    fs::path name = file.filename();
    // With a format set, the extension becomes the lower-cased format text, so format JPEG turns
    // photo.png into photo.jpeg. Without a format, the input's name is kept.
    if (format) name.replace_extension("." + ascii_lower(format_text));
    return name.string();
  });
  struct Outcome {
    std::string original_size;
    std::string new_size;
  };
  // One slot per selected file: the work callback fills slot i, and the second callback reads the
  // same slot to print and record it.
  std::vector<Outcome> outcomes(selection.files.size());
  Json images = Json::array();
  Json errors = Json::array();
  for_each_image(
      selection.files, "resizing",
      [&](std::size_t i) {
        const ImageReader reader(selection.files[i]);
        const int w = reader.width();
        const int h = reader.height();
        int new_width = static_cast<int>(width);
        int new_height = static_cast<int>(height);
        // Only a missing side is derived from the image's own ratio. With both sides given, the
        // image is stretched to exactly width by height.
        if (width == 0) new_width = scaled_side(w, height, h);
        if (height == 0) new_height = scaled_side(h, width, w);
        // Format precedence: the format setting, then the extension of the output name, then the
        // format the reader found in the file.
        const ImageFormat as =
            format.value_or(format_from_extension(outputs.target(i)).value_or(reader.format()));
        const EncodedImage encoded = encode_image(reader.resized(new_width, new_height), as,
                                                  {.quality = static_cast<int>(quality)});
        outputs.write(i, encoded.bytes());
        outcomes[i] = {size_text(w, h), size_text(new_width, new_height)};
      },
      [&](std::size_t i) {
        const fs::path& file = selection.files[i];
        print_line(fmt::format("  ✓ Resized: {} ({} → {})", shown_name(file),
                               outcomes[i].original_size, outcomes[i].new_size));
        Json record = Json::object();
        record["original"] = file.string();
        record["resized"] = outputs.target(i).string();
        record["original_size"] = outcomes[i].original_size;
        record["new_size"] = outcomes[i].new_size;
        images.push_back(std::move(record));
      },
      [&](std::size_t i, const std::string& error) {
        Json record = Json::object();
        record["file"] = selection.files[i].string();
        record["error"] = error;
        errors.push_back(std::move(record));
      });

  const std::size_t resized = images.size();
  const std::size_t failed = errors.size();
  print_line();
  print_line(fmt::format("  ✓ Resized {} images", resized));
  print_line();
  Json data = Json::object();
  data["resized_count"] = resized;
  data["output_folder"] = selection.output_folder.string();
  data["images"] = std::move(images);
  data["errors"] = std::move(errors);
  std::string message = fmt::format("Resized {} images", resized);
  if (failed > 0) message += fmt::format(", {} errors", failed);
  // The action fails when any file failed, but it still returns the data with both the successes
  // and the errors.
  return ActionResult(failed == 0, std::move(message), std::move(data));
}

// Works like resize_images, but the output keeps the input's format (or WebP when convert_to_webp
// is set), and an image is made smaller only when it exceeds a limit.
ActionResult actions::compress_images(const ActionSettings& settings, ActionContext&,
                                      StateManager&) {
  const std::int64_t quality = settings.get_int("quality", 75);
  const std::int64_t max_width = settings.get_int("max_width");
  const std::int64_t max_height = settings.get_int("max_height");
  const bool to_webp = settings.get_bool("convert_to_webp");
  if (auto problem = quality_problem(quality)) return ActionResult::failure(*problem);
  // A limit of 0 means no limit; only negative limits are refused.
  if (max_width < 0 || max_height < 0) {
    return ActionResult::failure(fmt::format(
        "max_width and max_height must be whole numbers of pixels from 1 (got {} and {})",
        max_width, max_height));
  }

  const ImageSelection selection =
      select_images_to_shrink(settings, kDefaultPatterns, "compressed", "compressed_images");
  if (selection.failure) return ActionResult::failure(*selection.failure);

  ImageOutputs outputs(selection.output_folder, selection.files, [&](const fs::path& file) {
    fs::path name = file.filename();
    // convert_to_webp changes the extension to .webp; otherwise the output name equals the
    // input's.
    if (to_webp) name.replace_extension(".webp");
    return name.string();
  });
  struct Outcome {
    std::int64_t original = 0;
    std::int64_t compressed = 0;
  };
  std::vector<Outcome> outcomes(selection.files.size());
  Json images = Json::array();
  std::int64_t total_saved = 0;
  for_each_image(
      selection.files, "compressing",
      [&](std::size_t i) {
        const fs::path& file = selection.files[i];
        const ImageReader reader(file);
        // The original size is read from the file on disk before anything is written, and savings
        // are measured against it.
        const auto original = static_cast<std::int64_t>(fs::file_size(file));
        EncodeOptions options{.quality = static_cast<int>(quality)};
        // Starts as WebP, which is kept only when convert_to_webp is set; the branches below pick
        // JPEG or PNG by the input's suffix.
        ImageFormat as = ImageFormat::webp;
        if (to_webp) {
          options.smallest = true;
        } else {
          // Lower-cased so that the upper-case suffixes in the default patterns, such as .JPG,
          // take the same branch.
          const std::string suffix = ascii_lower(file.extension().string());
          if (suffix == ".jpg" || suffix == ".jpeg") {
            as = ImageFormat::jpeg;
            options.optimize = true;
          } else if (suffix == ".png") {
            as = ImageFormat::png;
            options.smallest = true;
          } else {
            // Any other suffix ends this file's work with an error.
            throw Error(fmt::format(
                "only .jpg, .jpeg and .png files are compressed in their own format (set "
                "convert_to_webp to write '{}' as WebP)",
                file.filename().string()));
          }
        }
        const int w = reader.width();
        const int h = reader.height();
        vips::VImage image;
        // The width limit wins, so the result can still exceed max_height. A 2500x4000 image with
        // max_width 2000 and max_height 1080 becomes 2000x3200, since only the width branch runs.
        if (max_width > 0 && w > max_width) {
          image = reader.resized(static_cast<int>(max_width), scaled_side(h, max_width, w));
        } else if (max_height > 0 && h > max_height) {
          image = reader.resized(scaled_side(w, max_height, h), static_cast<int>(max_height));
        } else {
          image = reader.image();
        }
        const EncodedImage encoded = encode_image(image, as, options);
        outputs.write(i, encoded.bytes());
        // The size of what this image was encoded to, never of a file found under its name.
        outcomes[i] = {original, static_cast<std::int64_t>(encoded.bytes().size())};
      },
      [&](std::size_t i) {
        const fs::path& file = selection.files[i];
        const Outcome& outcome = outcomes[i];
        // Negative when the re-encoded file is larger than the original; it still counts into
        // total_saved.
        const std::int64_t saved = outcome.original - outcome.compressed;
        total_saved += saved;
        print_line(fmt::format("  ✓ Compressed: {} ({}KB → {}KB, saved {}KB)", shown_name(file),
                               kib(outcome.original), kib(outcome.compressed), kib(saved)));
        Json record = Json::object();
        record["file"] = file.filename().string();
        record["original_size"] = outcome.original;
        record["compressed_size"] = outcome.compressed;
        record["saved"] = saved;
        // Example: 1,000,000 bytes compressed to 750,000 saves 250,000 and prints 25.0%.
        record["reduction"] = fmt::format(
            "{:.1f}%", static_cast<double>(saved) / static_cast<double>(outcome.original) * 100.0);
        images.push_back(std::move(record));
      });

  // Once the selection succeeded, the action returns ok however many files failed; only files that
  // reached the second callback are counted.
  const std::size_t compressed = images.size();
  print_line();
  print_line(
      fmt::format("  ✓ Compressed {} images, saved {}KB total", compressed, kib(total_saved)));
  print_line();
  Json data = Json::object();
  data["compressed_count"] = compressed;
  data["total_saved_bytes"] = total_saved;
  data["output_folder"] = selection.output_folder.string();
  data["images"] = std::move(images);
  return ActionResult::ok(
      fmt::format("Compressed {} images, saved {}KB", compressed, kib(total_saved)),
      std::move(data));
}

}  // namespace pavix
