// The ffmpeg actions against a stand-in ffmpeg on PATH: the argument lists, what counts as done,
// error texts, the two-worker pool, deleting originals, and a hung ffmpeg ended by a stop.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "actions/media/ffmpeg.hpp"
#include "actions/media/media_actions.hpp"
#include "actions/media/media_common.hpp"
#include "engine/stop_flag.hpp"
#include "modules/media/media_files.hpp"
#include "support/action_test.hpp"
#include "support/scoped_env.hpp"

namespace pavix::testing {
namespace {
namespace fs = std::filesystem;

// Every test starts with Videos holding a.mp4, b.mov and c.mkv of 4000 bytes each, and with fake
// built from h / "fake" before the constructor body runs.
class FfmpegActions : public ActionTest {
 protected:
  FfmpegActions() : fake(h / "fake") {
    fs::create_directories(h / "Videos");
    for (const char* name : {"a.mp4", "b.mov", "c.mkv"})
      write_text(h / "Videos" / name, std::string(4000, 'v'));
  }
  // The one call's arguments after the global options, up to and without "-y <output>".
  std::vector<std::string> action_arguments(const std::vector<std::string>& call) {
    auto first = std::find(call.begin(), call.end(), "-i");
    EXPECT_NE(first, call.end());
    // Checked before call.size() - 2 is read, which would underflow for a call of fewer than two
    // arguments.
    EXPECT_GE(call.size(), 2u);
    EXPECT_EQ(call[call.size() - 2], "-y");
    // Keeps everything from -i up to the last two arguments, so -y and the output path are left
    // out, along with the program and global options before -i.
    return {first, call.end() - 2};
  }
  FakeFfmpeg fake;
};

TEST_F(FfmpegActions, ArgumentListsFollowEachAction) {
  const std::string a = (h / "Videos" / "a.mp4").string();
  struct Case {
    HandlerFunction handler;
    Json settings;
    std::vector<std::string> arguments;
    fs::path output;
  };
  // extract_audio_from_video accepts a single file as input_folder. mp3 output re-encodes with
  // libmp3lame and wav copies the stream. The thumbnail goes to thumbnails/<name>_thumb.jpg, batch
  // conversion adds nothing but -i, and compress_video maps hevc to libx265 with crf 28 for low.
  const std::vector<Case> cases = {
      {&actions::extract_audio_from_video,
       {{"input_folder", a}},
       {"-i", a, "-vn", "-acodec", "libmp3lame"},
       h / "Videos" / "audio_extracted" / "a.mp3"},
      {&actions::extract_audio_from_video,
       {{"input_folder", a}, {"output_format", "wav"}},
       {"-i", a, "-vn", "-acodec", "copy"},
       h / "Videos" / "audio_extracted" / "a.wav"},
      {&actions::generate_video_thumbnails,
       {{"input_folder", a}, {"timestamp", "00:00:01"}},
       {"-i", a, "-ss", "00:00:01", "-vframes", "1", "-update", "1"},
       h / "Videos" / "thumbnails" / "a_thumb.jpg"},
      {&actions::batch_convert_media,
       {{"use_previous_data", true}, {"data", Json::array({a})}, {"output_format", "webm"}},
       {"-i", a},
       h / "Videos" / "converted" / "a.webm"},
      {&actions::compress_video,
       {{"input_folder", a}, {"quality", "low"}, {"codec", "hevc"}},
       {"-i", a, "-c:v", "libx265", "-crf", "28", "-preset", "medium", "-c:a", "aac", "-b:a",
        "128k"},
       h / "Videos" / "compressed" / "a_compressed.mp4"},
      // Only "h265" picks libx265 in the bulk action.
      {&actions::video_compress_bulk,
       {{"input_folder", (h / "Videos").string()},
        {"file_pattern", "a.mp4"},
        {"quality", "high"},
        {"codec", "hevc"}},
       {"-i", a, "-c:v", "libx264", "-crf", "18", "-preset", "medium", "-c:a", "aac", "-b:a",
        "128k"},
       h / "Videos" / "compressed_bulk" / "a_compressed.mp4"},
  };
  for (const Case& c : cases) {
    // Recorded calls are kept under fake/calls, which is emptied before each case so exactly one
    // call can be counted.
    fs::remove_all(h / "fake" / "calls");
    fs::create_directories(h / "fake" / "calls");
    ActionResult result = run(c.handler, c.settings);
    ASSERT_TRUE(result.success) << c.settings.dump() << ": " << result.message;
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u) << c.settings.dump();
    const auto& call = calls.front();
    // The first argument is the path of fake.program(), the ffmpeg the action found and ran.
    EXPECT_EQ(call.front(), fake.program().string());
    EXPECT_EQ(action_arguments(call), c.arguments) << c.settings.dump();
    // ffmpeg writes a hidden temporary file beside the output, with its suffix, and no part of
    // the output's own name; the output is in place afterwards and nothing else is left.
    const fs::path written = call.back();
    EXPECT_EQ(written.parent_path(), c.output.parent_path());
    EXPECT_EQ(written.extension(), c.output.extension());
    EXPECT_TRUE(written.filename().string().starts_with(".ffmpeg-"));
    EXPECT_TRUE(fs::is_regular_file(c.output)) << c.output;
    EXPECT_FALSE(fs::exists(written));
    // 1000 bytes is what the called program wrote, not the 4000 bytes of the input.
    EXPECT_EQ(fs::file_size(c.output), 1000u);
  }
}

TEST_F(FfmpegActions, ExitZeroWithoutOutputIsNoSuccess) {
  // In silent mode the call writes nothing.
  ScopedEnv mode("FAKE_FFMPEG_MODE", "silent");
  // An output of an earlier run is not taken for this run's.
  write_text(h / "Videos" / "audio_extracted" / "a.mp3", "earlier");
  ActionResult result = run(&actions::extract_audio_from_video,
                            {{"input_folder", (h / "Videos" / "a.mp4").string()}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.data["errors"], Json::array({"a.mp4: ffmpeg wrote no output"}));
  // The earlier a.mp3 is neither replaced nor overwritten, and the folder's first entry is still
  // a.mp3.
  EXPECT_EQ(read_text(h / "Videos" / "audio_extracted" / "a.mp3"), "earlier");
  EXPECT_EQ(fs::directory_iterator(h / "Videos" / "audio_extracted")->path().filename(), "a.mp3");

  // Thumbnails treat a missing output as not generated rather than as a failure: the run succeeds
  // with a count of 0.
  result = run(&actions::generate_video_thumbnails, {{"input_folder", (h / "Videos").string()}});
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.data["generated_count"], 0);
  EXPECT_EQ(result.message, "Generated 0 thumbnail(s)");
}

TEST_F(FfmpegActions, ErrorTextIsTheStartOfTheErrorOutputCutOnCharacters) {
  // 199 ASCII characters, then characters of two and three bytes: the cut falls after the 200th
  // character, never inside one.
  const std::string error = std::string(199, 'x') + "éあ tail\n";
  // In fail mode the call fails with FAKE_FFMPEG_ERROR as its error text.
  ScopedEnv mode("FAKE_FFMPEG_MODE", "fail");
  ScopedEnv text("FAKE_FFMPEG_ERROR", error);
  ActionResult result = run(&actions::extract_audio_from_video,
                            {{"input_folder", (h / "Videos").string()}, {"file_pattern", "a.mp4"}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Extracted audio from 0 video(s) (1 errors)");
  // 199 x's plus é make 200 characters but 201 bytes. あ, the 201st character, is cut, so a limit
  // counted in bytes would have split é.
  EXPECT_EQ(result.data["errors"], Json::array({"a.mp4: " + std::string(199, 'x') + "é"}));

  result = run(&actions::compress_video, {{"input_folder", (h / "Videos" / "b.mov").string()}});
  // compress_video puts its own prefix before the same cut text.
  EXPECT_EQ(result.data["errors"],
            Json::array({"Failed to compress b.mov: " + std::string(199, 'x') + "é"}));

  result = run(&actions::batch_convert_media, {{"input_folder", (h / "Videos").string()},
                                               {"input_format", "mkv"},
                                               {"output_format", "mp4"}});
  EXPECT_FALSE(result.success);
  // Batch conversion reports a fixed text instead of the error output, and leaves no c.mp4.
  EXPECT_EQ(result.data["errors"], Json::array({"c.mkv: Conversion failed"}));
  EXPECT_FALSE(fs::exists(h / "Videos" / "converted" / "c.mp4"));
}

TEST_F(FfmpegActions, MissingFfmpegFailsBeforeAnythingIsWritten) {
  // PATH names a folder the test never creates, so no ffmpeg can be found.
  ScopedEnv path("PATH", (h / "empty").string());
  const Json settings = {
      {"input_folder", (h / "Videos").string()}, {"input_format", "mp4"}, {"output_format", "mp3"}};
  // The wording differs by action, and each is checked exactly.
  EXPECT_EQ(run(&actions::extract_audio_from_video, settings).message,
            "ffmpeg not installed. Install with: brew install ffmpeg (macOS) or apt install "
            "ffmpeg (Linux)");
  EXPECT_EQ(run(&actions::compress_video, settings).message,
            "ffmpeg is not installed. Install it with: brew install ffmpeg (macOS) or apt "
            "install ffmpeg (Linux)");
  for (HandlerFunction handler : {&actions::generate_video_thumbnails,
                                  &actions::batch_convert_media, &actions::video_compress_bulk}) {
    EXPECT_EQ(run(handler, settings).message, "ffmpeg required");
  }
  // Still only the three videos: no output folder was made.
  EXPECT_EQ(tree_listing(h / "Videos").size(), 3u);
}

TEST_F(FfmpegActions, BulkRunsTwoAtATimeAndReportsInInputOrder) {
  // Each call takes 0.3 s, so parallel calls overlap long enough for most_at_once to see two.
  ScopedEnv sleep("FAKE_FFMPEG_SLEEP", "0.3");
  for (int i = 0; i < 5; ++i) {
    // 2 MiB plus i bytes each, so the sizes differ by file but all round to 2.0 MB.
    write_text(h / "Many" / fmt::format("v{}.mp4", i), std::string(2 * 1048576 + i, 'v'));
  }
  ActionResult result = run(&actions::video_compress_bulk,
                            {{"input_folder", (h / "Many").string()}, {"parallel", true}});
  ASSERT_TRUE(result.success) << result.message;
  // With parallel true, at most two calls run at once.
  EXPECT_EQ(fake.most_at_once(), 2);
  EXPECT_EQ(fake.calls().size(), 5u);
  std::vector<std::string> listed;
  std::vector<std::string> expected;
  for (const Json& record : result.data["files"]) listed.push_back(record["original"]);
  for (const fs::path& file : media_files_in(h / "Many", "*.mp4"))
    expected.push_back(file.filename());
  // Records follow the order of media_files_in, not the order in which the workers finish.
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(result.data["compressed_count"], 5);
  EXPECT_EQ(result.data["files"][0]["original_size_mb"], 2.0);
  // The 1000-byte output rounds to 0.0 MB. Five savings of just under 2 MB round to 10.00 in
  // total.
  EXPECT_EQ(result.data["files"][0]["compressed_size_mb"], 0.0);
  EXPECT_EQ(result.data["files"][0]["saved_mb"], 2.0);
  EXPECT_EQ(result.data["total_saved_mb"], 10.0);
  EXPECT_EQ(result.message, "Compressed 5 video(s), saved 10.00 MB");
  EXPECT_NE(out.find("  ✓ v0.mp4 → 2.0 MB saved"), std::string::npos) << out;

  fs::remove_all(h / "fake" / "calls");
  fs::create_directories(h / "fake" / "calls");
  result = run(&actions::video_compress_bulk, {{"input_folder", (h / "Many").string()}});
  // Without parallel, one call runs at a time.
  EXPECT_EQ(fake.most_at_once(), 1);
}

TEST_F(FfmpegActions, OriginalsAreDeletedOnlyForSmallerOutputs) {
  write_text(h / "Clips" / "small.mp4", std::string(5000, 'v'));
  // An output of 6000 bytes is larger than the 5000-byte input, so the original stays despite
  // delete_original.
  ScopedEnv bytes("FAKE_FFMPEG_BYTES", "6000");
  ActionResult result = run(&actions::compress_video,
                            {{"input_folder", (h / "Clips").string()}, {"delete_original", true}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_TRUE(fs::exists(h / "Clips" / "small.mp4"));
  EXPECT_EQ(out.find("Deleted original"), std::string::npos);

  ScopedEnv fewer("FAKE_FFMPEG_BYTES", "1000");
  result = run(&actions::compress_video,
               {{"input_folder", (h / "Clips").string()}, {"delete_original", true}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_FALSE(fs::exists(h / "Clips" / "small.mp4"));
  EXPECT_EQ(fs::file_size(h / "Clips" / "compressed" / "small_compressed.mp4"), 1000u);
  // compression_ratio is the saving as a percent of the input: (5000 - 1000) / 5000 * 100 = 80.0.
  EXPECT_EQ(result.data["files"][0]["compression_ratio"], 80.0);
  EXPECT_NE(out.find("  🗑️  Deleted original file"), std::string::npos);

  // Nothing written: the original stays, whatever delete_original says.
  write_text(h / "Clips" / "other.mp4", std::string(5000, 'v'));
  // small.mp4 is gone, so other.mp4 is the only video. Silent mode writes nothing, and other.mp4
  // stays.
  ScopedEnv mode("FAKE_FFMPEG_MODE", "silent");
  result = run(&actions::compress_video,
               {{"input_folder", (h / "Clips").string()}, {"delete_original", true}});
  EXPECT_FALSE(result.success);
  EXPECT_TRUE(fs::exists(h / "Clips" / "other.mp4"));
}

TEST_F(FfmpegActions, SizeFilterAndNothingLeft) {
  // max_size_mb 200 keeps only videos larger than 200 MB. The 4000-byte files all fall short, so
  // ffmpeg is never called and the run still succeeds.
  ActionResult result = run(&actions::compress_video,
                            {{"input_folder", (h / "Videos").string()}, {"max_size_mb", 200}});
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.message, "No videos larger than 200MB found");
  EXPECT_TRUE(fake.calls().empty());
}

TEST_F(FfmpegActions, AnOutputNamedAsItsInputIsRefused) {
  write_text(h / "Sounds" / "a.wav", "wave");
  // Converting wav to wav into the input's own folder would write a.wav over itself. It is refused
  // before any call, and the file keeps its content.
  ActionResult result =
      run(&actions::batch_convert_media, {{"input_folder", (h / "Sounds").string()},
                                          {"input_format", "wav"},
                                          {"output_format", "wav"},
                                          {"output_folder", (h / "Sounds").string()}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(read_text(h / "Sounds" / "a.wav"), "wave");
  EXPECT_TRUE(fake.calls().empty());
  // A format that would leave the output folder is refused.
  result = run(&actions::batch_convert_media, {{"input_folder", (h / "Sounds").string()},
                                               {"input_format", "wav"},
                                               {"output_format", "../x"}});
  EXPECT_FALSE(result.success);
}

TEST_F(FfmpegActions, AHungFfmpegIsEndedByTheRunStop) {
  ScopedEnv mode("FAKE_FFMPEG_MODE", "hang");
  // stop is shared with the stopper thread; RunStopScope puts it in place for the run below.
  auto stop = std::make_shared<RunStop>();
  RunStopScope scope(stop);
  // After 300 ms the thread requests the stop while the hung call is still running.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop->request();
  });
  const auto started = std::chrono::steady_clock::now();
  ActionResult result =
      run(&actions::extract_audio_from_video, {{"input_folder", (h / "Videos").string()}});
  // Joined before the checks so the thread never outlives stop or the references its lambda holds.
  stopper.join();
  // Finishing under 5 s shows that the hung call was ended and not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(result.success);
  // The first file is ended, the others are not started.
  EXPECT_EQ(result.data["errors"], Json::array({"a.mp4: stopped before ffmpeg finished"}));
  EXPECT_EQ(fake.calls().size(), 1u);
  // No output, finished or temporary, is left in audio_extracted.
  EXPECT_EQ(tree_listing(h / "Videos" / "audio_extracted").size(), 0u);
}

}  // namespace
}  // namespace pavix::testing
