// resize_images and compress_images on images made by ImageMagick, read back by ImageMagick:
// sizes and proportions, pixels where they belong, formats and encoder quality, EXIF
// orientation, default output folders, the figures of each image, and the failures.
#include <gtest/gtest.h>

#include <cmath>

#include "actions/images/image_actions.hpp"
#include "modules/images/image_files.hpp"
#include "support/action_test.hpp"
#include "support/text_checks.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::decode;
using testing::has;
using testing::identify;
using testing::kBlue;
using testing::kRed;
using testing::near;
using testing::read_text;
using testing::write_text;

// Red on the left half, blue on the right.
void two_tone(const fs::path& path, int width, int height) {
  // Fills the whole image blue, then paints red over columns 0 to width / 2 - 1 on every row; for
  // a width of 400 that is columns 0 to 199. The file is written at encoder quality 95.
  testing::magick(
      {"-size", std::to_string(width) + "x" + std::to_string(height), "xc:blue", "-fill", "red",
       "-draw", "rectangle 0,0 " + std::to_string(width / 2 - 1) + "," + std::to_string(height - 1),
       "-quality", "95", path.string()});
}

class ShrinkActionsTest : public testing::ActionTest {};

// With one side given, the other follows the 400x300 proportion: width 80 gives 300 * 80 / 400 =
// 60, and height 60 gives 80. Both sides given stretch the image to exactly 80x80, and width 800
// enlarges it to 800x600.
TEST_F(ShrinkActionsTest, ResizeKeepsTheProportionsOrStretchesToBothSides) {
  two_tone(h / "Pics" / "photo.jpg", 400, 300);
  struct Case {
    Json size;
    int width;
    int height;
  };
  const std::vector<Case> cases = {
      {{{"width", 80}}, 80, 60},
      {{{"height", 60}}, 80, 60},
      {{{"width", 80}, {"height", 80}}, 80, 80},
      {{{"width", 800}}, 800, 600},
      {{{"width", 7}}, 7, 5},  // 5.25 truncated
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case writes into its own out<n> folder, given as an absolute path, so no case sees
    // another's output.
    const fs::path output = h / ("out" + std::to_string(n++));
    Json action = c.size;
    action["source_folder"] = "~/Pics";
    action["output_folder"] = output.string();
    ActionResult result = run(&actions::resize_images, action);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, "Resized 1 images");
    const std::string new_size = std::to_string(c.width) + "x" + std::to_string(c.height);
    ASSERT_EQ(result.data["images"].size(), 1u);
    // original and resized are full paths, and both sizes are written as width x height.
    EXPECT_EQ(result.data["images"][0], (Json{{"original", (h / "Pics" / "photo.jpg").string()},
                                              {"resized", (output / "photo.jpg").string()},
                                              {"original_size", "400x300"},
                                              {"new_size", new_size}}));
    EXPECT_TRUE(has(out, "  ✓ Resized: photo.jpg (400x300 → " + new_size + ")\n")) << out;
    const testing::Decoded image = decode(output / "photo.jpg");
    EXPECT_EQ(image.width, c.width) << action;
    EXPECT_EQ(image.height, c.height) << action;
    // The red and blue samples sit at one eighth and seven eighths of the width, at mid-height,
    // well inside each half. The 7x5 case is too narrow for this and checks only its size.
    if (c.width >= 40) {
      EXPECT_TRUE(near(image.at(c.width / 8, c.height / 2), kRed)) << action;
      EXPECT_TRUE(near(image.at(c.width * 7 / 8, c.height / 2), kBlue)) << action;
    }
  }
}

