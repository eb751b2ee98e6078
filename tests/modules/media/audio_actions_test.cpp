// trim_silence and normalize_audio_levels on WAV and MP3 files made by sox and ffmpeg, the
// results read back by soxi and sox; the silence detector's window rules on exact samples.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "actions/media/media_actions.hpp"
#include "actions/media/silence_detector.hpp"
#include "formats/audio_file.hpp"
#include "modules/media/media_files.hpp"
#include "support/action_test.hpp"

namespace pavix::testing {
namespace {
namespace fs = std::filesystem;

// Every sample of a file, as the reader gives them.
std::vector<std::int32_t> samples_of(const fs::path& file) {
  AudioReader reader(file);
  std::vector<std::int32_t> all;
  std::vector<std::int32_t> block(4096 * static_cast<std::size_t>(reader.channels()));
  while (std::size_t n = reader.read_frames(block.data(), 4096)) {
    all.insert(all.end(), block.begin(), block.begin() + static_cast<long>(n * reader.channels()));
  }
  return all;
}

// Mono 1 kHz samples: `loud` milliseconds at full amplitude `level`, as a pattern string of
// 'L' (loud) and '.' (quiet) per millisecond.
std::vector<MillisecondRange> detect(const std::string& pattern, std::int64_t window,
                                     double threshold_db, double level = 0.5) {
  SilenceDetector detector(1000, 1, window, threshold_db);
  std::vector<float> samples;
  for (char c : pattern) samples.push_back(c == 'L' ? static_cast<float>(level) : 0.0f);
  detector.add(samples.data(), samples.size(), 1.0);
  return detector.finish();
}

TEST(SilenceDetector, WindowsAndThresholds) {
  struct Case {
    std::string pattern;
    std::int64_t window;
    std::vector<MillisecondRange> kept;
  };
  const std::vector<Case> cases = {
      {"LLLLLLLLLL", 3, {{0, 10}}},
      {"..........", 3, {}},
      // A pause as long as the window goes; a shorter one stays.
      {"LL...LL..L", 3, {{0, 2}, {5, 10}}},
      {"...LLLL...", 3, {{3, 7}}},
      // Silent windows that overlap or touch join into one stretch.
      {"L......L", 2, {{0, 1}, {7, 8}}},
      // Shorter than the window: nothing is silence.
      {"..", 3, {{0, 2}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect(c.pattern, c.window, -40), c.kept) << c.pattern << " / " << c.window;
  }
  // A window is silent when its RMS level is at or below the threshold: 0.5 is -6.02 dBFS.
  EXPECT_EQ(detect("LLLL", 2, -6.0), std::vector<MillisecondRange>{});
  EXPECT_EQ(detect("LLLL", 2, -6.1), (std::vector<MillisecondRange>{{0, 4}}));
}

class AudioActions : public ActionTest {};

TEST_F(AudioActions, TrimSilenceRemovesLongPausesOnly) {
  const fs::path input = h / "Music" / "talk.wav";
  fs::create_directories(input.parent_path());
  make_wav(input, {"silence:0.5", "tone:1", "silence:2", "tone:1", "silence:0.4", "tone:0.5"});
  ActionResult result = run(&actions::trim_silence, {{"input_file", input.string()}});
  ASSERT_TRUE(result.success) << result.message;
  const fs::path output = h / "Music" / "talk_trimmed.wav";
  EXPECT_EQ(result.data["output_file"], output.string());
  EXPECT_DOUBLE_EQ(result.data["original_duration"].get<double>(), 5.4);
  // Each pause of at least a second goes, less what the windows overlap with the tones.
  const double trimmed = result.data["trimmed_duration"].get<double>();
  EXPECT_NEAR(trimmed, 3.4, 0.01);
  EXPECT_NEAR(soxi_seconds(output), trimmed, 0.002);
  EXPECT_EQ(soxi("-r", output), "44100");
  EXPECT_EQ(soxi("-c", output), "2");
  EXPECT_EQ(soxi("-b", output), "16");
  EXPECT_EQ(result.message, fmt::format("Trimmed {:.2f}s of silence", 5.4 - trimmed));
  EXPECT_NE(out.find("  Original: 5.40s"), std::string::npos) << out;
}

TEST_F(AudioActions, TrimSilenceEdgeFiles) {
  fs::create_directories(h / "Music");
  // No silence: the same samples, exactly.
  make_wav(h / "Music" / "tone.wav", {"tone:1.5"});
  // Export errors reach the registry, which reports them.
  EXPECT_THROW(run(&actions::trim_silence,
                   {{"input_file", "~/Music/tone.wav"}, {"output_file", "~/Music/out/tone.wav"}}),
               std::exception);
  fs::create_directories(h / "Music" / "out");
  ActionResult result = run(&actions::trim_silence, {{"input_file", "~/Music/tone.wav"},
                                                     {"output_file", "~/Music/out/tone.wav"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.data["removed_duration"], 0.0);
  EXPECT_EQ(samples_of(h / "Music" / "out" / "tone.wav"), samples_of(h / "Music" / "tone.wav"));

  // All silence: an empty audio file, the whole length removed.
  make_wav(h / "Music" / "quiet.wav", {"silence:2"});
  result = run(&actions::trim_silence, {{"input_file", "~/Music/quiet.wav"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.data["trimmed_duration"], 0.0);
  EXPECT_EQ(result.data["removed_duration"], 2.0);
  EXPECT_EQ(soxi("-s", h / "Music" / "quiet_trimmed.wav"), "0");

  // Errors: not audio (nothing written), missing file, bad window.
  write_text(h / "Music" / "notes.wav", "not audio at all");
  EXPECT_THROW(run(&actions::trim_silence, {{"input_file", "~/Music/notes.wav"}}), std::exception);
  EXPECT_FALSE(fs::exists(h / "Music" / "notes_trimmed.wav"));
  EXPECT_EQ(run(&actions::trim_silence, {{"input_file", "~/Music/none.wav"}}).message,
            "File does not exist: " + (h / "Music" / "none.wav").string());
  EXPECT_FALSE(
      run(&actions::trim_silence, {{"input_file", "~/Music/tone.wav"}, {"min_silence_duration", 0}})
          .success);
  EXPECT_EQ(run(&actions::trim_silence, Json::object()).message, "input_file is required");
}

TEST_F(AudioActions, NormalizeBringsPeaksJustBelowFullScale) {
  fs::create_directories(h / "Podcast");
  make_wav(h / "Podcast" / "quiet.wav", {"tone:0.5", "silence:0.2"}, "0.1");
  make_wav(h / "Podcast" / "loud.wav", {"tone:0.5"}, "0.99");
  make_wav(h / "Podcast" / "silent.wav", {"silence:0.3"});
  run_tool({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-i",
            (h / "Podcast" / "quiet.wav").string(), "-y", (h / "Podcast" / "song.mp3").string()});
  ActionResult result = run(&actions::normalize_audio_levels, {{"input_folder", "~/Podcast"}});
  ASSERT_TRUE(result.success) << result.message;
  const fs::path out_folder = h / "normalized";
  EXPECT_EQ(result.data["output_folder"], out_folder.string());
  EXPECT_EQ(result.data["normalized_count"], 4);
  EXPECT_EQ(result.data["files"][0]["original"], "song.mp3");
  const double target = std::pow(10.0, -0.1 / 20.0);
  EXPECT_NEAR(sox_peak(out_folder / "quiet.wav"), target, 1e-4);
  EXPECT_NEAR(sox_peak(out_folder / "loud.wav"), target, 1e-4);
  EXPECT_NEAR(soxi_seconds(out_folder / "quiet.wav"), 0.7, 1e-6);
  // A silent file stays as it was.
  EXPECT_EQ(samples_of(out_folder / "silent.wav"), samples_of(h / "Podcast" / "silent.wav"));
  // MP3 in, MP3 out, louder (the encoder moves the peak a little).
  EXPECT_EQ(ffprobe(out_folder / "song.mp3", "a:0", "codec_name"), "mp3");
  EXPECT_NEAR(ffmpeg_max_volume(out_folder / "song.mp3"), -0.1, 0.5);
  // No temporary file is left behind.
  EXPECT_EQ(tree_listing(out_folder).size(), 4u);

  // A file that is not audio is skipped; the others go on.
  write_text(h / "Podcast" / "broken.wav", "RIFF nonsense");
  result = run(&actions::normalize_audio_levels, {{"input_folder", "~/Podcast"}});
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.data["normalized_count"], 4);
  EXPECT_NE(log().find("broken.wav"), std::string::npos);
}

}  // namespace
}  // namespace pavix::testing
