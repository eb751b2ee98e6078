// clean_temp_files on a temporary folder of old and new files: what a dry run counts, what a
// live run deletes, repeats across patterns, links, missing folders, the default folder.
#include <gtest/gtest.h>

#include "actions/files/file_actions.hpp"
#include "support/action_test.hpp"
#include "support/scoped_env.hpp"
#include "support/text_checks.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::read_text;
using testing::set_file_times;
using testing::write_text;

class CleanTempFilesTest : public testing::ActionTest {
 protected:
  CleanTempFilesTest() {
    old_file(t / "old.tmp", 1000);
    old_file(t / "deep" / "er" / "old.log", 2000);
    old_file(t / "old.txt", 500);  // no temporary pattern
    write_text(t / "new.tmp", "fresh");
    // A link named like a temporary file, to an old file outside: neither is deleted.
    old_file(h / "keep" / "precious.dat", 10);
    fs::create_symlink(h / "keep" / "precious.dat", t / "link.tmp");
  }

  void old_file(const fs::path& path, std::size_t size) {
    write_text(path, std::string(size, 'x'));
    set_file_times(path, testing::days_ago(90), testing::days_ago(60));
  }

  Json action(bool dry_run) { return {{"folders", {"~/tmp", "~/missing"}}, {"dry_run", dry_run}}; }

  const fs::path t = h / "tmp";
};

TEST_F(CleanTempFilesTest, DryRunCountsOldMatchesAndDeletesNothing) {
  const std::vector<std::string> before = testing::tree_listing(t);
  ActionResult result = run(&actions::clean_temp_files, action(true));
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.message, "Would delete 2 temp file(s) (0.00 MB)");
  EXPECT_EQ(result.data.dump(),
            R"({"files_found":2,"total_size_mb":0.0,"deleted_count":0,"dry_run":true})");
  EXPECT_EQ(testing::tree_listing(t), before);
  EXPECT_TRUE(has(out, "  🧹 Temp File Cleaner\n  [DRY RUN]\n\n  Scanning " + t.string() +
                           "...\n\n  Found 2 file(s) (0.00 MB)\n"))
      << out;
  EXPECT_FALSE(has(out, "missing")) << out;
}

TEST_F(CleanTempFilesTest, LiveRunDeletesOnlyOldMatchingRegularFiles) {
  ActionResult result = run(&actions::clean_temp_files, action(false));
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.message, "Deleted 2 temp file(s) (0.00 MB)");
  EXPECT_EQ(result.data["deleted_count"], 2);
  EXPECT_FALSE(result.data["dry_run"]);
  EXPECT_EQ(testing::tree_listing(t),
            (std::vector<std::string>{"deep/", "deep/er/",
                                      "link.tmp -> " + (h / "keep" / "precious.dat").string(),
                                      "new.tmp", "old.txt"}));
  EXPECT_EQ(read_text(h / "keep" / "precious.dat").size(), 10u);
  EXPECT_TRUE(has(out, "  [LIVE]")) << out;
  EXPECT_TRUE(has(out, "  ✓ Deleted 2 file(s)")) << out;
}

TEST_F(CleanTempFilesTest, AFileTwoPatternsMatchCountsTwiceAndIsDeletedOnce) {
  old_file(t / "big.log", 3 * 1048576);
  ActionResult result = run(&actions::clean_temp_files, {{"folders", {"~/tmp"}},
                                                         {"file_patterns", {"*.log", "*"}},
                                                         {"age_days", 30},
                                                         {"dry_run", false}});
  ASSERT_TRUE(result.success);
  // *.log: old.log, big.log; *: old.tmp, old.txt, old.log, big.log (link.tmp is a link).
  EXPECT_EQ(result.data["files_found"], 6);
  EXPECT_EQ(result.data["total_size_mb"], 6.01);
  EXPECT_EQ(result.data["deleted_count"], 4);
  EXPECT_FALSE(has(log(), "Failed to delete")) << log();
  EXPECT_EQ(testing::tree_listing(t),
            (std::vector<std::string>{"deep/", "deep/er/",
                                      "link.tmp -> " + (h / "keep" / "precious.dat").string(),
                                      "new.tmp"}));
}

TEST_F(CleanTempFilesTest, AgeDecidesByModificationTime) {
  // Modified 20 days ago, read a year ago: not old enough for 30 days, old enough for 10.
  write_text(t / "recent.tmp", "r");
  set_file_times(t / "recent.tmp", testing::days_ago(365), testing::days_ago(20));
  EXPECT_EQ(run(&actions::clean_temp_files, {{"folders", "~/tmp"}, {"file_patterns", "recent.*"}})
                .data["files_found"],
            0);
  EXPECT_EQ(run(&actions::clean_temp_files,
                {{"folders", "~/tmp"}, {"file_patterns", "recent.*"}, {"age_days", 10}})
                .data["files_found"],
            1);
}

TEST_F(CleanTempFilesTest, DefaultFolderIsTheSystemsTemporaryFolder) {
  testing::ScopedEnv tmpdir("TMPDIR", t.string());
  ActionResult result = run(&actions::clean_temp_files, Json::object());
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.data["files_found"], 2);
  EXPECT_TRUE(result.data["dry_run"]);
  EXPECT_TRUE(fs::exists(t / "old.tmp"));
}

}  // namespace
}  // namespace pavix
