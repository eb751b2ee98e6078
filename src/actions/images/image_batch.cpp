/*
 * Chooses the input images and output folder for the image actions, writes their outputs, and runs
 * the per-image work in parallel. select_images_to_shrink and select_images each build an
 * ImageSelection from either the previous step's files or a folder search; a settings or search
 * problem goes into `failure` rather than being thrown. ImageOutputs fixes each index's target
 * when it is built, and its mutex serialises only the choice of which write of a shared name is
 * committed. for_each_image runs `work` through parallel_for_in_order and reports each result in
 * file order. The expected order of calls is: select, build ImageOutputs from the selection's
 * files, then run for_each_image with a `work` that calls ImageOutputs::write.
 */
#include "actions/images/image_batch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "actions/common/file_selection.hpp"
#include "actions/common/output_commit.hpp"
#include "actions/common/path_helpers.hpp"
#include "engine/action_settings.hpp"
#include "engine/stop_flag.hpp"
#include "formats/image_io.hpp"
#include "storage/logger.hpp"
#include "util/atomic_file.hpp"
#include "util/parallel.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// The extension includes its dot and is lower-cased, so "photo.JPG" matches ".jpg". A file with no
// extension gives an empty suffix, which matches none of the listed ones.
bool has_suffix_in(const fs::path& file, std::initializer_list<std::string_view> suffixes) {
  const std::string suffix = ascii_lower(file.extension().string());
  return std::find(suffixes.begin(), suffixes.end(), suffix) != suffixes.end();
}

void keep_suffixes(std::vector<fs::path>& files, std::initializer_list<std::string_view> suffixes) {
  // Filters in place and keeps the remaining files in their order.
  std::erase_if(files, [&](const fs::path& file) { return !has_suffix_in(file, suffixes); });
}

}  // namespace

// The range is inclusive, so 1 and 100 pass while 0 and 101 are refused.
std::optional<std::string> quality_problem(std::int64_t quality) {
  if (quality >= 1 && quality <= 100) return std::nullopt;
  return fmt::format("quality must be a whole number from 1 to 100 (got {})", quality);
}

ImageSelection select_images_to_shrink(const ActionSettings& settings, const std::string& patterns,
                                       std::string_view default_name,
                                       std::string_view home_default) {
  ImageSelection selection;
  const std::string output_text = settings.get_string("output_folder");
  PreviousFiles previous = previous_data_files(settings);
  if (previous.used) {
    selection.files = std::move(previous.files);
    // Unlike select_images, the previous step's files are filtered by suffix here, so an empty
    // list is possible and is handled just below.
    keep_suffixes(selection.files, {".jpg", ".jpeg", ".png", ".webp"});
    // Example: if the first kept file is /a/b/x.jpg and default_name is "out", the output folder
    // is /a/b/out. With nothing kept, it is ~/home_default instead.
    selection.output_folder = selection.files.empty()
                                  ? resolve_path("~") / home_default
                                  : selection.files.front().parent_path() / default_name;
  } else {
    const std::string folder_text = settings.get_string("source_folder", "", {"input_folder"});
    if (folder_text.empty()) {
      selection.failure = "source_folder is required";
      return selection;
    }
    const fs::path folder = resolve_path(folder_text);
    std::error_code ec;
    // The error_code overload turns a missing or unreadable path into a failure message instead of
    // an exception.
    if (!fs::is_directory(folder, ec)) {
      selection.failure = fmt::format("Input folder not found: {}", folder.string());
      return selection;
    }
    if (auto problem = own_folder_problem(folder)) {
      selection.failure = std::move(problem);
      return selection;
    }
    selection.files = unique_regular_files(glob_with_patterns(folder, patterns, true));
    selection.output_folder = folder / default_name;
  }
  // An explicit output_folder overrides the default folder chosen in either branch.
  if (!output_text.empty()) selection.output_folder = resolve_path(output_text);
  // The folder is created before the empty check below, so it exists even when the result is "No
  // images found".
  fs::create_directories(selection.output_folder);
  if (selection.files.empty()) selection.failure = "No images found";
  return selection;
}

