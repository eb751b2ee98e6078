// deduplicate_files on real trees: which copy stays, what is listed, what goes to the trash (in a
// forked child, where GIO sees the temporary home), and the one file that must never count as its
// own duplicate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "actions/files/search_actions.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::read_text;
using testing::write_text;

// 10:00, 11:00 and 12:00 of one day.
constexpr std::time_t kTen = 1736935200;
// kEleven and kNoon are one and two hours (3600 s each) after kTen.
constexpr std::time_t kEleven = kTen + 3600;
constexpr std::time_t kNoon = kTen + 7200;

class DeduplicateTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the logger is reopened once the temporary home
  // exists; log() below reads its file from that home.
  DeduplicateTest() { logger().reopen_for_testing(); }
  // Reopened again here, before home is destroyed, since members are destroyed after the
  // destructor body.
  ~DeduplicateTest() override { logger().reopen_for_testing(); }

  // Runs the action in this process (listing never reaches the trash).
  ActionResult run(const Json& action) {
    // A fresh context and StateManager for each call.
    ActionContext context;
    StateManager state("dedup-test");
    ::testing::internal::CaptureStdout();
    ActionResult result = actions::deduplicate_files(ActionSettings(action), context, state);
    std::fflush(stdout);
    // The console text of the run is kept in out for the has() checks.
    out = ::testing::internal::GetCapturedStdout();
    return result;
  }

  // Runs the action in a child whose GIO trash is the temporary home's; returns its result.
  Json run_in_child(const Json& action) {
    testing::ChildOutcome outcome = testing::run_in_child(h, [&](std::string& message) {
      // The child's stdout goes to /dev/null so the action's printing is discarded; the result
      // comes back as the JSON text of to_dict() in message.
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ActionContext context;
      StateManager state("dedup-test");
      message = actions::deduplicate_files(ActionSettings(action), context, state).to_dict().dump();
      return 0;
    });
    EXPECT_EQ(outcome.exit_code, 0);
    // Parsed in the parent; a child that did not exit 0 has already failed the EXPECT above.
    return Json::parse(outcome.message);
  }

  // Three copies modified at 10:00, 11:00 and 12:00 (met in the order 11, 10, 12), an empty pair
  // and a file of its own, handed over as the previous step's files.
  Json previous_step_files() {
    // Contents decide the groups: three "same words" files, two empty files, and unique.txt alone.
    write_text(h / "x" / "eleven.txt", "same words");
    write_text(h / "y" / "ten.txt", "same words");
    write_text(h / "z" / "noon.txt", "same words");
    write_text(h / "x" / "empty_a", "");
    write_text(h / "y" / "empty_b", "");
    write_text(h / "x" / "unique.txt", "nothing like it");
    testing::set_file_time(h / "x" / "eleven.txt", kEleven);
    testing::set_file_time(h / "y" / "ten.txt", kTen);
    testing::set_file_time(h / "z" / "noon.txt", kNoon);
    testing::set_file_time(h / "x" / "empty_a", kTen);
    testing::set_file_time(h / "y" / "empty_b", kEleven);
    // The list order is the order the action meets the files: eleven before ten before noon, and
    // empty_a before empty_b.
    Json files = Json::array();
    for (const char* name :
         {"x/eleven.txt", "x/empty_a", "y/ten.txt", "x/unique.txt", "z/noon.txt", "y/empty_b"}) {
      files.push_back((h / name).string());
    }
    return files;
  }

  // The GIO home trash under the temporary home; trashed files land in its files folder.
  fs::path trash_files() const { return h / ".local" / "share" / "Trash" / "files"; }
  std::string log() const { return read_text(home.pavix_dir() / "logs" / "pavix.log"); }

  // Declared before h so it is built first; h is initialised from its path.
  testing::TempHome home;
  fs::path h = home.path();
  // Console text of the last run().
  std::string out;
};

