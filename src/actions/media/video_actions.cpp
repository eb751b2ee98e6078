// extract_audio_from_video, generate_video_thumbnails and batch_convert_media: one ffmpeg run
// per file, each output written beside its target and put in place only when ffmpeg wrote it.
#include <fmt/format.h>

#include "actions/common/file_selection.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/media/ffmpeg.hpp"
#include "actions/media/media_actions.hpp"
#include "actions/media/media_common.hpp"
#include "engine/action_settings.hpp"
#include "engine/stop_flag.hpp"
#include "storage/logger.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;

ActionResult actions::extract_audio_from_video(const ActionSettings& settings, ActionContext&,
                                               StateManager&) {
  // ffmpeg is looked up first, so a missing program is reported before any setting is checked.
  const std::optional<fs::path> ffmpeg = find_ffmpeg();
  if (!ffmpeg) {
    return ActionResult::failure(
        "ffmpeg not installed. Install with: brew install ffmpeg (macOS) or apt install ffmpeg "
        "(Linux)");
  }
  const std::string input_text = settings.get_string("input_folder");
  const std::string output_text = settings.get_string("output_folder");
  const std::string output_format = settings.get_string("output_format", "mp3");
  const std::string patterns = settings.get_string("file_pattern", "*.mp4,*.mov,*.avi,*.mkv");
  if (input_text.empty()) return ActionResult::failure("input_folder is required");
  // Checked before the file system is touched, because the value becomes the output suffix stem +
  // "." + output_format.
  if (auto problem = format_problem("output_format", output_format)) {
    return ActionResult::failure(*problem);
  }
  const fs::path input = resolve_path(input_text);
  std::error_code ec;
  if (!fs::exists(input, ec)) {
    return ActionResult::failure(fmt::format("Path does not exist: {}", input.string()));
  }
  // is_folder picks the default output: audio_extracted inside a folder, or in the parent beside a
  // single file.
  const bool is_folder = fs::is_directory(input, ec);
  const std::vector<fs::path> videos = media_inputs(input, patterns);
  if (videos.empty()) return ActionResult::failure("No video files found");
  const fs::path output_folder =
      !output_text.empty() ? resolve_path(output_text)
                           : (is_folder ? input : input.parent_path()) / "audio_extracted";
  // This is outside the per-file try, so a folder that cannot be made ends the handler with an
  // exception.
  fs::create_directories(output_folder);

  print_line();
  print_line("  🎵 Audio Extractor");
  print_line(fmt::format("  Format: {}", output_format));
  print_line();

  // Only mp3 is encoded. Any other suffix, wav and aac among them, copies the stream, so ffmpeg
  // fails when the stream does not suit the container and the video ends up in errors.
  const std::string codec = output_format == "mp3" ? "libmp3lame" : "copy";
  Json files = Json::array();
  Json errors = Json::array();
  for (const fs::path& video : videos) {
    // Stopping between files still returns the files finished so far.
    if (stop_requested()) break;
    const std::string name = video.filename().string();
    print_line(fmt::format("  → Extracting from {}...", shown_name(video)));
    try {
      const fs::path output = output_folder / (video.stem().string() + "." + output_format);
      // Refused before ffmpeg runs; for example, output_folder set to the input folder with
      // output_format mp4 would name clip.mp4 itself.
      refuse_input_as_output(video, output);
      // The path is absolute, so a video named like "-x.mp4" cannot be taken as an ffmpeg option.
      FfmpegRun run = run_ffmpeg(
          *ffmpeg, {"-i", fs::absolute(video).string(), "-vn", "-acodec", codec}, output);
      // Not done covers failed, no_output, timed_out and stopped. The temporary output is
      // discarded when run goes out of scope.
      if (!run.done()) {
        logger().error("Audio extraction failed for {}: {}", video.string(), run.problem());
        errors.push_back(fmt::format("{}: {}", name, run.problem()));
        continue;
      }
      commit_ffmpeg_output(run);
      Json record = Json::object();
      record["video"] = name;
      record["audio"] = output.filename().string();
      record["format"] = output_format;
      files.push_back(std::move(record));
      print_line(fmt::format("  ✓ Extracted to {}", shown_name(output)));
    } catch (const std::exception& e) {
      logger().error("Error extracting audio from {}: {}", video.string(), e.what());
      errors.push_back(fmt::format("{}: {}", name, e.what()));
    }
  }

  const std::size_t extracted = files.size();
  const std::size_t error_count = errors.size();
  Json data = Json::object();
  data["extracted_count"] = extracted;
  data["files"] = std::move(files);
  data["errors"] = std::move(errors);
  data["output_folder"] = output_folder.string();
  // Success needs at least one extraction. For example, 3 extracted with 1 error gives "Extracted
  // audio from 3 video(s) (1 errors)".
  return ActionResult(
      extracted > 0,
      with_error_count(fmt::format("Extracted audio from {} video(s)", extracted), error_count),
      std::move(data));
}

