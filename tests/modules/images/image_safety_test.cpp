// What the image actions refuse to read and how they write: files that only claim to be images,
// truncated files, a small file declaring a huge canvas, an output written onto the image being
// read, several images sharing one output name while both processors work, and reports in the
// files' order.
#include <gtest/gtest.h>

#include "actions/images/image_actions.hpp"
#include "modules/images/image_files.hpp"
#include "support/action_test.hpp"
#include "support/text_checks.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::decode;
using testing::has;
using testing::kBlue;
using testing::kRed;
using testing::near;
using testing::read_text;
using testing::write_text;

// The fixture adds nothing of its own; the tests use the run, log() and out members it inherits
// from testing::ActionTest.
class ImageSafetyTest : public testing::ActionTest {};

// Five of the six inputs must be refused on their content, whatever their names say. The only one
// accepted is really_gif.png, which holds GIF bytes.
TEST_F(ImageSafetyTest, OnlyJpegPngWebpGifAndTiffAreRead) {
  write_text(h / "in" / "notes.jpg", "plain text");
  write_text(h / "in" / "vector.png",
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>");
  // The "PPM:" prefix makes convert write Netpbm bytes under a .png name. The refusal has to come
  // from reading the content, since the extension alone would let it through.
  testing::magick({"-size", "10x10", "xc:red", "PPM:" + (h / "in" / "netpbm.png").string()});
  testing::magick({"-size", "10x10", "xc:red", (h / "in" / "bitmap.bmp").string()});
  write_text(h / "in" / "empty.webp", "");
  testing::magick({"-size", "10x10", "xc:red", "GIF:" + (h / "in" / "really_gif.png").string()});
  // The box from (0,0) to (5,5) is valid for every 10x10 input, so any refusal comes from the file
  // rather than from the settings.
  ActionResult result =
      run(&actions::crop_images,
          {{"input_folder", "~/in"}, {"output_folder", "~/out"}, {"right", 5}, {"bottom", 5}});
  ASSERT_TRUE(result.success) << result.message;
  // The GIF is read as what it is, whatever its name says.
  EXPECT_EQ(result.data["cropped_files"], Json::array({(h / "out" / "really_gif.png").string()}));
  // Each refused file gets its own log line, with the path given twice: once as the file being
  // cropped and once inside the reader's message. Each one must also leave no output.
  for (const char* name : {"notes.jpg", "vector.png", "netpbm.png", "bitmap.bmp", "empty.webp"}) {
    EXPECT_TRUE(has(log(), "Error cropping " + (h / "in" / name).string() + ": " +
                               (h / "in" / name).string() +
                               " is not a JPEG, PNG, WebP, GIF or TIFF image"))
        << name << "\n"
        << log();
    EXPECT_FALSE(fs::exists(h / "out" / name)) << name;
  }
}

// Both files are cut to 60% of their bytes, so their headers are still readable but the pixel data
// ends early. For example, a 10000-byte file keeps 6000 bytes.
TEST_F(ImageSafetyTest, TruncatedFilesFail) {
  testing::magick({"-size", "300x200", "plasma:", (h / "in" / "cut.jpg").string()});
  testing::magick({"-size", "300x200", "plasma:", (h / "in" / "cut.png").string()});
  for (const char* name : {"cut.jpg", "cut.png"}) {
    const std::string whole = read_text(h / "in" / name);
    write_text(h / "in" / name, whole.substr(0, whole.size() * 6 / 10));
  }
  ActionResult resized =
      run(&actions::resize_images,
          {{"source_folder", "~/in"}, {"output_folder", "~/out"}, {"width", 100}});
  // Resize counts the failures in its message and fails the action. For convert only the message
  // is checked, and it reports nothing converted.
  EXPECT_FALSE(resized.success);
  EXPECT_EQ(resized.message, "Resized 0 images, 2 errors");
  ActionResult converted =
      run(&actions::convert_image_format,
          {{"input_folder", "~/in"}, {"output_folder", "~/conv"}, {"output_format", "webp"}});
  EXPECT_EQ(converted.message, "Converted 0 images to WEBP");
  // Neither action may leave a partial output behind for a file it could not read.
  EXPECT_EQ(testing::tree_listing(h / "out"), std::vector<std::string>{});
  EXPECT_EQ(testing::tree_listing(h / "conv"), std::vector<std::string>{});
}

// The 16x16 JPEG is relabelled as 60000x60000. With 3 bands that is 10,800,000,000 values, far
// over 500,000,000, so it must be refused from the header before any decoding.
TEST_F(ImageSafetyTest, ASmallFileDeclaringAHugeCanvasIsRefusedFromItsHeader) {
  testing::magick({"-size", "16x16", "xc:red", (h / "in" / "bomb.jpg").string()});
  testing::set_jpeg_declared_size(h / "in" / "bomb.jpg", 60000, 60000);
  const std::string expected =
      "the image is too large: 60000x60000 pixels with 3 bands is more than the 500000000 values "
      "allowed";
  ActionResult resized =
      run(&actions::resize_images,
          {{"source_folder", "~/in"}, {"output_folder", "~/out"}, {"width", 100}});
  // Resize reports each failure as a record in data["errors"], with the reason under "error".
  ASSERT_EQ(resized.data["errors"].size(), 1u);
  EXPECT_EQ(resized.data["errors"][0]["error"], expected);
  ActionResult rotated =
      run(&actions::rotate_images, {{"input_folder", "~/in"}, {"output_folder", "~/out"}});
  EXPECT_EQ(rotated.message, "Rotated 0 images by 90°");
  EXPECT_TRUE(has(log(), "Error rotating " + (h / "in" / "bomb.jpg").string() + ": " + expected))
      << log();
  // An output that would be as large is refused too.
  testing::solid_image(h / "small" / "a.png", 10, 10, "red");
  // A crop box of 1,000,000 x 1,000,000 on a 10x10 image asks for an output canvas over the same
  // limit, so nothing is cropped.
  ActionResult huge = run(&actions::crop_images, {{"input_folder", "~/small"},
                                                  {"output_folder", "~/out"},
                                                  {"right", 1'000'000},
                                                  {"bottom", 1'000'000}});
  EXPECT_EQ(huge.message, "Cropped 0 images");
}

// The output folder is the input folder, so each result is written over the file being read. Both
// outputs must still decode at full rotated size.
TEST_F(ImageSafetyTest, AnOutputWrittenOverItsOwnInputComesOutWhole) {
  testing::magick({"-size", "60x40", "xc:blue", "-fill", "red", "-draw", "rectangle 0,0 14,9",
                   (h / "in" / "pic.png").string()});
  testing::magick({"-size", "60x40", "xc:blue", "-fill", "red", "-draw", "rectangle 0,0 14,9",
                   (h / "in" / "pic.jpg").string()});
  // A 90-degree clockwise turn of 60x40 gives 40x60. The red block 0..14 x 0..9 lands at x 30..39,
  // y 0..14, which is why (35,5) is checked.
  ActionResult result = run(&actions::rotate_images,
                            {{"input_folder", "~/in"}, {"output_folder", "~/in"}, {"degrees", 90}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Rotated 2 images by 90°");
  for (const char* name : {"pic.png", "pic.jpg"}) {
    const testing::Decoded image = decode(h / "in" / name);
    ASSERT_EQ(image.width, 40) << name;
    ASSERT_EQ(image.height, 60) << name;
    EXPECT_TRUE(near(image.at(35, 5), kRed)) << name;
  }
  // No temporary file is left behind.
  EXPECT_EQ(testing::tree_listing(h / "in"), (std::vector<std::string>{"pic.jpg", "pic.png"}));
}

// All three same.png files map to out/same.png, so which colour ends up there depends on which one
// is written last.
TEST_F(ImageSafetyTest, ImagesOfOneNameLeaveTheLatestInTheListAndReportInOrder) {
  // Twelve images in four folders; the three named same.png are red, blue, red.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a/same.png", "red"},
      {"b/same.png", "blue"},
      {"c/same.png", "red"},
  };
  // The nine grey images in d, each a different width, add more work alongside the three that
  // collide.
  for (const auto& [name, colour] : files) testing::solid_image(h / "in" / name, 64, 48, colour);
  for (int i = 0; i < 9; ++i) {
    testing::solid_image(h / "in" / "d" / ("p" + std::to_string(i) + ".png"), 64 + i, 48, "gray");
  }
  // Three rounds are run so that a winner that varies from run to run would show up.
  for (int round = 0; round < 3; ++round) {
    ActionResult result =
        run(&actions::resize_images,
            {{"source_folder", "~/in"}, {"output_folder", "~/out"}, {"width", 32}});
    ASSERT_TRUE(result.success) << result.message;
    ASSERT_EQ(result.data["images"].size(), 12u);
    // The records and the printed lines follow the search's order.
    std::size_t at = 0;
    std::string latest_same;
    for (const Json& record : result.data["images"]) {
      const fs::path original = record["original"].get<std::string>();
      const std::string line = "  ✓ Resized: " + original.filename().string() + " (";
      const std::size_t found = out.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << out;
      at = found + line.size();
      // After the loop this holds the folder of the last same.png record: a, b or c.
      if (original.filename() == "same.png") latest_same = original.parent_path().filename();
    }
    // Folders a and c are red and b is blue, so the output should be blue only when b comes last.
    const bool red = latest_same != "b";
    EXPECT_TRUE(near(decode(h / "out" / "same.png").at(16, 12), red ? kRed : kBlue))
        << "latest: " << latest_same;
  }
}

// PNG to PNG is lossless, so tolerance 0 shows the second run read the new blue file rather than
// reusing the red one.
TEST_F(ImageSafetyTest, AFileRewrittenBetweenTwoRunsIsReadAgain) {
  // One process runs the action twice (as the daemon does): the second run sees the new file.
  testing::solid_image(h / "in" / "pic.png", 32, 32, "red");
  const Json action = {
      {"input_folder", "~/in"}, {"output_folder", "~/out"}, {"output_format", "png"}};
  ASSERT_TRUE(run(&actions::convert_image_format, action).success);
  EXPECT_TRUE(near(decode(h / "out" / "pic.png").at(3, 3), kRed, 0));
  testing::solid_image(h / "in" / "pic.png", 32, 32, "blue");
  ASSERT_TRUE(run(&actions::convert_image_format, action).success);
  EXPECT_TRUE(near(decode(h / "out" / "pic.png").at(3, 3), kBlue, 0));
}

}  // namespace
}  // namespace pavix