// With no output_folder, the outputs go to resized inside the source folder. b.png is taken from
// the sub folder, and notes.txt is not counted, as resized_count 2 shows.
TEST_F(ShrinkActionsTest, ResizeWritesIntoTheFoldersOwnResizedFolderAndFindsItAgain) {
  two_tone(h / "Pics" / "a.jpg", 400, 300);
  two_tone(h / "Pics" / "sub" / "b.png", 200, 100);
  write_text(h / "Pics" / "notes.txt", "not matched");
  ActionResult first = run(&actions::resize_images, {{"source_folder", "~/Pics"}, {"width", 100}});
  ASSERT_TRUE(first.success) << first.message;
  EXPECT_EQ(first.data["resized_count"], 2);
  EXPECT_EQ(first.data["output_folder"], (h / "Pics" / "resized").string());
  EXPECT_EQ(first.data["errors"], Json::array());
  EXPECT_TRUE(has(out, "\n  ✓ Resized 2 images\n\n")) << out;
  EXPECT_EQ(testing::tree_listing(h / "Pics" / "resized"),
            (std::vector<std::string>{"a.jpg", "b.png"}));

  // The outputs are found again and resized into the same place: each is read while its own
  // name is written, and comes out whole.
  ActionResult second = run(&actions::resize_images, {{"source_folder", "~/Pics"}, {"width", 50}});
  ASSERT_TRUE(second.success) << second.message;
  // There are four images now: the two originals and the two outputs in Pics/resized, which lies
  // under the source folder. Both a.jpg sources give width 50, and both b.png sources give 50x25
  // (200x100 scaled to width 50), so either write leaves these sizes.
  EXPECT_EQ(second.data["resized_count"], 4);
  EXPECT_EQ(decode(h / "Pics" / "resized" / "a.jpg").width, 50);
  EXPECT_EQ(decode(h / "Pics" / "resized" / "b.png").height, 25);
  // No resized folder appears inside resized; the second run's outputs go to the same two names.
  EXPECT_EQ(testing::tree_listing(h / "Pics" / "resized"),
            (std::vector<std::string>{"a.jpg", "b.png"}));
}

TEST_F(ShrinkActionsTest, ResizeWritesTheNamedFormatWithItsQuality) {
  two_tone(h / "in" / "shot.png", 300, 200);
  two_tone(h / "in" / "photo.jpg", 300, 200);
  // file_pattern *.jpg picks photo.jpg only. format PNG changes the written extension to .png, and
  // the record reports that renamed path.
  ActionResult png = run(&actions::resize_images, {{"source_folder", "~/in"},
                                                   {"output_folder", "~/as_png"},
                                                   {"file_pattern", "*.jpg"},
                                                   {"width", 150},
                                                   {"format", "PNG"}});
  ASSERT_TRUE(png.success) << png.message;
  EXPECT_EQ(read_text(h / "as_png" / "photo.png").substr(0, 4), "\x89PNG");
  EXPECT_EQ(png.data["images"][0]["resized"], (h / "as_png" / "photo.png").string());

  ActionResult jpeg = run(&actions::resize_images, {{"source_folder", "~/in"},
                                                    {"output_folder", "~/as_jpeg"},
                                                    {"pattern", "*.png"},
                                                    {"width", 150},
                                                    {"format", "jpeg"},
                                                    {"quality", 40}});
  ASSERT_TRUE(jpeg.success) << jpeg.message;
  // Lowercase jpeg is accepted and gives the extension .jpeg. %Q reads back encoder quality 40,
  // and 300x200 at width 150 comes out 150x100.
  EXPECT_EQ(identify(h / "as_jpeg" / "shot.jpeg", "%m %Q %wx%h"), "JPEG 40 150x100");

  // Without a format, the input's own, at the default quality.
  ActionResult same =
      run(&actions::resize_images,
          {{"source_folder", "~/in"}, {"output_folder", "~/same"}, {"height", 100}});
  ASSERT_TRUE(same.success) << same.message;
  // JPEG input stays JPEG and is written at quality 85 when no quality is given. Height 100 on a
  // 300x200 image gives width 150.
  EXPECT_EQ(identify(h / "same" / "photo.jpg", "%m %Q"), "JPEG 85");
  EXPECT_EQ(identify(h / "same" / "shot.png", "%m %wx%h"), "PNG 150x100");
}

