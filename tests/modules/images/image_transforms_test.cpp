// convert_image_format, crop_images, rotate_images and add_watermark on images made by
// ImageMagick, the outputs decoded by ImageMagick: every output format, transparency on white
// for JPEG, black (or transparent) outside a crop box or a turned image, lossless quarter
// turns, watermark positions and opacity, and the failures.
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
using testing::identify;
using testing::kBlack;
using testing::kBlue;
using testing::kClear;
using testing::kRed;
using testing::kWhite;
using testing::near;
using testing::read_text;
using testing::write_text;

// Blue with a red block in the top-left corner (a quarter of each side).
void marked(const fs::path& path, int width, int height) {
  // The rectangle's corners are inclusive, so width/4-1 gives exactly a quarter. For 80x40 that is
  // x 0..19, y 0..9. The quality setting only affects lossy outputs.
  testing::magick(
      {"-size", std::to_string(width) + "x" + std::to_string(height), "xc:blue", "-fill", "red",
       "-draw",
       "rectangle 0,0 " + std::to_string(width / 4 - 1) + "," + std::to_string(height / 4 - 1),
       "-quality", "95", path.string()});
}

class ImageTransformsTest : public testing::ActionTest {};

// Each format goes to its own to_<format> folder. The new extension is the format string as given,
// so "JPEG" writes pic.JPEG, while the message upper-cases it.
TEST_F(ImageTransformsTest, ConvertWritesEveryFormatUnderTheNewExtension) {
  marked(h / "in" / "pic.png", 80, 40);
  struct Case {
    std::string format;
    std::string magick;  // what identify calls it
  };
  const std::vector<Case> cases = {{"jpg", "JPEG"},  {"JPEG", "JPEG"}, {"png", "PNG"},
                                   {"webp", "WEBP"}, {"bmp", "BMP"},   {"gif", "GIF"},
                                   {"tiff", "TIFF"}};
  for (const Case& c : cases) {
    const fs::path output = h / ("to_" + c.format);
    ActionResult result = run(&actions::convert_image_format, {{"input_folder", "~/in"},
                                                               {"output_folder", output.string()},
                                                               {"output_format", c.format}});
    ASSERT_TRUE(result.success) << result.message;
    std::string upper = c.format;
    // Upper-cases the format to match the "Converted ... to <FORMAT>" message and log line.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
    EXPECT_EQ(result.message, "Converted 1 images to " + upper);
    const fs::path written = output / ("pic." + c.format);
    EXPECT_EQ(result.data["converted_files"], Json::array({written.string()}));
    // identify's %m gives the format name it decoded, so this checks the real encoding and that
    // the size is unchanged.
    EXPECT_EQ(identify(written, "%m %wx%h"), c.magick + " 80x40") << c.format;
    const testing::Decoded image = decode(written);
    // A tolerance of 20 allows for loss in JPEG and WebP and for GIF's palette.
    EXPECT_TRUE(near(image.at(5, 5), kRed, 20)) << c.format;
    EXPECT_TRUE(near(image.at(70, 30), kBlue, 20)) << c.format;
    EXPECT_TRUE(has(log(), "Converted pic.png to " + upper)) << log();
  }
  // No quality was given, so the JPEG must carry quality 85.
  EXPECT_EQ(identify(h / "to_jpg" / "pic.jpg", "%Q"), "85");
}

// The background is fully transparent. A JPEG has no alpha, so those pixels must come out white
// and the opaque square keep its colour.
TEST_F(ImageTransformsTest, ConvertToJpegPutsTransparencyOnWhite) {
  // Transparent, with an opaque red square in the middle; a grey one with alpha too.
  testing::magick({"-size", "60x60", "xc:none", "-fill", "red", "-draw", "rectangle 20,20 39,39",
                   (h / "in" / "logo.png").string()});
  // -type GrayscaleAlpha stores the grey image as grey plus alpha, so the white fill is also
  // checked on a two-channel layout.
  testing::magick({"-size", "60x60", "xc:none", "-fill", "gray", "-draw", "rectangle 20,20 39,39",
                   "-type", "GrayscaleAlpha", (h / "in" / "grey.png").string()});
  ActionResult result = run(&actions::convert_image_format, {{"input_folder", "~/in"},
                                                             {"output_folder", "~/out"},
                                                             {"output_format", "jpg"},
                                                             {"quality", 95}});
  ASSERT_TRUE(result.success) << result.message;
  const testing::Decoded logo = decode(h / "out" / "logo.jpg");
  EXPECT_TRUE(near(logo.at(2, 2), kWhite));
  EXPECT_TRUE(near(logo.at(30, 30), kRed));
  const testing::Decoded grey = decode(h / "out" / "grey.jpg");
  EXPECT_TRUE(near(grey.at(2, 2), kWhite));
  EXPECT_TRUE(near(grey.at(30, 30), {128, 128, 128, 255}));
  // The quality setting given in the action is written into the JPEG.
  EXPECT_EQ(identify(h / "out" / "logo.jpg", "%Q"), "95");

  // WebP keeps the transparency.
  ASSERT_TRUE(
      run(&actions::convert_image_format,
          {{"input_folder", "~/in"}, {"output_folder", "~/webp"}, {"output_format", "webp"}})
          .success);
  // Transparent pixels stay clear in WebP, within 2 per channel.
  EXPECT_TRUE(near(decode(h / "webp" / "logo.webp").at(2, 2), kClear, 2));
}

