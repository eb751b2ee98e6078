// sync_folders on real trees under a temporary HOME: new, newer, older, equal and extra files;
// nanosecond times; links in either tree never followed or written through; trees nested in each
// other refused; and nothing deleted that may belong to a part of the source that could not be
// read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "actions/files/file_actions.hpp"
#include "support/action_test.hpp"
#include "support/text_checks.hpp"
#include "support/unprivileged.hpp"
#include "util/json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::exact_tree;
using testing::has;
using testing::read_text;
using testing::tree;
using testing::write_text;

using Tree = std::map<std::string, std::string>;
using Names = std::vector<std::string>;

void set_mtime(const fs::path& file, time_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

Names sorted(const Json& list) {
  Names names = list.get<Names>();
  std::sort(names.begin(), names.end());
  return names;
}

class SyncTest : public testing::ActionTest {
 protected:
  SyncTest() : ActionTest("sync-test") {}

  ActionResult sync(bool delete_extra = false, bool update_existing = true) {
    return run(&actions::sync_folders, {{"source_folder", "~/S"},
                                        {"destination_folder", "~/D"},
                                        {"delete_extra", delete_extra},
                                        {"update_existing", update_existing}});
  }
  fs::path s = h / "S";
  fs::path d = h / "D";
};

TEST_F(SyncTest, CopiesNewAndStrictlyNewerFilesOnlyAndASecondRunCopiesNothing) {
  write_text(s / "new.txt", "new");
  write_text(s / "sub" / "deep" / "n.txt", "nested new");
  write_text(s / "newer.txt", "newer source");
  write_text(d / "newer.txt", "stale copy");
  set_mtime(s / "newer.txt", 2000, 500);
  set_mtime(d / "newer.txt", 2000, 499);  // one nanosecond older
  write_text(s / "older.txt", "older source");
  write_text(d / "older.txt", "edited in the destination");
  set_mtime(s / "older.txt", 1000, 0);
  set_mtime(d / "older.txt", 2000, 0);
  write_text(s / "same.txt", "same time, other content");
  write_text(d / "same.txt", "kept");
  set_mtime(s / "same.txt", 3000, 7);
  set_mtime(d / "same.txt", 3000, 7);
  write_text(d / "extra.txt", "only in the destination");
  ASSERT_EQ(::chmod((s / "new.txt").c_str(), 0640), 0);
  set_mtime(s / "new.txt", 1234567890, 987654321);
  const Tree source = exact_tree(s);

  ActionResult result = sync();
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Synced 2 new, 1 updated");
  EXPECT_EQ(sorted(result.data["copied_files"]), (Names{"new.txt", "sub/deep/n.txt"}));
  EXPECT_EQ(result.data["updated_files"], Json({"newer.txt"}));
  EXPECT_EQ(result.data["deleted"], 0);
  EXPECT_EQ(tree(d), (Tree{{"extra.txt", "only in the destination"},
                           {"new.txt", "new"},
                           {"newer.txt", "newer source"},
                           {"older.txt", "edited in the destination"},
                           {"same.txt", "kept"},
                           {"sub/", ""},
                           {"sub/deep/", ""},
                           {"sub/deep/n.txt", "nested new"}}));
  struct stat st {};
  ASSERT_EQ(::stat((d / "new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(exact_tree(s), source);

  // The copies carry the source's times to the nanosecond: equal, not later, so nothing moves.
  const Tree synced = exact_tree(d);
  ActionResult again = sync();
  ASSERT_TRUE(again.success);
  EXPECT_EQ(again.message, "Synced 0 new, 0 updated");
  EXPECT_EQ(exact_tree(d), synced);

  // Without update_existing a newer source file is left alone.
  write_text(s / "new.txt", "changed");
  ActionResult no_update = sync(false, /*update_existing=*/false);
  EXPECT_EQ(no_update.message, "Synced 0 new, 0 updated");
  EXPECT_EQ(read_text(d / "new.txt"), "new");
}

TEST_F(SyncTest, DeleteExtraRemovesOnlyWhatTheSourceLacksAndTheFoldersItEmptied) {
  write_text(s / "keep.txt", "k");
  write_text(s / "dir" / "kept.txt", "k2");
  ActionResult first = sync(/*delete_extra=*/true);
  ASSERT_TRUE(first.success);
  EXPECT_EQ(first.message, "Synced 2 new, 0 updated, 0 deleted");

  write_text(d / "extra.txt", "x");
  write_text(d / "dir" / "extra2.txt", "x");
  write_text(d / "old" / "deeper" / "gone.txt", "x");
  fs::create_symlink("/etc/hostname", d / "a_link");
  const Tree source = exact_tree(s);
  ActionResult result = sync(/*delete_extra=*/true);
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Synced 0 new, 0 updated, 3 deleted");
  EXPECT_EQ(sorted(result.data["deleted_files"]),
            (Names{"dir/extra2.txt", "extra.txt", "old/deeper/gone.txt"}));
  EXPECT_EQ(tree(d), (Tree{{"a_link", "-> /etc/hostname"},
                           {"dir/", ""},
                           {"dir/kept.txt", "k2"},
                           {"keep.txt", "k"}}));
  EXPECT_EQ(exact_tree(s), source);
}

TEST_F(SyncTest, ALinkInTheSourceIsNeverFollowedOutOfIt) {
  write_text(h / "outside" / "secret.txt", "outside the source");
  write_text(s / "real.txt", "real");
  fs::create_symlink(h / "outside" / "secret.txt", s / "file_link.txt");
  fs::create_symlink(h / "outside", s / "folder_link");
  ActionResult result = sync();
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Synced 1 new, 0 updated");
  EXPECT_EQ(tree(d), (Tree{{"real.txt", "real"}}));
}

TEST_F(SyncTest, ALinkInTheDestinationIsReplacedNeverWrittenThrough) {
  write_text(h / "outside" / "victim.txt", "must survive");
  fs::create_directories(h / "outside_dir");
  write_text(s / "a.txt", "source a");
  write_text(s / "sub" / "f.txt", "source f");
  fs::create_directories(d);
  fs::create_symlink(h / "outside" / "victim.txt", d / "a.txt");
  fs::create_symlink(h / "outside_dir", d / "sub");

  ActionResult result = sync();
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(sorted(result.data["copied_files"]), (Names{"a.txt", "sub/f.txt"}));
  EXPECT_EQ(tree(d), (Tree{{"a.txt", "source a"}, {"sub/", ""}, {"sub/f.txt", "source f"}}));
  EXPECT_EQ(read_text(h / "outside" / "victim.txt"), "must survive");
  EXPECT_TRUE(fs::is_empty(h / "outside_dir"));
}

TEST_F(SyncTest, AFailedCopyLeavesNoTemporaryFileAndTheOthersGoOn) {
  write_text(s / "clash", "a file where the destination has a folder");
  write_text(s / "fine.txt", "fine");
  write_text(d / "clash" / "inside.txt", "the destination's folder");
  ActionResult result = sync();
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Synced 1 new, 0 updated, 1 failed");
  EXPECT_EQ(result.data["failed_files"], Json({"clash"}));
  EXPECT_EQ(tree(d), (Tree{{"clash/", ""},
                           {"clash/inside.txt", "the destination's folder"},
                           {"fine.txt", "fine"}}));
  EXPECT_TRUE(has(log(), "Failed to sync clash: "));
}

TEST_F(SyncTest, ALargeTreeIsCopiedWholeByEveryWorker) {
  // Enough files for the copies to be shared out among threads.
  for (int folder = 0; folder < 40; ++folder) {
    for (int file = 0; file < 15; ++file) {
      write_text(s / ("f" + std::to_string(folder)) / ("n" + std::to_string(file)),
                 std::to_string(folder * 100 + file));
    }
  }
  fs::create_directories(h / "elsewhere");
  fs::create_directories(d);
  fs::create_symlink(h / "elsewhere", d / "f7");
  ActionResult result = sync();
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Synced 600 new, 0 updated");
  EXPECT_EQ(tree(d), tree(s));
  EXPECT_TRUE(fs::is_empty(h / "elsewhere"));
  EXPECT_EQ(sync().message, "Synced 0 new, 0 updated");
}

TEST_F(SyncTest, RefusesTreesNestedInEachOther) {
  fs::create_directories(s / "inner");
  fs::create_directories(h / "Outer" / "S2");
  fs::create_directory_symlink(s, h / "alias");
  struct Case {
    std::string source, destination, message;
  };
  const Case cases[] = {
      {"~/S", "~/S/backup",
       "Destination folder is inside the source folder: " + (s / "backup").string()},
      {"~/Outer/S2", "~/Outer",
       "Source folder is inside the destination folder: " + (h / "Outer" / "S2").string()},
      {"~/S", "~/alias", "Source and destination are the same folder: " + s.string()},
      {"~/alias/inner", "~/S",
       "Source folder is inside the destination folder: " + (h / "alias" / "inner").string()},
  };
  const Tree source = exact_tree(s);
  const Tree outer = exact_tree(h / "Outer");
  for (const Case& c : cases) {
    ActionResult result = run(&actions::sync_folders, {{"source_folder", c.source},
                                                       {"destination_folder", c.destination},
                                                       {"delete_extra", true}});
    EXPECT_FALSE(result.success) << c.source;
    EXPECT_EQ(result.message, c.message);
  }
  EXPECT_EQ(exact_tree(s), source);
  EXPECT_EQ(exact_tree(h / "Outer"), outer);

  ActionResult missing = run(&actions::sync_folders, {{"source_folder", "~/none"}});
  EXPECT_EQ(missing.message, "Source folder does not exist: " + (h / "none").string());
}

TEST_F(SyncTest, DeletesNothingThatMayMatchAPartOfTheSourceThatCouldNotBeRead) {
  write_text(s / "locked" / "old.txt", "synced before");
  write_text(s / "top.txt", "top");
  ASSERT_TRUE(sync(/*delete_extra=*/true).success);
  write_text(d / "extra.txt", "really extra");
  write_text(d / "locked" / "added_later.txt", "cannot tell: the source folder is unreadable");
  write_text(s / "unreadable.txt", "no read permission");
  ASSERT_EQ(::chmod((s / "unreadable.txt").c_str(), 0), 0);
  ASSERT_EQ(::chmod((s / "locked").c_str(), 0), 0);

  const std::string text = testing::as_ordinary_user(h, [&] {
    ActionResult result = sync(/*delete_extra=*/true);
    return Json{{"success", result.success}, {"message", result.message}, {"data", result.data}}
        .dump();
  });
  ::chmod((s / "locked").c_str(), 0755);
  const Json result = Json::parse(text);
  EXPECT_FALSE(result["success"]);
  EXPECT_EQ(result["message"], "Synced 0 new, 0 updated, 1 deleted, 2 failed");
  EXPECT_EQ(result["data"]["deleted_files"], Json({"extra.txt"}));
  EXPECT_EQ(sorted(result["data"]["failed_files"]), (Names{"locked", "unreadable.txt"}));
  EXPECT_EQ(tree(d),
            (Tree{{"locked/", ""},
                  {"locked/added_later.txt", "cannot tell: the source folder is unreadable"},
                  {"locked/old.txt", "synced before"},
                  {"top.txt", "top"}}));
}

}  // namespace
}  // namespace pavix
