// The organizing actions through the real binary: a run sorts a real folder, `pavix undo` puts
// every file back where it was, and a wrong setting is reported by the run.
#include <gtest/gtest.h>

#include <map>

#include "support/cli_runner.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::files_below;
using testing::has;
using testing::read_text;
using testing::run_pavix;
using testing::write_text;

class OrganizeCliTest : public ::testing::Test {
 protected:
  void workflow(const std::string& id, const Json& actions) {
    write_text(home.pavix_dir() / "workflows" / (id + ".json"),
               to_stored_json(Json{{"id", id}, {"instruction", "test"}, {"actions", actions}}));
  }
  testing::TempHome home;
  // h is initialised from home, so home must be declared before it; members are constructed in
  // declaration order.
  fs::path h = home.path();
};

TEST_F(OrganizeCliTest, UndoPutsAnOrganisedFolderBack) {
  const fs::path d = h / "Downloads";
  write_text(d / "a.pdf", "top");
  write_text(d / "old" / "a.pdf", "nested");
  write_text(d / "Documents" / "a.pdf", "was already filed");
  write_text(d / "pic.JPG", "jpg");
  write_text(d / ".hidden.mp3", "mp3");
  write_text(d / "keep.unknown", "stays");
  // This snapshot of the tree below Downloads is compared again after the undo.
  const auto before = files_below(d);
  workflow("tidy", Json::array({{{"type", "organize_by_type"}, {"source_folder", "~/Downloads"}}}));

  auto run = run_pavix(h, {"run", "tidy"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  // Six files with one uncategorized (keep.unknown) gives 5 organized. Documents/a.pdf counts
  // among them even though it does not move.
  EXPECT_TRUE(has(run.out, "organize_by_type: Organized 5 files by type, 1 uncategorized"))
      << run.out;
  // The file already filed keeps its name and content. The two other a.pdf files take the a_1 and
  // a_2 names.
  EXPECT_EQ(read_text(d / "Documents" / "a.pdf"), "was already filed");
  EXPECT_TRUE(fs::exists(d / "Documents" / "a_1.pdf"));
  EXPECT_TRUE(fs::exists(d / "Documents" / "a_2.pdf"));
  // The upper-case extension is still recognised as an image, and the name is kept as it was.
  EXPECT_TRUE(fs::exists(d / "Images" / "pic.JPG"));

  // undo asks for confirmation, which is answered on stdin.
  auto undo = run_pavix(h, {"undo", "tidy"}, "y\n");
  EXPECT_EQ(undo.exit_code, 0) << undo.out;
  // The file already in its folder was not moved, so only four moves were recorded.
  EXPECT_TRUE(has(undo.out, "Found 4 file operation(s) to undo:")) << undo.out;
  EXPECT_TRUE(has(undo.out, "✓ Successfully undid 4 operation(s)!"));
  // The tree below Downloads must match the snapshot taken before the run, nested old folder
  // included.
  EXPECT_EQ(files_below(d), before);
}

TEST_F(OrganizeCliTest, DownloadsTidyUpPrintsEachFileAndIsUndone) {
  const fs::path d = h / "Downloads";
  write_text(d / "invoice.pdf", "pdf");
  write_text(d / "movie.mkv", "mkv");
  write_text(d / "tool.deb", "deb");
  write_text(d / "Other" / "tool.deb", "an older download");
  const auto before = files_below(d);

  // With no folder and no dry_run setting, the action previews Downloads and moves nothing.
  workflow("preview", Json::array({{{"type", "organize_downloads"}}}));
  auto preview = run_pavix(h, {"run", "preview"});
  ASSERT_EQ(preview.exit_code, 0) << preview.out;
  EXPECT_TRUE(has(preview.out,
                  "  [DRY RUN]\n\n  invoice.pdf → Documents/\n  movie.mkv → Videos/\n"
                  "  tool.deb → Other/\n"))
      << preview.out;
  EXPECT_TRUE(has(preview.out, "Would organize 3 file(s)"));
  // Nothing moved, and no category folder was made.
  EXPECT_EQ(files_below(d), before);
  EXPECT_FALSE(fs::exists(d / "Documents"));

  workflow("live", Json::array({{{"type", "organize_downloads"}, {"dry_run", false}}}));
  auto live = run_pavix(h, {"run", "live"});
  ASSERT_EQ(live.exit_code, 0) << live.out;
  EXPECT_TRUE(has(live.out, "  [LIVE]\n"));
  EXPECT_TRUE(has(live.out, "Organized 3 file(s)"));
  // The older file in Other keeps its name, and the new one becomes tool_1.deb.
  EXPECT_EQ(read_text(d / "Other" / "tool.deb"), "an older download");
  EXPECT_EQ(read_text(d / "Other" / "tool_1.deb"), "deb");

  auto undo = run_pavix(h, {"undo", "live"}, "y\n");
  EXPECT_EQ(undo.exit_code, 0) << undo.out;
  // Undo reports moving the suffixed copy back to its original name.
  EXPECT_TRUE(has(undo.out, "MOVE: " + (d / "Other" / "tool_1.deb").string() + " → " +
                                (d / "tool.deb").string()));
  EXPECT_EQ(files_below(d), before);
}

TEST_F(OrganizeCliTest, AThresholdThatIsNotANumberFailsTheAction) {
  write_text(h / "Downloads" / "a.bin", "a");
  // The threshold is given as text, not as a number.
  workflow("size", Json::array({{{"type", "organize_by_size"}, {"size_threshold_mb", "ten"}}}));
  auto run = run_pavix(h, {"run", "size"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(has(run.out, "Action execution failed: setting 'size_threshold_mb' must be a number"))
      << run.out;
  // The failed action leaves the file where it was.
  EXPECT_TRUE(fs::exists(h / "Downloads" / "a.bin"));
}

}  // namespace
}  // namespace pavix
