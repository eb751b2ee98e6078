// trim_silence and normalize_audio_levels: audio streamed through libsndfile in blocks, two
// passes each (find the silence or the peak, then write), so memory does not grow with the
// length. PCM samples travel as exact whole numbers; outputs go through a temporary file.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "actions/common/output_commit.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/media/media_actions.hpp"
#include "actions/media/media_common.hpp"
#include "actions/media/silence_detector.hpp"
#include "engine/action_settings.hpp"
#include "engine/stop_flag.hpp"
#include "formats/audio_file.hpp"
#include "storage/logger.hpp"
#include "util/control_chars.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Frames per block. The buffer holds this many frames times the channel count, so memory depends
// on the channels, not the file's length.
constexpr std::size_t kBlockFrames = 1 << 16;

// Peak level after normalisation: 0.1 dB below full scale.
const double kTargetPeak = std::pow(10.0, -0.1 / 20.0);

// Full scale of a sample as the reader gives it: whole numbers are left-aligned in 32 bits.
double unit_scale(const std::int32_t*) {
  // Whole-number samples fill 32 bits, so dividing by 2^31 maps them onto −1 to 1. A 16-bit sample
  // of 16384 arrives as 16384 × 65536 = 2^30 and scales to 0.5.
  return 1.0 / 2147483648.0;
}
double unit_scale(const float*) {
  // Float samples already run from −1 to 1.
  return 1.0;
}

void throw_if_stopped() {
  // Checked once per block, so a stop request ends a pass within one block by throwing instead of
  // finishing the file.
  if (stop_requested()) throw Error("stopped before the audio was written");
}

// Calls `block(samples, frames)` for every block of the file, from the start.
template <typename Sample, typename Block>
void for_each_block(AudioReader& reader, std::vector<Sample>& buffer, Block&& block) {
  // Rewinding lets both passes of trim_file and normalize_file read the file from its first frame.
  reader.rewind();
  buffer.resize(kBlockFrames * static_cast<std::size_t>(reader.channels()));
  // The loop ends when read_frames returns 0 frames; the last block may be shorter than
  // kBlockFrames.
  while (std::size_t frames = reader.read_frames(buffer.data(), kBlockFrames)) {
    throw_if_stopped();
    block(buffer.data(), frames);
  }
}

struct TrimOutcome {
  std::int64_t original_ms = 0;
  std::int64_t trimmed_ms = 0;
};

// Pass one feeds every block to the detector, which yields the millisecond ranges to keep. Pass
// two rereads the file and copies only the frames inside those ranges.
template <typename Sample>
TrimOutcome trim_file(AudioReader& reader, const fs::path& output, std::int64_t min_silence_ms,
                      double threshold_dbfs) {
  std::vector<Sample> buffer;
  const double scale = unit_scale(static_cast<const Sample*>(nullptr));
  SilenceDetector detector(reader.sample_rate(), reader.channels(), min_silence_ms, threshold_dbfs);
  for_each_block(reader, buffer, [&](const Sample* samples, std::size_t frames) {
    detector.add(samples, frames, scale);
  });
  const std::vector<MillisecondRange> kept = detector.finish();

  const int format =
      audio_output_format(output, reader.format(), reader.channels(), reader.sample_rate());
  // writer.commit() at the end is reached only when both passes finished; a stop or error thrown
  // earlier skips it.
  AudioWriter writer(output_target(output), format, reader.channels(), reader.sample_rate());
  std::int64_t kept_frames = 0;
  std::int64_t position = 0;  // frame index of the block's first frame
  std::size_t range = 0;
  const auto channels = static_cast<std::size_t>(reader.channels());
  for_each_block(reader, buffer, [&](const Sample* samples, std::size_t frames) {
    const std::int64_t block_end = position + static_cast<std::int64_t>(frames);
    // Clips each kept range to the current block. A range running past the block's end stops the
    // loop without advancing, so the next block continues it. Example with 65,536-frame blocks and
    // a range of frames 1000 to 70,000: block one writes frames 1000 to 65,536, and block two
    // writes 65,536 to 70,000, then moves to the next range. The loop relies on kept being in
    // ascending order.
    while (range < kept.size()) {
      const std::int64_t start = std::max(position, detector.frame_at(kept[range].start));
      const std::int64_t end = std::min(block_end, detector.frame_at(kept[range].end));
      if (start < end) {
        writer.write_frames(samples + static_cast<std::size_t>(start - position) * channels,
                            static_cast<std::size_t>(end - start));
        kept_frames += end - start;
      }
      if (detector.frame_at(kept[range].end) > block_end) break;
      ++range;
    }
    position = block_end;
  });
  writer.commit();
  TrimOutcome outcome;
  outcome.original_ms = detector.length_ms();
  std::int64_t trimmed_ms = 0;
  // The trimmed length is summed from the kept ranges in milliseconds, not from the frames
  // written.
  for (const MillisecondRange& r : kept) trimmed_ms += r.end - r.start;
  outcome.trimmed_ms = trimmed_ms;
  return outcome;
}

