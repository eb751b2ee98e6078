// The disk and system reports through the real binary: one run of all three.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::run_pavix;
using testing::write_text;

TEST(DiskReportsCli, OneRunOfAllThreeReports) {
  testing::TempHome home;
  const fs::path h = home.path();
  write_text(h / "Data" / "photos" / "a.jpg", std::string(3 << 20, 'p'));
  write_text(h / "Data" / "video.mp4", std::string(2 << 20, 'v'));
  write_text(home.pavix_dir() / "workflows" / "machine.json",
             to_stored_json(Json{{"id", "machine"},
                                 {"instruction", "test"},
                                 {"actions",
                                  {{{"type", "analyze_disk_space"}, {"folder", "~/Data"}},
                                   {{"type", "monitor_disk_space"}, {"threshold_percent", 100}},
                                   {{"type", "system_info_report"}}}}}));

  const auto run = run_pavix(h, {"run", "machine"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(has(run.out, "  Top 1 Largest Folders:\n    1. photos: 3.00 MB\n")) << run.out;
  EXPECT_TRUE(has(run.out, "  Top 1 Largest Files:\n    1. video.mp4: 2.00 MB\n")) << run.out;
  EXPECT_TRUE(has(run.out, "  💽 Disk Space Monitor\n")) << run.out;
  EXPECT_TRUE(has(run.out, "  System Information:\n")) << run.out;
  EXPECT_TRUE(has(run.out, "found 2 large items")) << run.out;
  EXPECT_TRUE(has(run.out, "System report generated: ")) << run.out;
  EXPECT_FALSE(has(run.out, "ALERT")) << run.out;
}

}  // namespace
}  // namespace pavix
