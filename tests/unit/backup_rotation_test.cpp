// backup_rotation on dated folders: the new copy, which copies go by name order, what is never
// deleted, and a backup folder kept inside the folder it backs up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "actions/files/file_actions.hpp"
#include "support/action_test.hpp"
#include "support/text_checks.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::read_text;
using testing::write_text;

class BackupRotationTest : public testing::ActionTest {
 protected:
  BackupRotationTest() {
    write_text(h / "Projects" / "plan.txt", "the plan");
    write_text(h / "Projects" / "src" / "main.c", "int main;");
    fs::create_symlink("plan.txt", h / "Projects" / "link");
    ::chmod((h / "Projects" / "src" / "main.c").c_str(), 0750);
    testing::set_file_times(h / "Projects" / "plan.txt", 1000000000, 1200000000);
  }

  // The backup_* folders (and anything else) in ~/Backups, by name.
  std::vector<std::string> backups() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(h / "Backups"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  Json action(int keep) {
    return {{"source_folder", "~/Projects"}, {"backup_folder", "~/Backups"}, {"keep_daily", keep}};
  }
};

// Runs with keep_daily 7 on a home that has no Backups folder yet, so the fresh copy is the only
// stamped folder and kept_backups must be 1.
TEST_F(BackupRotationTest, NewCopyIsWholeWithTimesModesAndLinks) {
  ActionResult result = run(&actions::backup_rotation, action(7));
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Created backup, keeping 1 backup(s)");
  const fs::path copy = result.data["new_backup"].get<std::string>();
  EXPECT_EQ(copy.parent_path(), h / "Backups");
  const std::string name = copy.filename().string();
  // Only the length and the "backup_20" prefix are checked, since the clock decides the rest; the
  // sample name stands for the backup_ plus date, underscore and time layout.
  ASSERT_EQ(name.size(), std::string("backup_20250115_143045").size()) << name;
  EXPECT_TRUE(name.starts_with("backup_20")) << name;
  EXPECT_EQ(result.data["kept_backups"], 1);
  EXPECT_EQ(result.data["deleted_backups"], 0);
  // The link is listed with its relative target, so the copy holds a symlink rather than a second
  // copy of plan.txt.
  EXPECT_EQ(testing::tree_listing(copy),
            (std::vector<std::string>{"link -> plan.txt", "plan.txt", "src/", "src/main.c"}));
  EXPECT_EQ(read_text(copy / "src" / "main.c"), "int main;");
  struct stat st {};
  ASSERT_EQ(::stat((copy / "src" / "main.c").c_str(), &st), 0);
  // Masking with 07777 drops the file-type bits and keeps the permission and special bits, so the
  // 0750 set in the fixture must survive the copy.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  ASSERT_EQ(::stat((copy / "plan.txt").c_str(), &st), 0);
  // The copy must carry the second time given to set_file_times in the fixture as its modification
  // time.
  EXPECT_EQ(st.st_mtime, 1200000000);
  EXPECT_TRUE(has(out, "  💾 Backup Rotation")) << out;
  EXPECT_TRUE(has(out, "  Creating backup: " + name)) << out;
  EXPECT_TRUE(has(out, "  ✓ Created backup: " + name + "\n  ✓ Keeping 1 backup(s)")) << out;
}

TEST_F(BackupRotationTest, OldestCopiesByNameGoAndOnlyBackupFoldersAreTouched) {
  for (const char* old :
       {"backup_20240101_000000", "backup_20240102_000000", "backup_20240103_000000"}) {
    write_text(h / "Backups" / old / "f.txt", old);
  }
  write_text(h / "Backups" / "notes.txt", "kept");
  write_text(h / "Backups" / "backup_file.txt", "a file, not a copy");
  write_text(h / "elsewhere" / "precious.txt", "never deleted");
  // A directory symlink whose name looks like a backup; the test expects it to stay and
  // precious.txt to survive, so rotation neither deletes it nor removes what it points to.
  fs::create_directory_symlink(h / "elsewhere", h / "Backups" / "backup_00000000_link");
  // A half-made copy of an earlier run carries a hidden name: never counted, never deleted.
  fs::create_directories(h / "Backups" / ".backup_20240104_000000.tmp-1a2b3c4d");

  // Four stamped folders exist after the new copy (three old plus fresh); keep 2 deletes the two
  // that sort first, 20240101 and 20240102.
  ActionResult result = run(&actions::backup_rotation, action(2));
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.data["kept_backups"], 2);
  EXPECT_EQ(result.data["deleted_backups"], 2);
  const std::string fresh = fs::path(result.data["new_backup"].get<std::string>()).filename();
  // Sorted by byte value: the dot name first, backup_0 before backup_2, and fresh after 20240103
  // as long as the clock is past that stamp; backup_file.txt is a file and notes.txt does not
  // start with backup_, so both stay.
  EXPECT_EQ(backups(), (std::vector<std::string>{".backup_20240104_000000.tmp-1a2b3c4d",
                                                 "backup_00000000_link", "backup_20240103_000000",
                                                 fresh, "backup_file.txt", "notes.txt"}));
  EXPECT_EQ(read_text(h / "elsewhere" / "precious.txt"), "never deleted");
  EXPECT_TRUE(has(out, "  🗑️  Deleted old backup: backup_20240101_000000")) << out;
  EXPECT_TRUE(has(out, "  🗑️  Deleted old backup: backup_20240102_000000")) << out;
}