// One gain for the whole file: a sample times the gain, rounded to the file's own resolution
// and clipped to its range.
class Gain {
 public:
  Gain(double gain, int bits)
      : gain_(gain), shift_(32 - bits), top_(bits > 0 ? std::ldexp(1.0, bits - 1) : 1.0) {}
  std::int32_t operator()(std::int32_t sample) const {
    const double value = std::nearbyint(static_cast<double>(sample >> shift_) * gain_);
    const double clipped = std::clamp(value, -top_, top_ - 1);
    return static_cast<std::int32_t>(static_cast<std::int64_t>(clipped) *
                                     (std::int64_t{1} << shift_));
  }
  float operator()(float sample) const {
    return static_cast<float>(std::clamp(static_cast<double>(sample) * gain_, -1.0, 1.0));
  }

 private:
  double gain_;
  int shift_;
  double top_;
};

template <typename Sample>
void normalize_file(AudioReader& reader, const fs::path& output) {
  std::vector<Sample> buffer;
  const double scale = unit_scale(static_cast<const Sample*>(nullptr));
  // Pass one finds the largest absolute sample over all channels, in raw sample units.
  double peak = 0;
  for_each_block(reader, buffer, [&](const Sample* samples, std::size_t frames) {
    const std::size_t count = frames * static_cast<std::size_t>(reader.channels());
    for (std::size_t i = 0; i < count; ++i) {
      peak = std::max(peak, std::fabs(static_cast<double>(samples[i])));
    }
  });
  // Example: for a 16-bit file whose loudest sample is 16384, the peak becomes 0.5, so the gain is
  // 10^(−0.005) / 0.5 ≈ 0.98855 / 0.5 ≈ 1.977.
  peak *= scale;
  // A silent file stays as it is.
  const double gain = peak > 0 ? kTargetPeak / peak : 1.0;

  const int format =
      audio_output_format(output, reader.format(), reader.channels(), reader.sample_rate());
  AudioWriter writer(output_target(output), format, reader.channels(), reader.sample_rate());
  const Gain apply(gain, reader.bits());
  for_each_block(reader, buffer, [&](Sample* samples, std::size_t frames) {
    // A gain of exactly 1.0, as for a silent file, copies the blocks unchanged.
    if (gain != 1.0) {
      const std::size_t count = frames * static_cast<std::size_t>(reader.channels());
      for (std::size_t i = 0; i < count; ++i) samples[i] = apply(samples[i]);
    }
    writer.write_frames(samples, frames);
  });
  writer.commit();
}

}  // namespace

