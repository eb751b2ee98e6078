// generate_qr_code, read back by zbarimg: the data, the smallest version at error correction L
// (seen in the image's size), module size and quiet zone, the image formats, and the failures.
#include <gtest/gtest.h>

#include "actions/images/image_actions.hpp"
#include "modules/images/image_files.hpp"
#include "support/action_test.hpp"
#include "support/text_checks.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::decode;
using testing::identify;
using testing::kBlack;
using testing::kWhite;
using testing::near;
using testing::read_qr;
using testing::read_text;

class QrCodeTest : public testing::ActionTest {};

// Each case gives the data, the module count expected on the symbol's side, and the size and
// border sent with it. The image side is checked against these, so a symbol one version too big
// fails the size check.
TEST_F(QrCodeTest, CodesReadBackAtTheSmallestVersion) {
  struct Case {
    Json data;
    int modules;  // the version's side: 21 for version 1, 25 for version 2
    int size;
    int border;
  };
  const std::vector<Case> cases = {
      {"https://www.example.com/menu", 25, 10, 4},  // 28 bytes: version 2
      // 17 bytes fit version 1 only at level L (M holds 14); 18 need version 2.
      {"abcdefghijklmnopq", 21, 10, 4},
      {"abcdefghijklmnopqr", 25, 10, 4},
      {"hello", 21, 3, 0},
      {"Grüße, 世界", 21, 5, 1},
      {12345, 21, 10, 4},
  };
  // n numbers the outputs so every case writes its own file and no image is read for another case.
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "code" + std::to_string(n++) + ".png";
    // Nothing in this test makes QR/deep before the run, so the action has to write into folders
    // it makes itself.
    const fs::path output = h / "QR" / "deep" / name;
    Json action = {{"data", c.data}, {"output_file", "~/QR/deep/" + name}};
    // Only values other than 10 and 4 are sent, so the cases that use 10 and 4 check them as the
    // defaults.
    if (c.size != 10) action["size"] = c.size;
    if (c.border != 4) action["border"] = c.border;
    ActionResult result = run(&actions::generate_qr_code, action);
    ASSERT_TRUE(result.success) << result.message;
    // A number is encoded and reported as its JSON text: 12345 becomes "12345".
    const std::string text = c.data.is_string() ? c.data.get<std::string>() : c.data.dump();
    EXPECT_EQ(result.message, "Generated QR code: " + output.string());
    EXPECT_EQ(result.data, (Json{{"output_file", output.string()}, {"data", text}}));
    EXPECT_EQ(read_qr(output), text) << text;
    const testing::Decoded image = decode(output);
    // The side in pixels is the modules plus a border on each side, times the module size. Version
    // 2 at size 10, border 4 gives (25 + 8) * 10 = 330; "hello" at size 3, border 0 gives 21 * 3 =
    // 63.
    const int side = (c.modules + 2 * c.border) * c.size;
    EXPECT_EQ(image.width, side) << text;
    EXPECT_EQ(image.height, side) << text;
    // The finder pattern's dark corner module, inside a white quiet zone.
    const int corner = c.border * c.size + c.size / 2;
    // Zero tolerance: the module must be exactly black. At size 10 and border 4 the sample is
    // pixel (45, 45), the middle of the first dark module.
    EXPECT_TRUE(near(image.at(corner, corner), kBlack, 0)) << text;
    // With no border the top-left module is dark, so the white sample is taken only when there is
    // a border. It lands in the middle of the first quiet-zone module.
    if (c.border > 0) {
      EXPECT_TRUE(near(image.at(c.size / 2, c.size / 2), kWhite, 0)) << text;
    }
  }
}

TEST_F(QrCodeTest, TheExtensionChoosesTheFormat) {
  // The last name has no extension at all and must still give a readable code.
  for (const char* name : {"code.jpg", "code.webp", "code.gif", "code"}) {
    ActionResult result = run(&actions::generate_qr_code,
                              {{"data", "format test"}, {"output_file", std::string("~/") + name}});
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(read_qr(h / name), "format test") << name;
  }
  // %m is ImageMagick's format name, so the .jpg file is checked to be JPEG data and not only a
  // readable code.
  EXPECT_EQ(identify(h / "code.jpg", "%m"), "JPEG");
  // A PNG file starts with the byte 0x89 followed by "PNG".
  EXPECT_EQ(read_text(h / "code").substr(0, 4), "\x89PNG");  // no extension: PNG
}

// Each case is refused with its exact message. An empty data string counts as missing, like an
// absent key.
TEST_F(QrCodeTest, Failures) {
  struct Case {
    Json action;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"data", "x"}}, "data and output_file are required"},
      {{{"output_file", "~/q.png"}}, "data and output_file are required"},
      {{{"data", ""}, {"output_file", "~/q.png"}}, "data and output_file are required"},
      {{{"data", std::string(3000, 'x')}, {"output_file", "~/q.png"}},
       "Error generating QR code: the data is too long for a QR code (3000 bytes)"},
      {{{"data", "x"}, {"output_file", "~/q.png"}, {"size", 0}},
       "Error generating QR code: size must be from 1 to 10000 pixels per module (got 0)"},
      {{{"data", "x"}, {"output_file", "~/q.png"}, {"border", -1}},
       "Error generating QR code: border must be from 0 to 10000 modules (got -1)"},
      {{{"data", "x"}, {"output_file", "~/q.svg"}},
       "Error generating QR code: cannot tell the image format of q.svg (use .png, .jpg, .webp, "
       ".gif, .tiff or .bmp)"},
  };
  for (const Case& c : cases) {
    ActionResult result = run(&actions::generate_qr_code, c.action);
    EXPECT_FALSE(result.success) << c.action;
    EXPECT_EQ(result.message, c.message) << c.action;
  }
  // None of the refused runs leaves q.png behind.
  EXPECT_FALSE(fs::exists(h / "q.png"));
}

}  // namespace
}  // namespace pavix
