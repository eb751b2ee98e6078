// What the image actions that work on many files share: which images they take (the previous
// step's files or a recursive folder search) and where their outputs go, the outputs written
// through temporary files, and the images worked on over the processors with what is printed and
// logged kept in the files' order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavix {

class ActionSettings;

// Why an encoder quality setting cannot be used (it must be 1 to 100), or nothing.
std::optional<std::string> quality_problem(std::int64_t quality);

struct ImageSelection {
  std::vector<std::filesystem::path> files;
  std::filesystem::path output_folder;
  // The action's failure message when it cannot go on.
  std::optional<std::string> failure;
};

// resize_images and compress_images: the previous step's .jpg, .jpeg, .png and .webp files, or
// the files below `source_folder` (alias `input_folder`) that match the comma-separated
// patterns. The output folder, created, is `output_folder`, else `<default_name>` beside the
// first image taken from the previous step (`~/<home_default>` when none was kept) or inside the
// searched folder.
ImageSelection select_images_to_shrink(const ActionSettings& settings, const std::string& patterns,
                                       std::string_view default_name,
                                       std::string_view home_default);

// convert_image_format, crop_images, rotate_images and add_watermark: every previous file the
// previous step hands on, or the files below `input_folder` whose suffix (any case) is one of
// `suffixes`; `output_folder` is required and created. `settings_complete` is false when another
// required setting of the action is missing, which fails the folder search with
// `incomplete_message`.
ImageSelection select_images(const ActionSettings& settings,
                             std::initializer_list<std::string_view> suffixes,
                             bool settings_complete, std::string_view incomplete_message);

// The outputs of one run, each written into a temporary file beside its target and renamed into
// place, so that an image is never written onto while it is read (an output may have the name
// of an input) and a failed image leaves what was there. A symbolic link is written through; a
// read-only file is refused. When several images share one output name, the latest of them in
// the list is the one left there, whichever finishes last.
class ImageOutputs {
 public:
  // The output of each of `files` is `folder` / name(file).
  ImageOutputs(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files,
               const std::function<std::string(const std::filesystem::path&)>& name);

  const std::filesystem::path& target(std::size_t index) const { return targets_[index]; }
  // Writes the output of image `index`. Throws pavix::Error.
  void write(std::size_t index, std::string_view bytes);

 private:
  std::vector<std::filesystem::path> targets_;
  std::mutex mutex_;
  // The latest image put in place under each name.
  std::map<std::filesystem::path, std::size_t> latest_;
};

// Works on every image over the processors: `work(i)` makes and writes the output of image i,
// throwing on failure. In the images' order, as soon as each and all before it are done, a
// failure is logged as "Error <doing> <path>: <error>" and handed to `failed` (when given), a
// success to `done`. An image not yet started when the run is asked to stop is skipped.
void for_each_image(const std::vector<std::filesystem::path>& files, std::string_view doing,
                    const std::function<void(std::size_t)>& work,
                    const std::function<void(std::size_t)>& done,
                    const std::function<void(std::size_t, const std::string& error)>& failed = {});

}  // namespace pavix
