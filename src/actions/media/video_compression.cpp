// video_compress_bulk and compress_video: videos re-encoded by ffmpeg with a codec and a CRF,
// the bulk action optionally two at a time; compress_video may delete an original, and does so
// only for an output that is in place, not empty, smaller, and not the original itself.
#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>

#include "actions/common/file_selection.hpp"
#include "actions/common/output_commit.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/common/sizes.hpp"
#include "actions/media/ffmpeg.hpp"
#include "actions/media/media_actions.hpp"
#include "actions/media/media_common.hpp"
#include "engine/action_settings.hpp"
#include "engine/stop_flag.hpp"
#include "storage/logger.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/number_text.hpp"
#include "util/parallel.hpp"
#include "util/system_error.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Maps the quality setting to the CRF passed to ffmpeg. "low" gives 28 and "high" gives 18. Any
// other text, including an unknown or misspelt one, gives 23. With x264 and x265, a lower CRF
// keeps more quality and produces a larger file.
int crf_for(const std::string& quality) {
  if (quality == "low") return 28;
  if (quality == "high") return 18;
  return 23;
}

// The arguments between the program and the output.
std::vector<std::string> compression_arguments(const fs::path& video, const std::string& codec,
                                               int crf) {
  // The input is made absolute so that ffmpeg reads the same file whatever its working directory
  // is. Video is encoded with the chosen codec at the given CRF and the medium preset, and audio
  // is re-encoded to AAC at 128k. The output path is not part of this list, because both callers
  // pass it to run_ffmpeg separately.
  return {"-i",      fs::absolute(video).string(),
          "-c:v",    codec,
          "-crf",    std::to_string(crf),
          "-preset", "medium",
          "-c:a",    "aac",
          "-b:a",    "128k"};
}

// The stem and extension are kept, so the output uses the same container as the input. Example:
// folder "out" and video "clips/a.mov" give "out/a_compressed.mov".
fs::path compressed_name(const fs::path& folder, const fs::path& video) {
  return folder / (video.stem().string() + "_compressed" + video.extension().string());
}

// One video of the bulk action, as its worker left it.
struct BulkOutcome {
  // A worker sets this first. The collecting loop skips outcomes that are still false, which are
  // the videos no worker reached before a stop was requested.
  bool started = false;
  std::string error;
  // Holds ffmpeg's result until the collecting loop commits it after every worker has finished.
  FfmpegRun run;
  std::uintmax_t original_bytes = 0;
};

// The result both compressing actions end with: what was compressed, the space saved, the
// errors, and the message `summary` made from the count and the megabytes saved.
ActionResult compression_result(Json files, Json errors, double total_saved,
                                const fs::path& output_folder, std::string_view summary) {
  // The counts are taken before files and errors are moved into data. Success means at least one
  // video was compressed, even when others failed. The summary gets the error count added by
  // with_error_count.
  const std::size_t compressed = files.size();
  const std::size_t error_count = errors.size();
  Json data = Json::object();
  data["compressed_count"] = compressed;
  data["total_saved_mb"] = round_to(total_saved, 2);
  data["files"] = std::move(files);
  data["errors"] = std::move(errors);
  data["output_folder"] = output_folder.string();
  return ActionResult(compressed > 0, with_error_count(std::string(summary), error_count),
                      std::move(data));
}

}  // namespace