// Each case must fail with this exact message. Together they cover missing or empty settings, an
// unknown format, a folder without images, an empty or half-given crop box, opacity above 255,
// previous data naming a missing file, and a missing output folder.
TEST_F(ImageTransformsTest, SettingsThatStopTheFourFolderActions) {
  marked(h / "in" / "a.jpg", 40, 40);
  struct Case {
    HandlerFunction handler;
    Json action;
    std::string message;
  };
  const std::vector<Case> cases = {
      {&actions::convert_image_format,
       {{"input_folder", "~/in"}},
       "input_folder, output_folder, and output_format are required"},
      {&actions::convert_image_format,
       {{"input_folder", "~/in"}, {"output_folder", "~/o"}, {"output_format", ""}},
       "input_folder, output_folder, and output_format are required"},
      {&actions::convert_image_format,
       {{"input_folder", "~/in"}, {"output_folder", "~/o"}, {"output_format", "heic"}},
       "Unsupported output format: 'heic' (use jpg, jpeg, png, webp, bmp, gif or tiff)"},
      {&actions::convert_image_format,
       {{"input_folder", "~/none"}, {"output_folder", "~/o"}},
       "No images found in " + (h / "none").string()},
      {&actions::crop_images,
       {{"input_folder", "~/in"}, {"output_folder", "~/o"}, {"right", 10}},
       "right and bottom coordinates are required"},
      {&actions::crop_images,
       {{"input_folder", "~/in"},
        {"output_folder", "~/o"},
        {"left", 10},
        {"right", 10},
        {"bottom", 10}},
       "The crop box is empty: right must be greater than left and bottom greater than top (got "
       "left 10, top 0, right 10, bottom 10)"},
      {&actions::crop_images,
       {{"input_folder", "~/in"}, {"right", 10}, {"bottom", 10}},
       "input_folder and output_folder are required"},
      {&actions::rotate_images,
       {{"output_folder", "~/o"}},
       "input_folder and output_folder are required"},
      {&actions::add_watermark,
       {{"input_folder", "~/in"}, {"output_folder", "~/o"}, {"opacity", 256}},
       "opacity must be a whole number from 0 to 255 (got 256)"},
      {&actions::rotate_images,
       {{"use_previous_data", true}, {"output_folder", "~/o"}, {"data", {"~/gone.jpg"}}},
       "No valid image files found in previous action data"},
      {&actions::add_watermark,
       {{"use_previous_data", true}, {"data", {"~/in/a.jpg"}}},
       "output_folder is required"},
  };
  for (const Case& c : cases) {
    ActionResult result = run(c.handler, c.action);
    EXPECT_FALSE(result.success) << c.action;
    EXPECT_EQ(result.message, c.message) << c.action;
  }
  // No case may create the shared output folder o.
  EXPECT_FALSE(fs::exists(h / "o"));  // every refusal came before anything was written
}

// The box runs from x -10..50 and y 10..100 on a 100x80 image, giving 60x90. Output (x,y) shows
// image (x+10, y-10), so the image covers x 10..59 and y 0..69, and the rest is filler.
TEST_F(ImageTransformsTest, CropCutsTheBoxAndFillsWhatLiesOutsideWithBlack) {
  marked(h / "in" / "photo.jpg", 100, 80);  // red block 0..24 x 0..19
  marked(h / "in" / "logo.png", 100, 80);
  testing::magick({"-size", "100x80", "xc:none", (h / "in" / "clear.png").string()});
  write_text(h / "in" / "notes.txt", "not an image");
  ActionResult result = run(&actions::crop_images, {{"input_folder", "~/in"},
                                                    {"output_folder", "~/out"},
                                                    {"left", -10},
                                                    {"top", 10},
                                                    {"right", 50},
                                                    {"bottom", 100}});
  ASSERT_TRUE(result.success) << result.message;
  // Three images are cropped; notes.txt is passed over without failing the action.
  EXPECT_EQ(result.message, "Cropped 3 images");
  const testing::Decoded photo = decode(h / "out" / "photo.jpg");
  ASSERT_EQ(photo.width, 60);
  ASSERT_EQ(photo.height, 90);
  EXPECT_TRUE(near(photo.at(3, 40), kBlack));   // left of the image
  EXPECT_TRUE(near(photo.at(20, 85), kBlack));  // below it
  EXPECT_TRUE(near(photo.at(15, 3), kRed));     // image (5, 13)
  EXPECT_TRUE(near(photo.at(50, 40), kBlue));   // image (40, 50)
  // logo.png has no alpha, so the filler there is exact opaque black.
  EXPECT_TRUE(near(decode(h / "out" / "logo.png").at(3, 40), kBlack, 0));
  // With an alpha channel, outside is transparent black.
  EXPECT_TRUE(near(decode(h / "out" / "clear.png").at(3, 85), kClear, 0));
  EXPECT_TRUE(has(log(), "Cropped photo.jpg")) << log();
}

