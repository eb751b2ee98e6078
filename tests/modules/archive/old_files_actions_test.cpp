// archive_old_projects and compress_old_files on dated trees: what each selects, the archives
// read back by Python, originals deleted only behind a checked archive, and every clash left
// alone rather than overwritten.
#include <gtest/gtest.h>

#include "actions/files/file_actions.hpp"
#include "archive_reader.hpp"
#include "support/action_test.hpp"
#include "support/text_checks.hpp"
#include "util/time_text.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::days_ago;
using testing::has;
using testing::read_archive;
using testing::read_text;
using testing::set_file_times;
using testing::tree_listing;
using testing::write_text;

class OldProjectsTest : public testing::ActionTest {
 protected:
  // Only Alpha should be archived. Beta has a file touched today, Empty holds nothing, Hollow
  // holds only folders, and loose.txt is a file, not a project folder.
  OldProjectsTest() {
    old_file(p / "Alpha" / "main.c", 200);
    old_file(p / "Alpha" / "docs" / "notes.md", 150);
    old_file(p / "Beta" / "old.txt", 400);
    write_text(p / "Beta" / "new.txt", "touched today");  // Beta is active
    fs::create_directories(p / "Empty");
    fs::create_directories(p / "Hollow" / "only" / "folders");
    write_text(p / "loose.txt", "not a project");
  }
  // Both times are set to `days` ago. Each file holds its own file name, which is what the archive
  // contents are compared against.
  void old_file(const fs::path& path, double days) {
    write_text(path, path.filename().string());
    set_file_times(path, days_ago(days), days_ago(days));
  }
  // compress true zips each project into the archive folder; false moves the project folder there.
  Json action(bool dry_run, bool compress = true) {
    return {{"projects_folder", "~/Projects"},
            {"archive_folder", "~/Archive"},
            {"dry_run", dry_run},
            {"compress", compress}};
  }
  const fs::path p = h / "Projects";
};

// Alpha's newest file is notes.md at 150 days, so last_modified starts with that day's date in
// local time. The checked key order shows records keep insertion order. The archive folder is
// created even on a dry run, while Hollow is reported as an error.
TEST_F(OldProjectsTest, DryRunReportsAndChangesNothing) {
  const std::vector<std::string> before = tree_listing(p);
  ActionResult result = run(&actions::archive_old_projects, action(true));
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.message, "Would archive 1 project(s)");
  ASSERT_EQ(result.data["projects"].size(), 1u);
  const Json& record = result.data["projects"][0];
  EXPECT_EQ(record["project"], "Alpha");
  EXPECT_EQ(record.begin().key(), "project");
  EXPECT_EQ(std::next(record.begin()).key(), "last_modified");
  EXPECT_EQ(record["would_archive"], true);
  EXPECT_TRUE(record["last_modified"].get<std::string>().starts_with(
      local_strftime(Clock::from_time_t(days_ago(150)), "%Y-%m-%d")));
  EXPECT_EQ(result.data["dry_run"], true);
  EXPECT_EQ(tree_listing(p), before);
  EXPECT_TRUE(fs::is_directory(h / "Archive"));
  EXPECT_TRUE(has(out, "  📦 Project Archiver\n  [DRY RUN]\n\n  📦 Alpha (inactive since ")) << out;
  EXPECT_TRUE(has(log(), "Error checking Hollow: it holds folders but no files")) << log();
}

TEST_F(OldProjectsTest, ZipsThenDeletesTheInactiveProject) {
  ActionResult result = run(&actions::archive_old_projects, action(false));
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Archived 1 project(s)");
  const fs::path zip = h / "Archive" / "Alpha.zip";
  const Json& record = result.data["projects"][0];
  EXPECT_EQ(record["archive_file"], zip.string());
  EXPECT_EQ(std::next(record.begin()).key(), "archive_file");
  // Entries are stored under the project's folder name. A null 'bad' means the reader found no
  // damaged member.
  Json read = read_archive(zip);
  EXPECT_EQ(read["contents"],
            Json({{"Alpha/main.c", "main.c"}, {"Alpha/docs/notes.md", "notes.md"}}));
  EXPECT_TRUE(read["bad"].is_null());
  EXPECT_FALSE(fs::exists(p / "Alpha"));
  EXPECT_TRUE(fs::exists(p / "Beta" / "old.txt"));
  EXPECT_TRUE(fs::exists(p / "Hollow" / "only" / "folders"));
  EXPECT_TRUE(fs::exists(p / "Empty"));
}

