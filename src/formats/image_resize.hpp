// Resizing an image file in place with libvips (in the images module).
#pragma once

#include <filesystem>

#include "engine/module_abi.hpp"

namespace pavix {

// Resizes the image to exactly `width` by `height` pixels (the aspect ratio is not kept;
// bicubic resampling) and saves it over the file in the format its extension names, through a
// temporary file, so a failure leaves the original as it was. A symbolic link is followed: the
// file it names is rewritten and the link stays. The image is read as image_io reads every image
// (JPEG, PNG, WebP, GIF or TIFF, turned upright). Throws pavix::Error with the reason.
void resize_image_exact(const std::filesystem::path& path, int width, int height);
inline constexpr ModuleFunction<void(const std::filesystem::path&, int, int)> kResizeImageExact{
    Module::images, "resize_image_exact"};

}  // namespace pavix