ActionResult actions::video_compress_bulk(const ActionSettings& settings, ActionContext&,
                                          StateManager&) {
  const std::optional<fs::path> ffmpeg = find_ffmpeg();
  if (!ffmpeg) return ActionResult::failure("ffmpeg required");
  const std::string input_text = settings.get_string("input_folder");
  const std::string output_text = settings.get_string("output_folder");
  const std::string codec_setting = settings.get_string("codec", "h264");
  const std::string quality = settings.get_string("quality", "medium");
  const std::string patterns = settings.get_string("file_pattern", "*.mp4,*.mov,*.avi");
  const bool parallel = settings.get_bool("parallel");

  std::vector<fs::path> videos;
  fs::path default_output;
  // Files from the previous action's data replace the folder scan entirely. input_folder and
  // file_pattern are then ignored, and the default output folder sits beside the first listed
  // file.
  PreviousFiles previous = previous_data_files(settings);
  if (previous.used) {
    videos = std::move(previous.files);
    if (videos.empty()) {
      return ActionResult::failure("No valid video files found in previous action data");
    }
    default_output = videos.front().parent_path() / "compressed_bulk";
  } else {
    if (input_text.empty()) return ActionResult::failure("input_folder is required");
    const fs::path folder = resolve_path(input_text);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      return ActionResult::failure(fmt::format("Folder does not exist: {}", folder.string()));
    }
    if (auto problem = own_folder_problem(folder)) return ActionResult::failure(*problem);
    videos = media_files_in(folder, patterns);
    if (videos.empty()) return ActionResult::failure("No video files found");
    default_output = folder / "compressed_bulk";
  }
  // A non-empty output_folder setting wins in both branches. The folder is created before any
  // worker starts, so every output has somewhere to go.
  const fs::path output_folder = output_text.empty() ? default_output : resolve_path(output_text);
  fs::create_directories(output_folder);

  print_line();
  print_line("  🎬 Bulk Video Compressor");
  print_line(fmt::format("  Processing {} video(s)...", videos.size()));
  print_line();

  // Only "h265" picks libx265 here.
  const std::string codec = codec_setting == "h265" ? "libx265" : "libx264";
  const int crf = crf_for(quality);
  // Sized up front so that each worker writes only its own slot by index, without a lock. The
  // vector is never resized while workers run.
  std::vector<BulkOutcome> outcomes(videos.size());
  auto compress = [&](std::size_t i) {
    BulkOutcome& outcome = outcomes[i];
    outcome.started = true;
    try {
      // The size is read before ffmpeg runs. A missing or unreadable file throws here, and the
      // throw becomes that video's error, with no run.
      outcome.original_bytes = fs::file_size(videos[i]);
      const fs::path output = compressed_name(output_folder, videos[i]);
      refuse_input_as_output(videos[i], output);
      outcome.run = run_ffmpeg(*ffmpeg, compression_arguments(videos[i], codec, crf), output);
      // The ffmpeg problem text goes only to the log. The result records the fixed text
      // "Compression failed".
      if (!outcome.run.done()) {
        logger().error("Compression failed for {}: {}", videos[i].string(), outcome.run.problem());
        outcome.error = "Compression failed";
      }
    } catch (const std::exception& e) {
      outcome.error = e.what();
    }
  };

  // Each worker only runs its ffmpeg and fills its own outcome; the outputs go into place and
  // everything shared is touched afterwards, in input order.
  std::atomic<std::size_t> next{0};
  // Captured on the calling thread and reinstalled in each worker by RunStopScope, so
  // stop_requested() inside a worker sees a stop requested for this run.
  const std::shared_ptr<RunStop> run_stop = current_run_stop();
  // Setting parallel gives two workers, otherwise one. Each worker takes the next index from the
  // atomic counter, so no video is taken twice. Example with three videos and two workers: indices
  // 0 and 1 go first, whichever worker finishes first takes 2, and the later fetches of 3 and 4
  // end both loops.
  run_workers(parallel ? 2 : 1, [&] {
    RunStopScope scope(run_stop);
    for (std::size_t i = next++; i < videos.size(); i = next++) {
      // The stop is checked before each video. Videos left unstarted appear in neither files nor
      // errors.
      if (stop_requested()) return;
      compress(i);
    }
  });

  Json files = Json::array();
  Json errors = Json::array();
  double total_saved = 0;
  for (std::size_t i = 0; i < videos.size(); ++i) {
    BulkOutcome& outcome = outcomes[i];
    if (!outcome.started) continue;
    const std::string name = videos[i].filename().string();
    if (outcome.error.empty()) {
      try {
        // Commits run after all workers have finished, one at a time and in input order. A commit
        // that throws turns into that video's error below.
        const fs::path output = commit_ffmpeg_output(outcome.run);
        // Both sizes are rounded to megabytes before subtracting, so saved_mb is the difference of
        // the stored figures. It is negative when the output is larger, and it is added to
        // total_saved as it is.
        const double original_mb = rounded_megabytes(static_cast<double>(outcome.original_bytes));
        const double compressed_mb =
            rounded_megabytes(static_cast<double>(outcome.run.output_bytes));
        const double saved_mb = round_to(original_mb - compressed_mb, 2);
        Json record = Json::object();
        record["success"] = true;
        record["original"] = name;
        record["compressed"] = output.filename().string();
        record["original_size_mb"] = original_mb;
        record["compressed_size_mb"] = compressed_mb;
        record["saved_mb"] = saved_mb;
        files.push_back(std::move(record));
        total_saved += saved_mb;
        print_line(
            fmt::format("  ✓ {} → {} MB saved", shown_name(videos[i]), float_text(saved_mb)));
        continue;
      } catch (const std::exception& e) {
        outcome.error = e.what();
      }
    }
    // Errors from a worker and errors from committing both reach this point.
    logger().error("Error compressing {}: {}", videos[i].string(), outcome.error);
    errors.push_back(fmt::format("{}: {}", name, outcome.error));
  }

  const std::string summary =
      fmt::format("Compressed {} video(s), saved {:.2f} MB", files.size(), total_saved);
  return compression_result(std::move(files), std::move(errors), total_saved, output_folder,
                            summary);
}