TEST_F(ShrinkActionsTest, ResizeTakesThePhotoAsItIsShown) {
  // Stored landscape with a red top-left corner, tagged to be shown turned a quarter clockwise:
  // shown portrait, the red corner at the top right.
  testing::magick({"-size", "400x300", "xc:blue", "-fill", "red", "-draw", "rectangle 0,0 99,74",
                   (h / "in" / "turned.jpg").string()});
  // Orientation 6 is the EXIF value for a quarter turn clockwise.
  testing::set_jpeg_orientation(h / "in" / "turned.jpg", 6);
  ActionResult result =
      run(&actions::resize_images,
          {{"source_folder", "~/in"}, {"output_folder", "~/out"}, {"width", 150}});
  ASSERT_TRUE(result.success) << result.message;
  // The figures are in shown orientation: original_size reads 300x400 though the file stores
  // 400x300, and width 150 gives 150 * 400 / 300 = 200.
  EXPECT_EQ(result.data["images"][0]["original_size"], "300x400");
  EXPECT_EQ(result.data["images"][0]["new_size"], "150x200");
  const testing::Decoded image = decode(h / "out" / "turned.jpg");
  ASSERT_EQ(image.width, 150);
  ASSERT_EQ(image.height, 200);
  // Turned clockwise, stored columns 0-99 and rows 0-74 become shown columns 225-299 and rows
  // 0-99. Halved, they are columns 112-149 and rows 0-49, so (140, 10) is red while (10, 10) and
  // (140, 190) are blue.
  EXPECT_TRUE(near(image.at(140, 10), kRed));
  EXPECT_TRUE(near(image.at(10, 10), kBlue));
  EXPECT_TRUE(near(image.at(140, 190), kBlue));
}

TEST_F(ShrinkActionsTest, ResizeTakesThePreviousStepsImages) {
  two_tone(h / "a" / "one.JPG", 100, 50);
  two_tone(h / "b" / "two.webp", 100, 50);
  write_text(h / "a" / "doc.pdf", "%PDF");
  // The previous step's data mixes a plain path, an object with path and an object with file.
  // doc.pdf is dropped because it is not an image.
  ActionResult result = run(
      &actions::resize_images,
      {{"use_previous_data", true},
       {"width", 20},
       {"data",
        {"~/a/one.JPG", {{"path", (h / "a" / "doc.pdf").string()}}, {{"file", "~/b/two.webp"}}}}});
  ASSERT_TRUE(result.success) << result.message;
  // The output folder is a/resized, the folder of the first entry, and two.webp from b is written
  // there too. The uppercase .JPG name and the WebP format are both kept.
  EXPECT_EQ(result.data["output_folder"], (h / "a" / "resized").string());
  EXPECT_EQ(testing::tree_listing(h / "a" / "resized"),
            (std::vector<std::string>{"one.JPG", "two.webp"}));
  // 100x50 at width 20 gives 20x10, still WebP.
  EXPECT_EQ(identify(h / "a" / "resized" / "two.webp", "%m %wx%h"), "WEBP 20x10");

  // None kept: ~/resized_images is made, and nothing is found.
  ActionResult none = run(&actions::resize_images,
                          {{"use_previous_data", true}, {"width", 20}, {"data", {"~/a/doc.pdf"}}});
  EXPECT_FALSE(none.success);
  EXPECT_EQ(none.message, "No images found");
  EXPECT_TRUE(fs::is_directory(h / "resized_images"));
}