TEST_F(BackupRotationTest, NameOrderDecidesAndZeroKeepsEverything) {
  fs::create_directories(h / "Backups" / "backup_old");
  fs::create_directories(h / "Backups" / "backup_20240101_000000");
  ActionResult keep_all = run(&actions::backup_rotation, action(0));
  ASSERT_TRUE(keep_all.success);
  // backup_old, backup_20240101_000000 and the new copy make three; keep_daily 0 deletes none of
  // them.
  EXPECT_EQ(keep_all.data["kept_backups"], 3);
  EXPECT_EQ(keep_all.data["deleted_backups"], 0);
  // Stamps have whole seconds: the copy steps aside so that the next run can make its own.
  fs::rename(keep_all.data["new_backup"].get<std::string>(),
             h / "Backups" / "backup_20240102_000000");
  // backup_old sorts after every stamped copy: it counts as the newest.
  ActionResult keep_one = run(&actions::backup_rotation, action(1));
  ASSERT_TRUE(keep_one.success);
  // Name order is backup_20240101, backup_20240102, the new stamped copy, then backup_old; keeping
  // one leaves only backup_old, so even the copy this run made is deleted.
  EXPECT_EQ(backups(), std::vector<std::string>{"backup_old"});
}

TEST_F(BackupRotationTest, BackupFolderInsideTheSourceIsNotCopiedIntoItself) {
  ActionResult first = run(&actions::backup_rotation, {{"source_folder", "~/Projects"},
                                                       {"backup_folder", "~/Projects/.backups"}});
  ASSERT_TRUE(first.success) << first.message;
  // The renamed first copy now sits inside the source, so the second run has a backup folder under
  // Projects that it could copy into itself.
  fs::rename(first.data["new_backup"].get<std::string>(),
             h / "Projects" / ".backups" / "backup_20240101_000000");
  ActionResult second = run(&actions::backup_rotation, {{"source_folder", "~/Projects"},
                                                        {"backup_folder", "~/Projects/.backups"}});
  ASSERT_TRUE(second.success) << second.message;
  // The listing has no .backups entry, so the backup folder and the earlier copy inside it are
  // left out of the new copy.
  EXPECT_EQ(testing::tree_listing(second.data["new_backup"].get<std::string>()),
            (std::vector<std::string>{"link -> plan.txt", "plan.txt", "src/", "src/main.c"}));
}

TEST_F(BackupRotationTest, MissingSettingsAndSourceWriteNothing) {
  EXPECT_EQ(run(&actions::backup_rotation, {{"source_folder", "~/Projects"}}).message,
            "source_folder and backup_folder are required");
  // An empty source_folder counts as missing, the same as leaving the key out.
  EXPECT_EQ(
      run(&actions::backup_rotation, {{"source_folder", ""}, {"backup_folder", "~/B"}}).message,
      "source_folder and backup_folder are required");
  ActionResult missing =
      run(&actions::backup_rotation, {{"source_folder", "~/Nope"}, {"backup_folder", "~/Backups"}});
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.message, "Source folder does not exist: " + (h / "Nope").string());
  // The source is checked before anything is written, so a failing run does not even create the
  // backup folder.
  EXPECT_FALSE(fs::exists(h / "Backups"));
}

}  // namespace
}  // namespace pavix