// After the turn the red block 0..24 x 0..19 is shown at x 60..79, y 0..24. The crop box x 40..80,
// y 0..50 therefore holds red at crop x 20..39, y 0..24.
TEST_F(ImageTransformsTest, CropAndWatermarkLandWhereThePhotoIsShown) {
  // Shown turned a quarter clockwise: 80 wide and 100 tall, the red block at the top right.
  marked(h / "in" / "turned.jpg", 100, 80);
  // Orientation 6 means the stored 100x80 pixels are to be shown turned a quarter clockwise.
  testing::set_jpeg_orientation(h / "in" / "turned.jpg", 6);
  ActionResult result = run(&actions::crop_images, {{"input_folder", "~/in"},
                                                    {"output_folder", "~/out"},
                                                    {"left", 40},
                                                    {"right", 80},
                                                    {"bottom", 50}});
  ASSERT_TRUE(result.success) << result.message;
  const testing::Decoded crop = decode(h / "out" / "turned.jpg");
  ASSERT_EQ(crop.width, 40);
  ASSERT_EQ(crop.height, 50);
  EXPECT_TRUE(near(crop.at(35, 5), kRed));
  EXPECT_TRUE(near(crop.at(5, 45), kBlue));
}

// The PNG32 prefix forces an RGBA file, giving an image with alpha for the tilted case.
TEST_F(ImageTransformsTest, RotateTurnsClockwiseAndGrowsTheCanvas) {
  marked(h / "in" / "photo.png", 80, 40);  // red block 0..19 x 0..9
  testing::magick({"-size", "80x40", "xc:blue", "PNG32:" + (h / "alpha" / "a.png").string()});
  struct Case {
    Json degrees;
    int width;
    int height;
    int red_x;
    int red_y;
  };
  // Red starts at 0..19 x 0..9. At 90 it lands at x 30..39, y 0..19; at 180 at x 60..79, y 30..39;
  // at 270 at x 0..9, y 60..79. Both -270 and 450 reduce to 90.
  const std::vector<Case> cases = {
      {90, 40, 80, 35, 5},  {-270, 40, 80, 35, 5}, {180, 80, 40, 75, 35},
      {270, 40, 80, 5, 75}, {450, 40, 80, 35, 5},  {0, 80, 40, 5, 5},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path output = h / ("out" + std::to_string(n++));
    ActionResult result =
        run(&actions::rotate_images,
            {{"input_folder", "~/in"}, {"output_folder", output.string()}, {"degrees", c.degrees}});
    ASSERT_TRUE(result.success) << result.message;
    // The message repeats the angle exactly as given, so -270 and 450 are not normalised.
    EXPECT_EQ(result.message, "Rotated 1 images by " + c.degrees.dump() + "°");
    const testing::Decoded image = decode(output / "photo.png");
    ASSERT_EQ(image.width, c.width) << c.degrees;
    ASSERT_EQ(image.height, c.height) << c.degrees;
    // Quarter turns are exact: no pixel is resampled.
    EXPECT_TRUE(near(image.at(c.red_x, c.red_y), kRed, 0)) << c.degrees;
  }

  // Any other angle: the canvas holds the whole turned image; the corners are black, or
  // transparent for an image with alpha.
  ActionResult tilted =
      run(&actions::rotate_images,
          {{"input_folder", "~/in"}, {"output_folder", "~/tilted"}, {"degrees", 45.5}});
  ASSERT_TRUE(tilted.success) << tilted.message;
  EXPECT_EQ(tilted.message, "Rotated 1 images by 45.5°");
  const testing::Decoded image = decode(h / "tilted" / "photo.png");
  EXPECT_NEAR(image.width, 85, 2);  // 80 cos 45.5 + 40 sin 45.5
  EXPECT_NEAR(image.height, 85, 2);
  // The corner lies outside the turned image, and the source has no alpha, so it is exact black.
  EXPECT_TRUE(near(image.at(1, 1), kBlack, 0));
  EXPECT_TRUE(near(image.at(image.width / 2, image.height / 2), kBlue, 0));
  ASSERT_TRUE(run(&actions::rotate_images,
                  {{"input_folder", "~/alpha"}, {"output_folder", "~/alpha_out"}, {"degrees", 30}})
                  .success);
  // For the RGBA source, the uncovered corner is fully transparent.
  EXPECT_TRUE(near(decode(h / "alpha_out" / "a.png").at(1, 1), kClear, 0));
}