ImageSelection select_images(const ActionSettings& settings,
                             std::initializer_list<std::string_view> suffixes,
                             bool settings_complete, std::string_view incomplete_message) {
  ImageSelection selection;
  const std::string input_text = settings.get_string("input_folder");
  const std::string output_text = settings.get_string("output_folder");
  PreviousFiles previous = previous_data_files(settings);
  if (previous.used) {
    // When the previous step is used but hands on no files, this fails instead of falling back to
    // input_folder.
    if (previous.files.empty()) {
      selection.failure = "No valid image files found in previous action data";
      return selection;
    }
    if (output_text.empty()) {
      selection.failure = "output_folder is required";
      return selection;
    }
    selection.files = std::move(previous.files);
  } else {
    // `settings_complete` is consulted only on this branch. When the previous step's files are
    // used, another missing action setting is not caught here.
    if (input_text.empty() || output_text.empty() || !settings_complete) {
      selection.failure = std::string(incomplete_message);
      return selection;
    }
    const fs::path folder = resolve_path(input_text);
    if (auto problem = own_folder_problem(folder)) {
      selection.failure = std::move(problem);
      return selection;
    }
    // Every file is found first and then filtered by suffix, so matching ignores case through
    // has_suffix_in.
    selection.files = unique_regular_files(glob_with_patterns(folder, "*", true));
    keep_suffixes(selection.files, suffixes);
    if (selection.files.empty()) {
      selection.failure = fmt::format("No images found in {}", folder.string());
      return selection;
    }
  }
  // The output folder is resolved and created only after a successful selection, so a failed
  // selection creates nothing.
  selection.output_folder = resolve_path(output_text);
  fs::create_directories(selection.output_folder);
  return selection;
}

ImageOutputs::ImageOutputs(const fs::path& folder, const std::vector<fs::path>& files,
                           const std::function<std::string(const fs::path&)>& name) {
  // Targets share their indices with `files`, and those indices are what write() and target()
  // take.
  targets_.reserve(files.size());
  for (const fs::path& file : files) targets_.push_back(folder / name(file));
}

void ImageOutputs::write(std::size_t index, std::string_view bytes) {
  // Encoding and writing the temporary file happen outside the lock, so workers write in parallel.
  // Only the commit decision is serialised.
  const fs::path& requested = targets_[index];
  AtomicFileWriter writer(output_target(requested));
  writer.write(bytes);
  writer.sync();
  std::lock_guard lock(mutex_);
  // Example: images 2 and 5 both map to "a.png". If 5 commits first, image 2 finds 5 > 2 and
  // returns without committing. If 2 commits first, 5 then replaces the index and commits over it.
  // Either way image 5's output is the one left.
  auto [latest, fresh] = latest_.try_emplace(requested, index);
  if (!fresh) {
    // A later image of the list already holds the name: it is what a run in order leaves.
    if (latest->second > index) return;
    latest->second = index;
  }
  // Committing while still holding the lock keeps the rename in step with the index recorded in
  // `latest_`.
  writer.commit();
}

void for_each_image(const std::vector<fs::path>& files, std::string_view doing,
                    const std::function<void(std::size_t)>& work,
                    const std::function<void(std::size_t)>& done,
                    const std::function<void(std::size_t, const std::string&)>& failed) {
  // The run's own stop request, which the workers' threads do not inherit.
  const std::shared_ptr<RunStop> run_stop = current_run_stop();
  // `char` rather than `bool`, because std::vector<bool> packs elements into shared bits;
  // concurrent writes to different indices would then touch the same byte.
  std::vector<char> started(files.size(), 0);
  // Each slot is written only by its own image's worker and read later by the reporting callback.
  std::vector<std::string> errors(files.size());
  parallel_for_in_order(
      files.size(),
      [&](std::size_t i) {
        // The stop check happens only before an image starts. An image already started runs to its
        // end and is still reported.
        if (stop_requested() || (run_stop && run_stop->requested())) return;
        started[i] = 1;
        try {
          work(i);
        } catch (const std::exception& e) {
          errors[i] = image_error_text(e);
        }
      },
      [&](std::size_t i) {
        // A skipped image counts as neither done nor failed, so it is left out of the action's
        // results and counts.
        if (!started[i]) return;
        if (errors[i].empty()) {
          done(i);
          return;
        }
        logger().error("Error {} {}: {}", doing, files[i].string(), errors[i]);
        // `failed` is optional, so a failure is always logged but is only handed on when a handler
        // was given.
        if (failed) failed(i, errors[i]);
      });
}

}  // namespace pavix