TEST_F(DeduplicateTest, ListingMarksTheCopyThatStays) {
  const Json files = previous_step_files();
  // The default keep is the oldest: ten.txt (10:00) stays although eleven.txt is met first, and
  // empty_a (10:00) beats empty_b (11:00).
  ActionResult result = run({{"use_previous_data", true}, {"data", files}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Found 3 duplicate files");
  // Each group lists the kept file first, then the others in the order met; unique.txt forms no
  // group, and 2 + 1 gives the 3 duplicates.
  EXPECT_EQ(out,
            "\n  Scanning 6 files for duplicates...\n  Found 2 groups of duplicate files\n"
            "  Found 3 duplicate files (list only)\n\n"
            "  Duplicate group 1:\n    [KEEP] ten.txt\n    [DUPLICATE] eleven.txt\n"
            "    [DUPLICATE] noon.txt\n\n"
            "  Duplicate group 2:\n    [KEEP] empty_a\n    [DUPLICATE] empty_b\n\n");
  EXPECT_EQ(result.data,
            (Json{{"duplicates_found", 3},
                  {"duplicates_removed", 0},
                  {"kept_files", {(h / "y/ten.txt").string(), (h / "x/empty_a").string()}},
                  {"duplicate_groups",
                   {{(h / "y/ten.txt").string(), (h / "x/eleven.txt").string(),
                     (h / "z/noon.txt").string()},
                    {(h / "x/empty_a").string(), (h / "y/empty_b").string()}}}}));

  // newest keeps noon.txt (12:00) and empty_b (11:00).
  ActionResult newest = run({{"use_previous_data", true}, {"data", files}, {"keep", "newest"}});
  EXPECT_EQ(newest.data["kept_files"],
            (Json{(h / "z/noon.txt").string(), (h / "y/empty_b").string()}));
  EXPECT_TRUE(
      has(out, "    [DUPLICATE] ten.txt\n    [DUPLICATE] eleven.txt\n    [KEEP] noon.txt\n"));

  // Another keep value marks none, though the newest would stay.
  ActionResult other = run({{"use_previous_data", true}, {"data", files}, {"keep", "largest"}});
  EXPECT_FALSE(has(out, "[KEEP]"));
  EXPECT_EQ(other.data["kept_files"], newest.data["kept_files"]);
  // Listing never removes anything, so all five grouped files remain.
  for (const char* name : {"x/eleven.txt", "y/ten.txt", "z/noon.txt", "x/empty_a", "y/empty_b"}) {
    EXPECT_TRUE(fs::exists(h / name)) << name;
  }
}

TEST_F(DeduplicateTest, TrashKeepsTheChosenCopyAndTrashesTheOthers) {
  const Json files = previous_step_files();
  // files_removed follows the order met: eleven.txt, noon.txt, then empty_b.
  Json result = run_in_child({{"use_previous_data", true}, {"data", files}, {"action", "trash"}});
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["message"], "Removed 3 duplicate files");
  EXPECT_EQ(result["data"],
            (Json{{"duplicates_found", 3},
                  {"duplicates_removed", 3},
                  {"files_removed",
                   {(h / "x/eleven.txt").string(), (h / "z/noon.txt").string(),
                    (h / "y/empty_b").string()}},
                  {"kept_files", {(h / "y/ten.txt").string(), (h / "x/empty_a").string()}}}));
  // The kept copy keeps its contents.
  EXPECT_EQ(read_text(h / "y/ten.txt"), "same words");
  EXPECT_TRUE(fs::exists(h / "x/empty_a"));
  EXPECT_TRUE(fs::exists(h / "x/unique.txt"));
  for (const char* gone : {"x/eleven.txt", "z/noon.txt", "y/empty_b"}) {
    EXPECT_FALSE(fs::exists(h / gone)) << gone;
    // Each removed file appears under its own name in the trash.
    EXPECT_TRUE(fs::exists(trash_files() / fs::path(gone).filename())) << gone;
  }
}

TEST_F(DeduplicateTest, KeepingTheNewestTrashesTheOlderCopies) {
  write_text(h / "Pics" / "a" / "one.jpg", "pixels");
  write_text(h / "Pics" / "b" / "two.jpg", "pixels");
  write_text(h / "Pics" / "three.jpg", "pixels");
  testing::set_file_time(h / "Pics" / "a" / "one.jpg", kTen);
  testing::set_file_time(h / "Pics" / "b" / "two.jpg", kEleven);
  testing::set_file_time(h / "Pics" / "three.jpg", kNoon);
  // "~" expands to the temporary home and the search descends into a and b; with newest, three.jpg
  // (12:00) stays and the 10:00 and 11:00 copies go.
  Json result = run_in_child(
      {{"folder", "~/Pics"}, {"file_pattern", "*.jpg"}, {"action", "trash"}, {"keep", "newest"}});
  EXPECT_EQ(result["message"], "Removed 2 duplicate files");
  EXPECT_EQ(result["data"]["kept_files"], (Json{(h / "Pics" / "three.jpg").string()}));
  EXPECT_TRUE(fs::exists(h / "Pics" / "three.jpg"));
  EXPECT_FALSE(fs::exists(h / "Pics" / "a" / "one.jpg"));
  EXPECT_FALSE(fs::exists(h / "Pics" / "b" / "two.jpg"));
}

TEST_F(DeduplicateTest, TheOnlyCopyIsNeverItsOwnDuplicate) {
  const fs::path only = h / "Docs" / "only.txt";
  write_text(only, "precious");
  fs::create_directories(h / "Docs" / "sub");
  // hard.txt is a second name for the same file and link.txt a symbolic link to it; neither is a
  // separate copy.
  ASSERT_EQ(::link(only.c_str(), (h / "Docs" / "sub" / "hard.txt").c_str()), 0);
  fs::create_symlink(only, h / "Docs" / "sub" / "link.txt");

  // The tree (the file, a hard link and a symbolic link to it) and a list naming it twice.
  Json searched = run_in_child({{"folder", "~/Docs"}, {"action", "trash"}});
  EXPECT_EQ(searched["message"], "No duplicate files found");
  // The same path twice and a symlink to it all name one file, so no group forms.
  Json listed =
      run_in_child({{"use_previous_data", true},
                    {"data", {only.string(), only.string(), (h / "Docs/sub/link.txt").string()}},
                    {"action", "trash"}});
  EXPECT_EQ(listed["message"], "No duplicate files found");
  EXPECT_EQ(read_text(only), "precious");
  EXPECT_TRUE(fs::exists(h / "Docs" / "sub" / "hard.txt"));
  // The trash folder was never created, so nothing was sent there.
  EXPECT_FALSE(fs::exists(trash_files()));

  // A real copy beside them goes; the file and its other names stay.
  write_text(h / "Docs" / "copy.txt", "precious");
  // copy.txt is made newer than only.txt, so the default keep-oldest choice removes the copy, and
  // only.txt's other names are not counted against it.
  testing::set_file_time(h / "Docs" / "copy.txt", kNoon);
  testing::set_file_time(only, kTen);
  Json with_copy = run_in_child({{"folder", "~/Docs"}, {"action", "trash"}});
  EXPECT_EQ(with_copy["message"], "Removed 1 duplicate files");
  EXPECT_EQ(with_copy["data"]["files_removed"], (Json{(h / "Docs" / "copy.txt").string()}));
  EXPECT_EQ(read_text(only), "precious");
}

TEST_F(DeduplicateTest, ATrashThatFailsLeavesTheFileAndSaysSo) {
  write_text(h / "Docs" / "a.txt", "twin");
  write_text(h / "Docs" / "b.txt", "twin");
  testing::set_file_time(h / "Docs" / "a.txt", kTen);
  testing::set_file_time(h / "Docs" / "b.txt", kNoon);
  // A plain file where the trash folder should be: GIO cannot make the trash.
  write_text(h / ".local" / "share" / "Trash", "not a folder");
  // b.txt (12:00) is the copy chosen for removal, so it is the one that fails.
  Json result = run_in_child({{"folder", "~/Docs"}, {"action", "trash"}});
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["message"], "Removed 0 duplicate files, 1 failed");
  EXPECT_EQ(result["data"]["failed_files"], (Json{(h / "Docs" / "b.txt").string()}));
  EXPECT_EQ(read_text(h / "Docs" / "b.txt"), "twin");
  // The log line names the file, then GIO's reason after the colon.
  EXPECT_TRUE(has(log(), "Failed to remove " + (h / "Docs" / "b.txt").string() + ": ")) << log();
}

