// The file transfer actions and undo, end to end through the real binary on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/cli_runner.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::run_pavix;
using testing::write_text;

using testing::has;

class FileActionsTest : public ::testing::Test {
 protected:
  void workflow(const std::string& id, const Json& actions) {
    write_text(home.pavix_dir() / "workflows" / (id + ".json"),
               to_stored_json(Json{{"id", id}, {"instruction", "test"}, {"actions", actions}}));
  }
  Json state(const std::string& id) {
    return read_json_file(home.pavix_dir() / "state" / (id + "_state.json"));
  }
  std::vector<Json> operations(const std::string& id) {
    std::vector<Json> all;
    const Json whole = state(id);
    for (const auto& [execution, entry] : whole["file_operations"].items()) {
      for (const auto& op : entry["operations"]) all.push_back(op);
    }
    return all;
  }
  testing::TempHome home;
  fs::path h = home.path();
};

TEST_F(FileActionsTest, MovesWithClashesAreRecordedAndUndoneToTheirOwnSources) {
  write_text(h / "in" / "x" / "a.pdf", "first");
  write_text(h / "in" / "y" / "a.pdf", "second");
  write_text(h / "in" / "z" / "a.pdf", "third");
  write_text(h / "in" / "notes.txt", "not a pdf");
  workflow("mv", Json::array({{{"type", "move_files"},
                               {"source_folder", "~/in"},
                               {"destination_folder", "~/out"},
                               {"file_pattern", "*.pdf"}}}));
  auto run = run_pavix(h, {"run", "mv"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(has(run.out, "move_files: Moved 3 files"));
  for (const char* name : {"a.pdf", "a_1.pdf", "a_2.pdf"})
    EXPECT_TRUE(fs::exists(h / "out" / name)) << name;
  EXPECT_TRUE(fs::exists(h / "in" / "notes.txt"));

  auto ops = operations("mv");
  ASSERT_EQ(ops.size(), 3u);
  for (const auto& op : ops) {
    EXPECT_EQ(op["type"], "move");
    EXPECT_TRUE(fs::path(op["source"].get<std::string>()).is_absolute());
    EXPECT_TRUE(op.contains("timestamp"));
  }

  // Undo from another working folder: the recorded paths are absolute.
  fs::create_directories(h / "elsewhere");
  ProcessOptions options;
  options.environment = {"HOME=" + h.string()};
  options.working_dir = h / "elsewhere";
  options.input = "y\n";
  ProcessResult undo = run_process({testing::pavix_binary().string(), "undo", "mv"}, options);
  EXPECT_EQ(undo.exit_code, 0) << undo.out;
  EXPECT_TRUE(has(undo.out,
                  "\n🔄 Undoing last execution of 'mv'...\n\nFound 3 file operation(s) to undo:\n"));
  EXPECT_TRUE(has(undo.out, "  3. MOVE: " + (h / "out" / "a_2.pdf").string() + " → "));
  EXPECT_TRUE(has(undo.out, "✓ Successfully undid 3 operation(s)!"));
  std::vector<std::string> contents;
  for (const char* sub : {"x", "y", "z"}) contents.push_back(read_text(h / "in" / sub / "a.pdf"));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_FALSE(fs::exists(h / "out" / "a.pdf"));

  // Again: every file is back, so each is skipped as no longer there.
  auto again = run_pavix(h, {"undo", "mv"}, "y\n");
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_TRUE(has(again.out, "(file no longer exists)"));
}

TEST_F(FileActionsTest, UndoNeverOverwritesAndAnswersOtherThanYCancel) {
  write_text(h / "src" / "keep.txt", "mine");
  write_text(h / "src" / "gone.txt", "bye");
  write_text(h / "src" / "sub" / "deep.txt", "deep");
  workflow(
      "mv",
      Json::array(
          {{{"type", "move_files"}, {"source_folder", "~/src"}, {"destination_folder", "~/dst"}}}));
  ASSERT_EQ(run_pavix(h, {"run", "mv"}).exit_code, 0);

  auto cancelled = run_pavix(h, {"undo", "mv"}, "yes\n");
  EXPECT_EQ(cancelled.exit_code, 0);
  EXPECT_TRUE(has(cancelled.out, "\n✗ Undo cancelled."));
  EXPECT_TRUE(fs::exists(h / "dst" / "keep.txt"));

  write_text(h / "src" / "keep.txt", "new file at the old place");
  fs::remove(h / "dst" / "gone.txt");
  fs::remove_all(h / "src" / "sub");
  auto undo = run_pavix(h, {"undo", "mv"}, "Y\n");
  EXPECT_EQ(undo.exit_code, 1);
  EXPECT_TRUE(has(undo.out, "  ⚠ Skipped: keep.txt (original location occupied)"));
  EXPECT_TRUE(has(undo.out, "  ⚠ Skipped: gone.txt (file no longer exists)"));
  EXPECT_TRUE(has(undo.out, "  ✓ Restored: deep.txt"));
  EXPECT_TRUE(has(undo.out, "⚠ 2 operation(s) could not be undone."));
  EXPECT_EQ(read_text(h / "src" / "keep.txt"), "new file at the old place");
  EXPECT_EQ(read_text(h / "dst" / "keep.txt"), "mine");
  EXPECT_EQ(read_text(h / "src" / "sub" / "deep.txt"), "deep");
}

TEST_F(FileActionsTest, UndoFormsListExecutionIdAndNothingToUndo) {
  auto none = run_pavix(h, {"undo", "never-ran"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_TRUE(has(none.out, "✗ No execution history found for workflow 'never-ran'."));

  write_text(h / "a" / "one.txt", "1");
  workflow(
      "w1",
      Json::array(
          {{{"type", "move_files"}, {"source_folder", "~/a"}, {"destination_folder", "~/b"}}}));
  ASSERT_EQ(run_pavix(h, {"run", "w1"}).exit_code, 0);
  std::string execution = state("w1")["file_operations"].begin().key();

  // The newest run moved nothing: only that run is looked at.
  ASSERT_EQ(run_pavix(h, {"run", "w1"}).exit_code, 0);
  auto nothing = run_pavix(h, {"undo", "w1"});
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_TRUE(has(nothing.out, "✗ No file operations found for last execution.\nNothing to undo."));

  auto list = run_pavix(h, {"undo", "--list"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_TRUE(has(list.out, "  1. " + execution + "\n     Time: "));
  EXPECT_TRUE(has(list.out, "     Operations: 1\n"));
  EXPECT_TRUE(has(list.out, "To undo an execution, run:\n  pavix undo <execution_id>"));

  auto by_id = run_pavix(h, {"undo", execution}, "y\n");
  EXPECT_EQ(by_id.exit_code, 0) << by_id.out;
  EXPECT_TRUE(fs::exists(h / "a" / "one.txt"));

  // Without an argument: the newest run that moved files, across workflows.
  write_text(h / "c" / "two.txt", "2");
  workflow(
      "w2",
      Json::array(
          {{{"type", "move_files"}, {"source_folder", "~/c"}, {"destination_folder", "~/d"}}}));
  ASSERT_EQ(run_pavix(h, {"run", "w2"}).exit_code, 0);
  auto newest = run_pavix(h, {"undo"}, "y\n");
  EXPECT_EQ(newest.exit_code, 0) << newest.out;
  EXPECT_TRUE(fs::exists(h / "c" / "two.txt"));
}

TEST_F(FileActionsTest, DestinationInsideSourceLeavesFilesInPlace) {
  write_text(h / "Inbox" / "report.pdf", "r");
  workflow("tidy", Json::array({{{"type", "move_files"},
                                 {"source_folder", "~/Inbox"},
                                 {"destination_folder", "~/Inbox/pdf"},
                                 {"file_pattern", "*.pdf"}}}));
  ASSERT_EQ(run_pavix(h, {"run", "tidy"}).exit_code, 0);
  auto second = run_pavix(h, {"run", "tidy"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_TRUE(has(second.out, "move_files: Moved 0 files"));
  EXPECT_TRUE(fs::exists(h / "Inbox" / "pdf" / "report.pdf"));
  EXPECT_FALSE(fs::exists(h / "Inbox" / "pdf" / "report_1.pdf"));
}

TEST_F(FileActionsTest, CopyKeepsTimesAndModeAndPreviousFilesAreHandledOnce) {
  write_text(h / "docs" / "a.txt", "A");
  ::chmod((h / "docs" / "a.txt").c_str(), 0640);
  const timespec times[2] = {{1500000000, 0}, {1600000000, 0}};
  ::utimensat(AT_FDCWD, (h / "docs" / "a.txt").c_str(), times, 0);
  fs::create_symlink(h / "docs" / "a.txt", h / "docs" / "link.txt");
  workflow(
      "cp",
      Json::array(
          {{{"type", "copy_files"}, {"source_folder", "~/docs"}, {"destination_folder", "~/bak"}},
           {{"type", "copy_files"},
            {"use_previous_data", true},
            {"destination_folder", "~/bak2"}}}));
  auto run = run_pavix(h, {"run", "cp"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(has(run.out, "  ✓ 1. copy_files: Copied 1 files\n"));
  EXPECT_TRUE(has(run.out, "  ✓ 2. copy_files: Copied 1 files\n"));
  // The link and its target are one file: the file itself is copied once.
  ASSERT_FALSE(fs::exists(h / "bak" / "link.txt"));
  struct stat st {};
  ASSERT_EQ(::stat((h / "bak" / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_TRUE(fs::exists(h / "bak2" / "a.txt"));
  EXPECT_TRUE(fs::exists(h / "docs" / "a.txt"));
}

TEST_F(FileActionsTest, RenameWithFreeNamesPreviewAndRefusedNames) {
  write_text(h / "r" / "report.pdf", "1");
  write_text(h / "r" / "report.doc", "taken");
  write_text(h / "r" / "x-pdf.txt", "2");
  workflow("preview", Json::array({{{"type", "rename_files"},
                                    {"folder", "~/r"},
                                    {"find", "pdf"},
                                    {"replace", "doc"},
                                    {"preview", true}}}));
  auto preview = run_pavix(h, {"run", "preview"});
  EXPECT_TRUE(has(preview.out, "Preview: 2 files would be renamed"));
  EXPECT_TRUE(fs::exists(h / "r" / "report.pdf"));

  workflow(
      "rn",
      Json::array(
          {{{"type", "rename_files"}, {"folder", "~/r"}, {"find", "pdf"}, {"replace", "doc"}}}));
  auto run = run_pavix(h, {"run", "rn"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_text(h / "r" / "report_1.doc"), "1");
  EXPECT_EQ(read_text(h / "r" / "report.doc"), "taken");
  EXPECT_EQ(read_text(h / "r" / "x-doc.txt"), "2");

  // Renames are put back by undo, the taken name left alone.
  auto undone = run_pavix(h, {"undo", "rn"}, "y\n");
  EXPECT_EQ(undone.exit_code, 0) << undone.out;
  EXPECT_TRUE(has(undone.out, "✓ Successfully undid 2 operation(s)!"));
  EXPECT_EQ(read_text(h / "r" / "report.pdf"), "1");
  EXPECT_EQ(read_text(h / "r" / "x-pdf.txt"), "2");
  EXPECT_EQ(read_text(h / "r" / "report.doc"), "taken");
  EXPECT_FALSE(fs::exists(h / "r" / "report_1.doc"));
  ASSERT_EQ(run_pavix(h, {"run", "rn"}).exit_code, 0);

  workflow("bad", Json::array({{{"type", "rename_files"},
                                {"folder", "~/r"},
                                {"find", "x-doc.txt"},
                                {"replace", "../escaped"}},
                               {{"type", "rename_files"}, {"folder", "~/r"}, {"find", ""}}}));
  auto bad = run_pavix(h, {"run", "bad"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(has(bad.out, "  ✗ 1. rename_files: Renamed 0 files, 1 failed"));
  EXPECT_TRUE(has(bad.out, "  ✗ 2. rename_files: Must specify 'find' pattern"));
  EXPECT_TRUE(fs::exists(h / "r" / "x-doc.txt"));
  EXPECT_FALSE(fs::exists(h / "escaped"));
}

TEST_F(FileActionsTest, TrashMovesOldFilesIntoTheDesktopTrashAndDryRunTouchesNothing) {
  write_text(h / "Downloads" / "old.zip", "old");
  write_text(h / "Downloads" / "new.zip", "new");
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, (h / "Downloads" / "old.zip").c_str(), old_times, 0);

  workflow("dry", Json::array({{{"type", "move_to_trash"},
                                {"folder", "~/Downloads"},
                                {"criteria", "not_modified"},
                                {"days", 30},
                                {"dry_run", true}}}));
  auto dry = run_pavix(h, {"run", "dry"});
  EXPECT_EQ(dry.exit_code, 0) << dry.out;
  EXPECT_TRUE(has(dry.out, "  DRY RUN - Files that would be moved to trash:\n    • old.zip\n"));
  EXPECT_TRUE(fs::exists(h / "Downloads" / "old.zip"));

  workflow("trash", Json::array({{{"type", "move_to_trash"},
                                  {"folder", "~/Downloads"},
                                  {"criteria", "not_modified"},
                                  {"days", 30}}}));
  auto run = run_pavix(h, {"run", "trash"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(has(run.out, "  Moving to trash: old.zip...\n"));
  EXPECT_TRUE(has(run.out, "  ✓ Moved 1 files to trash\n"));
  EXPECT_FALSE(fs::exists(h / "Downloads" / "old.zip"));
  EXPECT_TRUE(fs::exists(h / "Downloads" / "new.zip"));
  fs::path trash = h / ".local" / "share" / "Trash";
  EXPECT_EQ(read_text(trash / "files" / "old.zip"), "old");
  std::string info = read_text(trash / "info" / "old.zip.trashinfo");
  EXPECT_TRUE(has(info, "Path=" + (h / "Downloads" / "old.zip").string())) << info;

  workflow("text-days",
           Json::array({{{"type", "move_to_trash"}, {"folder", "~/Downloads"}, {"days", "30"}}}));
  auto wrong = run_pavix(h, {"run", "text-days"});
  EXPECT_TRUE(has(wrong.out, "Action execution failed: setting 'days' must be a number"))
      << wrong.out;
}

}  // namespace
}  // namespace pavix