// The existing zip blocks the archive. The run still succeeds, but counts 0, logs an error for
// Alpha, and leaves the project in place, so nothing is deleted without its own archive.
TEST_F(OldProjectsTest, AnExistingArchiveIsNeverReplacedAndTheProjectStays) {
  write_text(h / "Archive" / "Alpha.zip", "an earlier archive");
  ActionResult result = run(&actions::archive_old_projects, action(false));
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.data["archived_count"], 0);
  EXPECT_EQ(read_text(h / "Archive" / "Alpha.zip"), "an earlier archive");
  EXPECT_TRUE(fs::exists(p / "Alpha" / "main.c"));
  EXPECT_TRUE(has(log(), "Error checking Alpha: ")) << log();
  EXPECT_EQ(tree_listing(h / "Archive"), std::vector<std::string>{"Alpha.zip"});
}

// Moving instead of zipping records exactly one operation, from the project folder to its new
// place, for the current execution.
TEST_F(OldProjectsTest, MovingRecordsTheMoveForUndo) {
  ActionResult result = run(&actions::archive_old_projects, action(false, false));
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.data["projects"][0]["archived_to"], (h / "Archive" / "Alpha").string());
  EXPECT_EQ(tree_listing(h / "Archive" / "Alpha"),
            (std::vector<std::string>{"docs/", "docs/notes.md", "main.c"}));
  EXPECT_FALSE(fs::exists(p / "Alpha"));
  const Json operations = state.get_operations(state.current_execution_id);
  ASSERT_EQ(operations.size(), 1u);
  EXPECT_EQ(operations[0]["source"], (p / "Alpha").string());
  EXPECT_EQ(operations[0]["destination"], (h / "Archive" / "Alpha").string());
}

TEST_F(OldProjectsTest, AnArchiveFolderInsideTheProjectsIsNoProject) {
  ActionResult first =
      run(&actions::archive_old_projects, {{"projects_folder", "~/Projects"},
                                           {"archive_folder", "~/Projects/_archive"},
                                           {"dry_run", false}});
  ASSERT_TRUE(first.success);
  // After the first run only _archive is left under Projects. Making its file 500 days old would
  // make it look inactive, so archiving nothing shows the archive folder is never taken as a
  // project.
  set_file_times(p / "_archive" / "Alpha.zip", days_ago(500), days_ago(500));
  ActionResult second =
      run(&actions::archive_old_projects, {{"projects_folder", "~/Projects"},
                                           {"archive_folder", "~/Projects/_archive"},
                                           {"dry_run", false}});
  ASSERT_TRUE(second.success);
  EXPECT_EQ(second.data["archived_count"], 0);
  EXPECT_EQ(tree_listing(p / "_archive"), std::vector<std::string>{"Alpha.zip"});
}

TEST_F(OldProjectsTest, RequiredSettings) {
  EXPECT_EQ(run(&actions::archive_old_projects, {{"projects_folder", "~/Projects"}}).message,
            "projects_folder and archive_folder are required");
  EXPECT_EQ(run(&actions::archive_old_projects,
                {{"projects_folder", "~/Nope"}, {"archive_folder", "~/Archive"}})
                .message,
            "Projects folder does not exist: " + (h / "Nope").string());
}

class OldFilesTest : public testing::ActionTest {
 protected:
  // Last read `read_days` ago, last modified `modified_days` ago.
  void file(const fs::path& path, const std::string& text, double read_days,
            double modified_days = 1) {
    write_text(path, text);
    set_file_times(path, days_ago(read_days), days_ago(modified_days));
  }
  Json action(const Json& extra) {
    Json action = {{"folder", "~/Reports"}, {"dry_run", false}};
    action.update(extra);
    return action;
  }
  const fs::path r = h / "Reports";
};

