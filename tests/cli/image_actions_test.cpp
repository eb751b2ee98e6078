// The images module through the real binary: a QR code drawn, then resized with the photos of
// the folder, the results read back by ImageMagick and zbarimg.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/process_runner.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::run_pavix;

TEST(ImageActionsCliTest, AQrCodeIsDrawnThenResizedWithThePhotos) {
  testing::TempHome home;
  const fs::path h = home.path();
  fs::create_directories(h / "Pictures");
  // ImageMagick's plasma: pseudo-image gives a real 640x480 JPEG for the resize step to read. The
  // test stops here if convert fails.
  ASSERT_EQ(run_process({"/usr/bin/convert", "-size", "640x480",
                         "plasma:", (h / "Pictures" / "photo.jpg").string()})
                .exit_code,
            0);
  // The QR step runs first. Both menu.png and photo.jpg are expected later under Pictures/resized,
  // so the resize of ~/Pictures picks up the freshly drawn code as well as the photo.
  testing::store_workflow(
      h, "pictures",
      Json::array({{{"type", "generate_qr_code"},
                    {"data", "https://example.com/menu"},
                    {"output_file", "pictures/QR/menu.png"}},
                   {{"type", "resize_images"}, {"source_folder", "~/Pictures"}, {"width", 320}}}));
  auto run = run_pavix(h, {"run", "pictures"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // A width of 320 keeps the aspect ratio: 480 × 320 / 640 = 240.
  EXPECT_TRUE(has(run.out, "  ✓ Resized: photo.jpg (640x480 → 320x240)\n")) << run.out;
  // The drawn code is 330x330. Being square, it shrinks to 320x320.
  EXPECT_TRUE(has(run.out, "  ✓ Resized: menu.png (330x330 → 320x320)\n")) << run.out;
  EXPECT_TRUE(has(run.out, "resize_images: Resized 2 images")) << run.out;
  ProcessResult size = run_process({"/usr/bin/identify", "-format", "%m %wx%h",
                                    (h / "Pictures" / "resized" / "photo.jpg").string()});
  // With this format, identify prints the type and size without a trailing newline, so the whole
  // output can be compared.
  EXPECT_EQ(size.out, "JPEG 320x240");
  ProcessResult qr = run_process(
      {"/usr/bin/zbarimg", "--raw", "-q", (h / "Pictures" / "resized" / "menu.png").string()});
  // --raw prints only the decoded text plus a newline, and -q drops zbarimg's summary, so the
  // resized code must still scan to exactly the stored data.
  EXPECT_EQ(qr.out, "https://example.com/menu\n");
}

}  // namespace
}  // namespace pavix