namespace {

// Deletes the original after its compressed copy is in place: only when that copy is a
// non-empty regular file smaller than the original, is not the original under another name,
// and the original is still the file that was compressed.
bool delete_original_if_smaller(const fs::path& original, const struct stat& before,
                                const fs::path& output) {
  // Both files are read afresh. If either cannot be read, nothing is deleted.
  struct stat now {};
  struct stat copy {};
  if (::stat(original.c_str(), &now) != 0 || ::stat(output.c_str(), &copy) != 0) return false;
  // The copy must be a regular file with a size above zero and below the original's current size.
  // Example: a 100 MB original with a 100 MB copy is kept.
  if (!S_ISREG(copy.st_mode) || copy.st_size <= 0 || copy.st_size >= now.st_size) return false;
  // The same device and inode means the output path reaches the original file itself. Deleting it
  // would then remove the only copy.
  if (copy.st_dev == now.st_dev && copy.st_ino == now.st_ino) return false;
  // Device, inode, size and modification time must all match the values read before compression.
  // Any difference means the content on disk is not what ffmpeg read.
  if (now.st_dev != before.st_dev || now.st_ino != before.st_ino || now.st_size != before.st_size ||
      now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
    logger().warning("Kept {}: it changed while it was compressed", original.string());
    return false;
  }
  // A failed unlink throws. The caller's catch then adds an error for a video whose record is
  // already in files.
  if (::unlink(original.c_str()) != 0) {
    throw Error(fmt::format("cannot delete {}: {}", original.string(), system_error_text(errno)));
  }
  return true;
}

}  // namespace