// Selection follows the access time only. recent.log was modified 500 days ago but read 7 days
// ago, so it stays, while old.log (400) and older.csv (300) pass the 180-day default. Each zip is
// named after its file's stem and placed in that file's folder.
TEST_F(OldFilesTest, SelectsByAccessTimeAndZipsEachBesideItself) {
  const std::string log_text(200000, 'l');
  file(r / "old.log", log_text, 400);
  file(r / "sub" / "older.csv", "a,b\n1,2\n", 300);
  file(r / "recent.log", "read last week", 7, 500);  // modified long ago, read recently
  ActionResult result = run(&actions::compress_old_files, action({{"delete_original", true}}));
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Compressed 2 file(s)");
  EXPECT_EQ(result.data["files_found"], 2);
  EXPECT_EQ(result.data["compressed_count"], 2);
  // 200000 bytes of one letter compress to almost nothing. So the saving is close to 200000 /
  // 1048576, about 0.19 MB, as the output line shows.
  EXPECT_GT(result.data["total_saved_mb"].get<double>(), 0.15);
  EXPECT_EQ(read_archive(r / "old.zip")["contents"], Json({{"old.log", log_text}}));
  EXPECT_EQ(read_archive(r / "sub" / "older.zip")["contents"], Json({{"older.csv", "a,b\n1,2\n"}}));
  EXPECT_EQ(tree_listing(r),
            (std::vector<std::string>{"old.zip", "recent.log", "sub/", "sub/older.zip"}));
  EXPECT_TRUE(
      has(out, "  📦 Old File Compressor\n  [LIVE]\n\n  Found 2 file(s) older than 180 days"))
      << out;
  EXPECT_TRUE(has(out, "  ✓ Compressed old.log (saved 0.19 MB)")) << out;
}

// a.txt and a.csv would both become a.zip, b.txt would become the existing b.zip, and c.zip would
// be its own target. All four are found, but none is compressed, and b.zip keeps its text.
TEST_F(OldFilesTest, ClashingArchiveNamesAreSkippedNeverOverwritten) {
  file(r / "a.txt", "text a", 400);
  file(r / "a.csv", "csv a", 400);
  file(r / "b.txt", "text b", 400);
  write_text(r / "b.zip", "someone's zip");
  file(r / "c.zip", "an old zip is its own target", 400);
  ActionResult result = run(&actions::compress_old_files, action({{"delete_original", true}}));
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.data["files_found"], 4);
  EXPECT_EQ(result.data["compressed_count"], 0);
  EXPECT_EQ(tree_listing(r),
            (std::vector<std::string>{"a.csv", "a.txt", "b.txt", "b.zip", "c.zip"}));
  EXPECT_EQ(read_text(r / "b.zip"), "someone's zip");
  EXPECT_TRUE(has(log(), "would share the archive name a.zip")) << log();
  EXPECT_TRUE(has(log(), (r / "b.zip").string() + " already exists")) << log();
}

TEST_F(OldFilesTest, DryRunAndOtherCompressionsOnlyCount) {
  file(r / "x.txt", "x", 400);
  // A dry run and a compression other than zip both find the file but write nothing.
  for (const Json& extra : {Json{{"dry_run", true}}, Json{{"compression", "gz"}}}) {
    ActionResult result = run(&actions::compress_old_files, action(extra));
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.data["files_found"], 1);
    EXPECT_EQ(result.data["compressed_count"], 0);
    EXPECT_EQ(tree_listing(r), std::vector<std::string>{"x.txt"});
  }
  EXPECT_EQ(run(&actions::compress_old_files, action({{"dry_run", true}})).message,
            "Would compress 1 file(s)");
}

// Without delete_original the zip is written beside the file, which stays.
TEST_F(OldFilesTest, KeepsTheOriginalWithoutDeleteOriginal) {
  file(r / "keep.txt", "keep", 400);
  ASSERT_TRUE(run(&actions::compress_old_files, action(Json::object())).success);
  EXPECT_EQ(tree_listing(r), (std::vector<std::string>{"keep.txt", "keep.zip"}));
}

TEST_F(OldFilesTest, RequiredFolder) {
  EXPECT_EQ(run(&actions::compress_old_files, Json::object()).message, "folder is required");
  EXPECT_EQ(run(&actions::compress_old_files, {{"folder", "~/Nope"}}).message,
            "Folder does not exist: " + (h / "Nope").string());
}

}  // namespace
}  // namespace pavix
