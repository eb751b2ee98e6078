// The video actions with the real ffmpeg on a one-second video of its own test sources, the
// outputs read back by ffprobe.
#include <gtest/gtest.h>

#include "actions/media/media_actions.hpp"
#include "modules/media/media_files.hpp"
#include "support/action_test.hpp"

namespace pavix::testing {
namespace {
namespace fs = std::filesystem;

class RealFfmpeg : public ActionTest {};

TEST_F(RealFfmpeg, ExtractThumbnailAndCompress) {
  fs::create_directories(h / "Videos");
  // A name ffmpeg would read as a protocol or a pattern if it were not an absolute path.
  const fs::path video = h / "Videos" / "http:clip %d.mp4";
  make_video(video);

  ActionResult result = run(&actions::extract_audio_from_video, {{"input_folder", "~/Videos"}});
  ASSERT_TRUE(result.success) << result.message << result.data.dump();
  EXPECT_EQ(ffprobe(h / "Videos" / "audio_extracted" / "http:clip %d.mp3", "a:0", "codec_name"),
            "mp3");

  // Copying AAC into FLAC is refused by ffmpeg: the error entry holds the start of its message.
  result = run(&actions::extract_audio_from_video,
               {{"input_folder", "~/Videos"}, {"output_format", "flac"}});
  EXPECT_FALSE(result.success);
  ASSERT_EQ(result.data["errors"].size(), 1u);
  const std::string error = result.data["errors"][0];
  EXPECT_TRUE(error.starts_with("http:clip %d.mp4: ")) << error;
  EXPECT_NE(error.find("FLAC"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(h / "Videos" / "audio_extracted" / "http:clip %d.flac"));

  result = run(&actions::generate_video_thumbnails,
               {{"input_folder", "~/Videos"}, {"timestamp", "00:00:00.5"}});
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.data["generated_count"], 1);
  // ffprobe itself would read the "%d" as a pattern: it is shown a copy.
  const fs::path thumb = h / "thumb.jpg";
  fs::copy_file(h / "thumbnails" / "http:clip %d_thumb.jpg", thumb);
  EXPECT_EQ(ffprobe(thumb, "v:0", "codec_name"), "mjpeg");
  EXPECT_EQ(ffprobe(thumb, "v:0", "width"), "160");
  // A time past the end gives no image, no error entry, and success.
  result =
      run(&actions::generate_video_thumbnails,
          {{"input_folder", "~/Videos"}, {"output_folder", "~/late"}, {"timestamp", "00:00:09"}});
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.data["generated_count"], 0);
  EXPECT_TRUE(fs::is_empty(h / "late"));

  result = run(&actions::compress_video, {{"input_folder", "~/Videos"}, {"quality", "low"}});
  ASSERT_TRUE(result.success) << result.message << result.data.dump();
  const fs::path compressed = h / "Videos" / "compressed" / "http:clip %d_compressed.mp4";
  EXPECT_EQ(ffprobe(compressed, "v:0", "codec_name"), "h264");
  EXPECT_EQ(ffprobe(compressed, "a:0", "codec_name"), "aac");
}

}  // namespace
}  // namespace pavix::testing