TEST_F(DeduplicateTest, NothingToCompareAndNamesShownWithoutControlCharacters) {
  // "~" searches the whole temporary home, where nothing matches *.xyz; that is a success with
  // zero counts.
  ActionResult none = run({{"folder", "~"}, {"file_pattern", "*.xyz"}});
  EXPECT_TRUE(none.success);
  EXPECT_EQ(none.message, "No files found matching pattern: *.xyz");
  EXPECT_EQ(none.data, (Json{{"duplicates_found", 0}, {"duplicates_removed", 0}}));
  // A missing folder is a failure, with the path shown after "~" is expanded.
  ActionResult missing = run({{"folder", "~/Nowhere"}});
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.message, "Folder does not exist: " + (h / "Nowhere").string());

  write_text(h / "In" / "plain.txt", "same");
  // The name holds an escape sequence and a carriage return; the listing shows it with those
  // control bytes removed, leaving "evil[2J.txt".
  write_text(h / "In" / "evil\x1b[2J\r.txt", "same");
  ActionResult listed = run({{"folder", "~/In"}});
  EXPECT_EQ(listed.message, "Found 1 duplicate files");
  EXPECT_TRUE(has(out, "] evil[2J.txt\n")) << out;
  EXPECT_FALSE(has(out, "\x1b")) << out;
}

}  // namespace
}  // namespace pavix