// Validates the input and the silence settings, picks the output path, then trims in two passes
// and reports the lengths in seconds.
ActionResult actions::trim_silence(const ActionSettings& settings, ActionContext&, StateManager&) {
  const std::string input_text = settings.get_string("input_file");
  const std::string output_text = settings.get_string("output_file");
  const double threshold = settings.get_number("silence_threshold", -40);
  const double min_silence = settings.get_number("min_silence_duration", 1.0);
  if (input_text.empty()) return ActionResult::failure("input_file is required");
  const fs::path input = resolve_path(input_text);
  std::error_code ec;
  if (!fs::exists(input, ec)) {
    return ActionResult::failure(fmt::format("File does not exist: {}", input.string()));
  }
  // Seconds become whole milliseconds by truncation, e.g. 1.5 gives 1500. A value under 0.001
  // truncates to 0 and is refused.
  const auto min_silence_ms = static_cast<std::int64_t>(min_silence * 1000);
  if (!(min_silence_ms >= 1 && min_silence_ms <= 24 * 3600 * 1000)) {
    return ActionResult::failure(
        fmt::format("min_silence_duration must be a number of seconds from 0.001 to 86400 (got {})",
                    min_silence));
  }
  if (!std::isfinite(threshold)) {
    return ActionResult::failure("silence_threshold must be a finite number of dBFS");
  }
  // Without output_file the result sits beside the input, e.g. talk.wav becomes talk_trimmed.wav.
  const fs::path output =
      !output_text.empty()
          ? resolve_path(output_text)
          : input.parent_path() / (input.stem().string() + "_trimmed" + input.extension().string());

  print_line();
  print_line("  ✂️  Silence Trimmer");
  print_line();

  AudioReader reader(input);
  // reader.integer_samples() picks which instantiation of trim_file runs, and so whether
  // unit_scale divides by 2^31 or leaves the samples as they are.
  const TrimOutcome outcome =
      reader.integer_samples() ? trim_file<std::int32_t>(reader, output, min_silence_ms, threshold)
                               : trim_file<float>(reader, output, min_silence_ms, threshold);
  const double original = static_cast<double>(outcome.original_ms) / 1000.0;
  const double trimmed = static_cast<double>(outcome.trimmed_ms) / 1000.0;
  const double removed = static_cast<double>(outcome.original_ms - outcome.trimmed_ms) / 1000.0;
  print_line(fmt::format("  Original: {:.2f}s", original));
  print_line(fmt::format("  Trimmed: {:.2f}s", trimmed));
  print_line(fmt::format("  Removed: {:.2f}s silence", removed));
  print_line();
  print_line(fmt::format("  ✓ Saved to {}", escape_control_chars(output.string())));

  Json data = Json::object();
  data["original_duration"] = original;
  data["trimmed_duration"] = trimmed;
  data["removed_duration"] = removed;
  data["output_file"] = output.string();
  return ActionResult::ok(fmt::format("Trimmed {:.2f}s of silence", removed), std::move(data));
}

// Brings each file that media_inputs finds for *.mp3,*.wav to the same peak, writing each result
// into the output folder under the input's file name.
ActionResult actions::normalize_audio_levels(const ActionSettings& settings, ActionContext&,
                                             StateManager&) {
  const std::string input_text = settings.get_string("input_folder");
  const std::string output_text = settings.get_string("output_folder");
  // Accepted for plans that give it: the level is set by the peak.
  (void)settings.get_number("target_level", -20.0);
  if (input_text.empty()) return ActionResult::failure("input_folder is required");
  const fs::path input = resolve_path(input_text);
  std::error_code ec;
  if (!fs::exists(input, ec)) {
    return ActionResult::failure(fmt::format("Path does not exist: {}", input.string()));
  }
  const std::vector<fs::path> files = media_inputs(input, "*.mp3,*.wav");
  if (files.empty()) return ActionResult::failure("No audio files found");
  // Without output_folder the results go to a folder named normalized next to the input.
  const fs::path output_folder =
      !output_text.empty() ? resolve_path(output_text) : input.parent_path() / "normalized";
  fs::create_directories(output_folder);

  print_line();
  print_line("  🎚️  Audio Normalizer");
  print_line();

  Json records = Json::array();
  for (const fs::path& file : files) {
    // Checked between files. Stopping keeps the records of files already done and still returns
    // ok.
    if (stop_requested()) break;
    print_line(fmt::format("  → Normalizing {}...", shown_name(file)));
    try {
      const fs::path output = output_folder / file.filename();
      AudioReader reader(file);
      if (reader.integer_samples()) {
        normalize_file<std::int32_t>(reader, output);
      } else {
        normalize_file<float>(reader, output);
      }
      Json record = Json::object();
      record["original"] = file.filename().string();
      record["normalized"] = output.filename().string();
      records.push_back(std::move(record));
      print_line(fmt::format("  ✓ Saved {}", shown_name(output)));
    } catch (const std::exception& e) {
      logger().error("Error normalizing {}: {}", file.string(), e.what());
    }
  }

  const std::size_t normalized = records.size();
  Json data = Json::object();
  data["normalized_count"] = normalized;
  data["files"] = std::move(records);
  data["output_folder"] = output_folder.string();
  return ActionResult::ok(fmt::format("Normalized {} audio file(s)", normalized), std::move(data));
}

}  // namespace pavix