ActionResult actions::generate_video_thumbnails(const ActionSettings& settings, ActionContext&,
                                                StateManager&) {
  const std::optional<fs::path> ffmpeg = find_ffmpeg();
  if (!ffmpeg) return ActionResult::failure("ffmpeg required");
  const std::string input_text = settings.get_string("input_folder");
  const std::string output_text = settings.get_string("output_folder");
  const std::string timestamp = settings.get_string("timestamp", "00:00:05");
  // Accepted for plans that give it; one image per video is made.
  (void)settings.get_int("count", 1);
  if (input_text.empty()) return ActionResult::failure("input_folder is required");
  const fs::path input = resolve_path(input_text);
  std::error_code ec;
  if (!fs::exists(input, ec)) {
    return ActionResult::failure(fmt::format("Path does not exist: {}", input.string()));
  }
  // The patterns are fixed and searched in turn, so a folder's .mp4 files come before its .mov
  // files.
  const std::vector<fs::path> videos = media_inputs(input, "*.mp4,*.mov");
  if (videos.empty()) return ActionResult::failure("No video files found");
  const fs::path output_folder =
      !output_text.empty() ? resolve_path(output_text) : input.parent_path() / "thumbnails";
  fs::create_directories(output_folder);

  print_line();
  print_line("  🖼️  Thumbnail Generator");
  print_line();

  Json thumbnails = Json::array();
  for (const fs::path& video : videos) {
    if (stop_requested()) break;
    print_line(fmt::format("  → Generating thumbnail for {}...", shown_name(video)));
    try {
      const fs::path output = output_folder / (video.stem().string() + "_thumb.jpg");
      refuse_input_as_output(video, output);
      // -update 1: the image is one file, whatever its name holds (a "%d" is no pattern).
      FfmpegRun run = run_ffmpeg(
          *ffmpeg,
          {"-i", fs::absolute(video).string(), "-ss", timestamp, "-vframes", "1", "-update", "1"},
          output);
      // Failures are logged as warnings only; the result has no errors list.
      if (!run.done()) {
        logger().warning("No thumbnail for {}: {}", video.string(), run.problem());
        continue;
      }
      commit_ffmpeg_output(run);
      Json record = Json::object();
      record["video"] = video.filename().string();
      record["thumbnail"] = output.filename().string();
      thumbnails.push_back(std::move(record));
      print_line(fmt::format("  ✓ Created {}", shown_name(output)));
    } catch (const std::exception& e) {
      // Exceptions are logged and the loop goes on to the next video; they do not count anywhere
      // in the result.
      logger().error("Error generating a thumbnail for {}: {}", video.string(), e.what());
    }
  }

  const std::size_t generated = thumbnails.size();
  Json data = Json::object();
  data["generated_count"] = generated;
  data["thumbnails"] = std::move(thumbnails);
  data["output_folder"] = output_folder.string();
  // This always reports success, even when no thumbnail was made, unlike the other two handlers.
  return ActionResult::ok(fmt::format("Generated {} thumbnail(s)", generated), std::move(data));
}