ActionResult actions::compress_video(const ActionSettings& settings, ActionContext&,
                                     StateManager&) {
  const std::optional<fs::path> ffmpeg = find_ffmpeg();
  if (!ffmpeg) {
    return ActionResult::failure(
        "ffmpeg is not installed. Install it with: brew install ffmpeg (macOS) or apt install "
        "ffmpeg (Linux)");
  }
  const std::string input_text = settings.get_string("input_folder");
  const std::string output_text = settings.get_string("output_folder");
  const std::string patterns =
      settings.get_string("file_pattern", "*.mp4,*.mov,*.avi,*.mkv,*.MP4,*.MOV,*.AVI,*.MKV");
  const std::string codec_setting = settings.get_string("codec", "h264");
  const std::string quality = settings.get_string("quality", "medium");
  // Zero or a negative value turns the size filter off.
  const double max_size_mb = settings.get_number("max_size_mb", 0);
  const bool delete_original = settings.get_bool("delete_original");
  if (input_text.empty()) return ActionResult::failure("input_folder is required");
  const fs::path input = resolve_path(input_text);
  std::error_code ec;
  if (!fs::exists(input, ec)) {
    return ActionResult::failure(fmt::format("Input path does not exist: {}", input.string()));
  }

  const int crf = crf_for(quality);
  const std::string codec =
      codec_setting == "h265" || codec_setting == "hevc" ? "libx265" : "libx264";
  const bool is_folder = fs::is_directory(input, ec);
  // By default the output goes into "compressed" inside the input folder, or beside the input when
  // it is a single file. Example: input "/v/a.mp4" gives "/v/compressed".
  const fs::path output_folder = !output_text.empty()
                                     ? resolve_path(output_text)
                                     : (is_folder ? input : input.parent_path()) / "compressed";
  fs::create_directories(output_folder);
  std::vector<fs::path> videos = media_inputs(input, patterns);
  if (videos.empty()) {
    return ActionResult::failure(
        fmt::format("No video files found matching pattern: {}", patterns));
  }
  // Only videos strictly larger than the limit remain, so a limit of 50 drops a 50 MB file. Files
  // whose size cannot be read are dropped too. An empty list at this point is reported as success,
  // unlike an empty scan, which is a failure.
  if (max_size_mb > 0) {
    std::erase_if(videos, [&](const fs::path& video) {
      std::error_code size_ec;
      const std::uintmax_t size = fs::file_size(video, size_ec);
      return size_ec || megabytes(static_cast<double>(size)) <= max_size_mb;
    });
    if (videos.empty()) {
      return ActionResult::ok(fmt::format("No videos larger than {}MB found",
                                          display_form(settings.get("max_size_mb"))));
    }
  }

  print_line();
  print_line(fmt::format("  🎬 Compressing {} video(s)...", videos.size()));
  print_line(fmt::format("  Codec: {}, Quality: {} (CRF {})", codec_setting, quality, crf));

  Json files = Json::array();
  Json errors = Json::array();
  double total_saved = 0;
  for (const fs::path& video : videos) {
    // The stop is checked between videos, and the results gathered so far are still returned.
    if (stop_requested()) break;
    const std::string name = video.filename().string();
    try {
      struct stat before {};
      // This reading is kept so that delete_original_if_smaller can tell whether the original
      // changed during compression.
      if (::stat(video.c_str(), &before) != 0) {
        throw Error(fmt::format("cannot read {}: {}", video.string(), system_error_text(errno)));
      }
      const auto original_bytes = static_cast<double>(before.st_size);
      print_line();
      print_line(fmt::format("  → Compressing {} ({:.1f} MB)...", shown_name(video),
                             megabytes(original_bytes)));
      const fs::path output = compressed_name(output_folder, video);
      refuse_input_as_output(video, output);
      FfmpegRun run = run_ffmpeg(*ffmpeg, compression_arguments(video, codec, crf), output);
      if (!run.done()) {
        logger().error("Compression failed for {}: {}", video.string(), run.problem());
        errors.push_back(fmt::format("Failed to compress {}: {}", name, run.problem()));
        continue;
      }
      commit_ffmpeg_output(run);
      const auto compressed_bytes = static_cast<double>(run.output_bytes);
      // Unlike the bulk action, the saving uses unrounded megabytes. The ratio is the saving as a
      // percentage of the original, rounded to one place. Example: 200 MB to 50 MB saves 150 MB, a
      // ratio of 75.0.
      const double saved = megabytes(original_bytes) - megabytes(compressed_bytes);
      const double ratio = round_to(percent_of(saved, megabytes(original_bytes)), 1);
      print_line(fmt::format("  ✓ Compressed to {:.1f} MB (saved {:.1f} MB, {:.1f}% reduction)",
                             megabytes(compressed_bytes), saved, ratio));
      Json record = Json::object();
      record["original"] = name;
      record["compressed"] = output.filename().string();
      record["original_size_mb"] = rounded_megabytes(original_bytes);
      record["compressed_size_mb"] = rounded_megabytes(compressed_bytes);
      record["saved_mb"] = round_to(saved, 2);
      record["compression_ratio"] = ratio;
      files.push_back(std::move(record));
      total_saved += saved;
      // Deletion is tried only when delete_original is set and the unrounded saving is positive.
      // delete_original_if_smaller then checks the files on disk again.
      if (delete_original && saved > 0 &&
          delete_original_if_smaller(video, before, output_target(output, false))) {
        print_line("  🗑️  Deleted original file");
      }
    } catch (const std::exception& e) {
      logger().error("Error compressing {}: {}", video.string(), e.what());
      errors.push_back(fmt::format("Failed to compress {}: {}", name, e.what()));
    }
  }

  // The printed summary shows one decimal, while total_saved_mb in the data is rounded to two.
  const std::string summary =
      fmt::format("Compressed {} video(s), saved {:.1f} MB total", files.size(), total_saved);
  return compression_result(std::move(files), std::move(errors), total_saved, output_folder,
                            summary);
}

}  // namespace pavix