TEST_F(ShrinkActionsTest, ResizeFailuresAndImagesThatFail) {
  fs::create_directories(h / "empty");
  struct Case {
    Json action;
    std::string message;
  };
  // Width and height of 0 count as not given. The format and quality errors come from an empty
  // folder, so those values are checked before the search that would otherwise report No images
  // found.
  const std::vector<Case> cases = {
      {{{"source_folder", "~/empty"}}, "Must specify at least 'width' or 'height'"},
      {{{"source_folder", "~/empty"}, {"width", 0}, {"height", 0}},
       "Must specify at least 'width' or 'height'"},
      {{{"source_folder", "~/nowhere"}, {"width", 10}},
       "Input folder not found: " + (h / "nowhere").string()},
      {{{"source_folder", "~/empty"}, {"width", 10}}, "No images found"},
      {{{"source_folder", "~/empty"}, {"width", 10}, {"format", "HEIC"}},
       "Unsupported format: 'HEIC' (use JPEG, PNG, WEBP, GIF, TIFF or BMP)"},
      {{{"source_folder", "~/empty"}, {"width", 10}, {"quality", 101}},
       "quality must be a whole number from 1 to 100 (got 101)"},
  };
  for (const Case& c : cases) {
    ActionResult result = run(&actions::resize_images, c.action);
    EXPECT_FALSE(result.success) << c.action;
    EXPECT_EQ(result.message, c.message) << c.action;
  }
  EXPECT_TRUE(fs::is_directory(h / "empty" / "resized"));  // made before "No images found"

  // One good file and one that is not an image: the good one is resized, yet the run as a whole
  // fails. The error record names the bad file with the decoder's message, the log gets an Error
  // resizing line, and no bad.jpg output is left.
  two_tone(h / "mixed" / "good.jpg", 40, 20);
  write_text(h / "mixed" / "bad.jpg", "this is no image");
  ActionResult result = run(&actions::resize_images, {{"source_folder", "~/mixed"}, {"width", 20}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Resized 1 images, 1 errors");
  ASSERT_EQ(result.data["errors"].size(), 1u);
  EXPECT_EQ(result.data["errors"][0]["file"], (h / "mixed" / "bad.jpg").string());
  EXPECT_TRUE(has(result.data["errors"][0]["error"].get<std::string>(),
                  "is not a JPEG, PNG, WebP, GIF or TIFF image"));
  EXPECT_TRUE(has(log(), "Error resizing " + (h / "mixed" / "bad.jpg").string() + ": ")) << log();
  EXPECT_FALSE(fs::exists(h / "mixed" / "resized" / "bad.jpg"));
}

// KiB as the action prints them: rounded towards minus infinity.
long long floor_kib(long long bytes) {
  // std::floor is used rather than a cast, so a negative saving of -1500 bytes prints -2 rather
  // than -1, while 1500 prints 1.
  return static_cast<long long>(std::floor(static_cast<double>(bytes) / 1024.0));
}

TEST_F(ShrinkActionsTest, CompressReencodesAndReportsWhatEachImageSaved) {
  testing::magick({"-size", "600x400", "plasma:red-blue", "-quality", "98",
                   (h / "Blog" / "hero.jpg").string()});
  // A two-colour PNG that only grows when written again as 8-bit grey.
  testing::magick({"-size", "300x300", "pattern:checkerboard", "-type", "bilevel",
                   (h / "Blog" / "grid.png").string()});
  // Only quality is given, so the output folder falls back to compressed inside the source folder.
  ActionResult result =
      run(&actions::compress_images, {{"source_folder", "~/Blog"}, {"quality", 30}});
  ASSERT_TRUE(result.success) << result.message;
  const fs::path output = h / "Blog" / "compressed";
  EXPECT_EQ(result.data["output_folder"], output.string());
  EXPECT_EQ(result.data["compressed_count"], 2);
  long long total = 0;
  bool grew = false;
  for (const Json& record : result.data["images"]) {
    const std::string name = record["file"];
    const long long original = record["original_size"];
    const long long compressed = record["compressed_size"];
    const long long saved = record["saved"];
    // original_size is the source's byte count and compressed_size the written file's, both
    // checked against the files on disk.
    EXPECT_EQ(original, static_cast<long long>(fs::file_size(h / "Blog" / name)));
    EXPECT_EQ(compressed, static_cast<long long>(fs::file_size(output / name)));
    EXPECT_EQ(saved, original - compressed);
    char reduction[32];
    // reduction is saved as a percent of the original with one decimal: 300 saved of 1000 gives
    // "30.0%", and an image that grows gives a negative figure.
    std::snprintf(reduction, sizeof reduction, "%.1f%%", 100.0 * saved / original);
    EXPECT_EQ(record["reduction"], reduction);
    // The printed line passes each figure through floor_kib, so 5000 bytes show as 4KB.
    EXPECT_TRUE(has(out, "  ✓ Compressed: " + name + " (" + std::to_string(floor_kib(original)) +
                             "KB → " + std::to_string(floor_kib(compressed)) + "KB, saved " +
                             std::to_string(floor_kib(saved)) + "KB)\n"))
        << out;
    total += saved;
    // grew is set only when grid.png comes out larger than it went in.
    grew = grew || (name == "grid.png" && saved < 0);
  }
  EXPECT_TRUE(grew);  // a negative saving is reported as it is
  // The total is the plain sum of the savings, negative ones included. The message and the summary
  // line both floor it to KB.
  EXPECT_EQ(result.data["total_saved_bytes"], total);
  EXPECT_EQ(result.message,
            "Compressed 2 images, saved " + std::to_string(floor_kib(total)) + "KB");
  EXPECT_TRUE(has(out, "\n  ✓ Compressed 2 images, saved " + std::to_string(floor_kib(total)) +
                           "KB total\n\n"));
  // The JPEG is written at quality 30 and keeps its size. The PNG stays PNG at 300x300.
  EXPECT_EQ(identify(output / "hero.jpg", "%m %Q %wx%h"), "JPEG 30 600x400");
  EXPECT_EQ(identify(output / "grid.png", "%m %wx%h"), "PNG 300x300");
}

// max_width 200 cuts wide.jpg from 400x100 to 200x50. tall.png is already within the width, so
// max_height 200 cuts it from 100x400 to 50x200. convert_to_webp renames both to .webp.
TEST_F(ShrinkActionsTest, CompressShrinksByWidthElseHeightAndWritesWebp) {
  two_tone(h / "in" / "wide.jpg", 400, 100);
  two_tone(h / "in" / "tall.png", 100, 400);
  ActionResult result = run(&actions::compress_images, {{"source_folder", "~/in"},
                                                        {"output_folder", "~/out"},
                                                        {"max_width", 200},
                                                        {"max_height", 200},
                                                        {"convert_to_webp", true}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(testing::tree_listing(h / "out"), (std::vector<std::string>{"tall.webp", "wide.webp"}));
  // A WebP file is a RIFF container whose bytes 8 to 11 read WEBP.
  EXPECT_EQ(read_text(h / "out" / "wide.webp").substr(8, 4), "WEBP");
  EXPECT_EQ(identify(h / "out" / "wide.webp", "%m %wx%h"), "WEBP 200x50");
  EXPECT_EQ(identify(h / "out" / "tall.webp", "%m %wx%h"), "WEBP 50x200");
  const testing::Decoded wide = decode(h / "out" / "wide.webp");
  // Tolerance 20 allows for lossy WebP; the samples lie 10 pixels inside each edge.
  EXPECT_TRUE(near(wide.at(10, 25), kRed, 20));
  EXPECT_TRUE(near(wide.at(190, 25), kBlue, 20));
}

// kept.webp is neither JPEG nor PNG and convert_to_webp is off, so it is refused. The older
// out/kept.webp must not be measured as its output.
TEST_F(ShrinkActionsTest, AnImageNotWrittenNeverTakesTheFiguresOfAFileOfItsName) {
  two_tone(h / "in" / "kept.webp", 60, 40);
  write_text(h / "out" / "kept.webp", "an older file of the same name");
  ActionResult result =
      run(&actions::compress_images,
          {{"use_previous_data", true}, {"output_folder", "~/out"}, {"data", {"~/in/kept.webp"}}});
  // A refused image is logged but does not fail the run; the count, the saving and the image list
  // all stay empty.
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.message, "Compressed 0 images, saved 0KB");
  EXPECT_EQ(result.data["images"], Json::array());
  EXPECT_EQ(read_text(h / "out" / "kept.webp"), "an older file of the same name");
  EXPECT_TRUE(has(log(), "Error compressing " + (h / "in" / "kept.webp").string() +
                             ": only .jpg, .jpeg and .png files are compressed in their own "
                             "format"))
      << log();
}

}  // namespace
}  // namespace pavix