ActionResult actions::batch_convert_media(const ActionSettings& settings, ActionContext&,
                                          StateManager&) {
  const std::optional<fs::path> ffmpeg = find_ffmpeg();
  if (!ffmpeg) return ActionResult::failure("ffmpeg required");
  const std::string input_text = settings.get_string("input_folder");
  const std::string input_format = settings.get_string("input_format");
  const std::string output_format = settings.get_string("output_format");
  const std::string output_text = settings.get_string("output_folder");
  // output_format is required on both paths because it names every output.
  if (output_format.empty()) return ActionResult::failure("output_format is required");
  if (auto problem = format_problem("output_format", output_format)) {
    return ActionResult::failure(*problem);
  }

  std::vector<fs::path> inputs;
  fs::path default_output;
  PreviousFiles previous = previous_data_files(settings);
  // With previous data, input_folder and input_format are ignored and input_format goes unchecked,
  // so the header line may show it empty.
  if (previous.used) {
    inputs = std::move(previous.files);
    if (inputs.empty()) {
      return ActionResult::failure("No valid media files found in previous action data");
    }
    // The default is a converted folder beside the first previous file.
    default_output = inputs.front().parent_path() / "converted";
  } else {
    if (input_text.empty() || input_format.empty()) {
      return ActionResult::failure("input_folder and input_format are required");
    }
    if (auto problem = format_problem("input_format", input_format)) {
      return ActionResult::failure(*problem);
    }
    const fs::path folder = resolve_path(input_text);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      return ActionResult::failure(fmt::format("Folder does not exist: {}", folder.string()));
    }
    if (auto problem = own_folder_problem(folder)) return ActionResult::failure(*problem);
    // The glob is recursive, unlike media_files_in. For example, "wav" matches *.wav in every
    // subfolder, and same-stem files from different subfolders map to one output name.
    inputs = unique_regular_files(glob_with_patterns(folder, "*." + input_format, true));
    if (inputs.empty()) {
      return ActionResult::failure(fmt::format("No .{} files found", input_format));
    }
    default_output = folder / "converted";
  }
  const fs::path output_folder = output_text.empty() ? default_output : resolve_path(output_text);
  fs::create_directories(output_folder);

  print_line();
  print_line("  🔄 Media Converter");
  print_line(fmt::format("  {} → {}", input_format, output_format));
  print_line();

  Json files = Json::array();
  Json errors = Json::array();
  for (const fs::path& input : inputs) {
    if (stop_requested()) break;
    const std::string name = input.filename().string();
    print_line(fmt::format("  → Converting {}...", shown_name(input)));
    try {
      const fs::path output = output_folder / (input.stem().string() + "." + output_format);
      refuse_input_as_output(input, output);
      // No codec options are given, so ffmpeg chooses by the output suffix; the temporary file
      // keeps that suffix for this reason.
      FfmpegRun run = run_ffmpeg(*ffmpeg, {"-i", fs::absolute(input).string()}, output);
      if (!run.done()) {
        logger().error("Conversion failed for {}: {}", input.string(), run.problem());
        // The errors entry gives only the file name; the details of the run's problem go to the
        // log.
        errors.push_back(fmt::format("{}: Conversion failed", name));
        continue;
      }
      commit_ffmpeg_output(run);
      Json record = Json::object();
      record["original"] = name;
      record["converted"] = output.filename().string();
      files.push_back(std::move(record));
      print_line(fmt::format("  ✓ Converted to {}", shown_name(output)));
    } catch (const std::exception& e) {
      logger().error("Error converting {}: {}", input.string(), e.what());
      errors.push_back(fmt::format("{}: {}", name, e.what()));
    }
  }

  const std::size_t converted = files.size();
  const std::size_t error_count = errors.size();
  Json data = Json::object();
  data["converted_count"] = converted;
  data["files"] = std::move(files);
  data["errors"] = std::move(errors);
  data["output_folder"] = output_folder.string();
  // Success needs at least one converted file, and the error count is appended whenever there is
  // one.
  return ActionResult(converted > 0,
                      with_error_count(fmt::format("Converted {} file(s)", converted), error_count),
                      std::move(data));
}

}  // namespace pavix
