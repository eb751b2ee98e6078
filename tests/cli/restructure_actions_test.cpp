// The restructuring actions end to end through the real binary: a merge and a flatten run as one
// workflow and undone, and a sync run twice as the daemon would.
#include <gtest/gtest.h>

#include <map>

#include "support/action_test.hpp"
#include "support/cli_runner.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::run_pavix;
using testing::tree;
using testing::write_text;

using Tree = std::map<std::string, std::string>;

// h is declared after home, so it is initialised from an already constructed TempHome.
class RestructureCliTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path h = home.path();
};

TEST_F(RestructureCliTest, MergeAndFlattenMovesAreUndoneTogether) {
  // Both sources hold docs/readme.txt, so the merge meets a duplicate name.
  write_text(h / "A" / "docs" / "readme.txt", "A readme");
  write_text(h / "B" / "docs" / "readme.txt", "B readme");
  write_text(h / "B" / "pics" / "p.jpg", "jpg");
  // Snapshots of the sources, to compare against after undo.
  const auto a = tree(h / "A");
  const auto b = tree(h / "B");
  testing::store_workflow(h, "tidy",
                          Json::array({{{"type", "merge_folders"},
                                        {"source_folders", {"~/A", "~/B"}},
                                        {"destination_folder", "~/M"},
                                        {"move", true},
                                        {"handle_duplicates", "rename"}},
                                       {{"type", "flatten_hierarchy"}, {"source_folder", "~/M"}}}));
  auto run = run_pavix(h, {"run", "tidy"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(has(run.out, "merge_folders: Merged 3 files"));
  EXPECT_TRUE(has(run.out, "flatten_hierarchy: Flattened 3 files"));
  // B's readme, which came second, is renamed readme_1.txt, and flattening lifts every file out of
  // docs and pics.
  EXPECT_EQ(tree(h / "M"),
            (std::map<std::string, std::string>{
                {"readme.txt", "A readme"}, {"readme_1.txt", "B readme"}, {"p.jpg", "jpg"}}));

  // The "y" answers the undo prompt's confirmation.
  auto undo = run_pavix(h, {"undo", "tidy"}, "y\n");
  EXPECT_EQ(undo.exit_code, 0) << undo.out;
  // Three moves by the merge and three by the flatten, undone as one set.
  EXPECT_TRUE(has(undo.out, "Found 6 file operation(s) to undo:"));
  EXPECT_EQ(tree(h / "A"), a);
  EXPECT_EQ(tree(h / "B"), b);
  // The folders the moves came from are made again on the way back.
  EXPECT_EQ(tree(h / "M"), (Tree{{"docs/", ""}, {"pics/", ""}}));
}

TEST_F(RestructureCliTest, SyncRunTwiceCopiesOnceAndRefusesNestedTrees) {
  write_text(h / "Documents" / "a.txt", "a");
  write_text(h / "Documents" / "sub" / "b.txt", "b");
  // No folders given: the run syncs ~/Documents into ~/Backups, as the checks below show.
  testing::store_workflow(h, "mirror",
                          Json::array({{{"type", "sync_folders"}, {"delete_extra", true}}}));
  auto first = run_pavix(h, {"run", "mirror"});
  ASSERT_EQ(first.exit_code, 0) << first.out;
  // The file in sub/ counts too, so two files are new.
  EXPECT_TRUE(has(first.out, "sync_folders: Synced 2 new, 0 updated, 0 deleted"));
  EXPECT_EQ(tree(h / "Backups"), tree(h / "Documents"));
  auto second = run_pavix(h, {"run", "mirror"});
  // Everything is already in place, so nothing is copied again.
  EXPECT_TRUE(has(second.out, "sync_folders: Synced 0 new, 0 updated, 0 deleted"));

  testing::store_workflow(h, "nested",
                          Json::array({{{"type", "sync_folders"},
                                        {"source_folder", "~/Documents"},
                                        {"destination_folder", "~/Documents/backup"}}}));
  auto nested = run_pavix(h, {"run", "nested"});
  EXPECT_TRUE(has(nested.out, "Destination folder is inside the source folder: " +
                                  (h / "Documents" / "backup").string()))
      << nested.out;
  // The refusal comes before anything is created.
  EXPECT_FALSE(fs::exists(h / "Documents" / "backup"));
}

}  // namespace
}  // namespace pavix
