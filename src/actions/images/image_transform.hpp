// The one loop of convert_image_format, crop_images, rotate_images and add_watermark: each image
// read, made into its output, written under its output name; failures logged and the image
// skipped, the others going on.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "actions/images/image_batch.hpp"
#include "formats/image_io.hpp"
#include "util/json.hpp"

namespace pavix {

struct ImageTransform {
  // "converting", "cropping", ...: the error is logged as "Error <doing> <path>: <error>".
  std::string_view doing;
  // The output's file name for an input.
  std::function<std::string(const std::filesystem::path& input)> output_name;
  // The output, encoded in `format`.
  std::function<EncodedImage(const ImageReader& image, ImageFormat format)> make;
  // What is logged once an image is written.
  std::function<std::string(const std::filesystem::path& input)> done_message;
  // The format written; none: the one the output name's extension names, else the input's.
  std::optional<ImageFormat> format;
};

// Runs the transform over the selected images; returns the paths of the outputs written, in
// the images' order.
Json transform_images(const ImageSelection& selection, const ImageTransform& transform);

// The format an output named `output` is written in when no format is set: the one its
// extension names, else the input's own.
ImageFormat output_format_for(const std::filesystem::path& output, ImageFormat input);

}  // namespace pavix