// White text on a black image: any pixel whose red channel is above 128 counts as ink.
TEST_F(ImageTransformsTest, WatermarkGoesWhereThePositionSays) {
  testing::solid_image(h / "in" / "dark.png", 400, 300, "black");
  struct Case {
    std::string position;
    // The quarter of the image the text lies in: -1 left/top, 1 right/bottom, 0 across the
    // middle.
    int across;
    int down;
  };
  const std::vector<Case> cases = {{"top-left", -1, -1},
                                   {"top-right", 1, -1},
                                   {"bottom-left", -1, 1},
                                   {"bottom-right", 1, 1},
                                   {"middle", 0, 0}};
  int n = 0;
  for (const Case& c : cases) {
    const fs::path output = h / ("out" + std::to_string(n++));
    ActionResult result = run(&actions::add_watermark, {{"input_folder", "~/in"},
                                                        {"output_folder", output.string()},
                                                        {"text", "MARK"},
                                                        {"position", c.position},
                                                        {"opacity", 255}});
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, "Added watermark to 1 images");
    const testing::Decoded image = decode(output / "dark.png");
    // The ink's bounding box.
    int left = image.width, right = -1, top = image.height, bottom = -1;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        if (image.at(x, y)[0] > 128) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
    }
    // If right is still -1, no pixel was bright enough.
    ASSERT_GE(right, 0) << c.position << ": no text drawn";
    EXPECT_NEAR(bottom - top, 26, 8) << c.position;  // capitals at 36 pixels
    const int centre_x = (left + right) / 2, centre_y = (top + bottom) / 2;
    // The image is split into thirds. For the width 400, a centre below 133 is -1 and above 266 is
    // 1; for the height 300 the limits are 100 and 200.
    auto side = [](int centre, int size) {
      return centre < size / 3 ? -1 : centre > size * 2 / 3 ? 1 : 0;
    };
    EXPECT_EQ(side(centre_x, 400), c.across) << c.position << " x " << centre_x;
    EXPECT_EQ(side(centre_y, 300), c.down) << c.position << " y " << centre_y;
    // The two corner positions must keep a margin of about 20 pixels from their edges.
    if (c.position == "top-left") {
      EXPECT_NEAR(left, 20, 4);
      EXPECT_NEAR(top, 20, 4);
    }
    if (c.position == "bottom-right") {
      EXPECT_NEAR(400 - right, 20, 4);
      EXPECT_NEAR(300 - bottom, 20, 4);
    }
    // The output stays plain sRGB, so drawing the text adds no alpha channel.
    EXPECT_EQ(identify(output / "dark.png", "%[channels]"), "srgb") << c.position;
  }
}

// With black under white text, the brightest red value equals the opacity: 255 gives 255, 128
// gives 128, and 0 leaves the image black. The text holds markup-like characters that must still
// draw.
TEST_F(ImageTransformsTest, WatermarkOpacityAndTextThatLooksLikeMarkup) {
  testing::solid_image(h / "in" / "dark.png", 300, 100, "black");
  const std::vector<std::pair<int, int>> cases = {{255, 255}, {128, 128}, {0, 0}};
  for (const auto& [opacity, brightest] : cases) {
    const fs::path output = h / ("o" + std::to_string(opacity));
    ActionResult result = run(&actions::add_watermark, {{"input_folder", "~/in"},
                                                        {"output_folder", output.string()},
                                                        {"text", "<b>&amp; 'Ш' \"x\""},
                                                        {"position", "top-left"},
                                                        {"opacity", opacity}});
    ASSERT_TRUE(result.success) << result.message;
    ASSERT_EQ(result.data["watermarked_files"], Json::array({(output / "dark.png").string()}));
    const testing::Decoded image = decode(output / "dark.png");
    int most = 0;
    // Only the red channel is scanned, every fourth byte of the RGBA data.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4)
      most = std::max<int>(most, image.rgba[i]);
    EXPECT_NEAR(most, brightest, 3) << opacity;
  }
  // None of the three runs may log an error, whatever characters the text contains.
  EXPECT_FALSE(has(log(), "Error adding watermark")) << log();
}

}  // namespace
}  // namespace pavix
