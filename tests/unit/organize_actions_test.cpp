// The organizing actions on real trees under a temporary HOME: each rule on a mixed folder, name
// clashes, hidden files, custom tables, re-runs over organised folders, errors per file, bad
// input that moves nothing, and the moves recorded for undo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <map>

#include "actions/files/file_actions.hpp"
#include "engine/action_handler.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "support/action_test.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::exact_tree;
using testing::has;
using testing::read_text;
using testing::tree;
using testing::write_text;

// Seconds since the epoch of a local date and time.
std::time_t local_time(int year, int month, int day, int hour = 12) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

void set_times(const fs::path& file, std::time_t accessed, std::time_t modified) {
  const timespec times[2] = {{accessed, 0}, {modified, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

class OrganizeTest : public testing::ActionTest {
 protected:
  OrganizeTest() : ActionTest("organize-test") {}
};

// ---------------------------------------------------------------------------------------------
// organize_by_type

TEST_F(OrganizeTest, ByTypeSortsTheWholeTreeAndASecondRunChangesNothing) {
  const fs::path d = h / "Downloads";
  write_text(d / "photo.JPG", "jpg");
  write_text(d / "a.pdf", "top pdf");
  write_text(d / "old" / "a.pdf", "nested pdf");
  write_text(d / "backup.tar.gz", "gz");
  write_text(d / "song.mp3", "mp3");
  write_text(d / ".hidden.png", "hidden png");
  write_text(d / ".bashrc", "dotfile");
  write_text(d / "README", "no suffix");
  write_text(d / "data.xyz", "unknown");

  auto result = run(&actions::organize_by_type, {{"source_folder", "~/Downloads"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Organized 6 files by type, 3 uncategorized");
  EXPECT_EQ(out, "");  // this action only logs
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.data.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"organized", "uncategorized", "failed", "files",
                                            "uncategorized_files", "failed_files"}));
  std::vector<std::string> left = result.data["uncategorized_files"];
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".bashrc", "README", "data.xyz"}));
  EXPECT_TRUE(has(result.data["files"].dump(), R"({"file":"photo.JPG","category":"Images"})"));

  const std::map<std::string, std::string> organised = tree(d);
  // Both a.pdf arrive in one folder: one keeps its name, the other gets _1 (which one depends
  // on the order the folder lists them).
  std::vector<std::string> pdfs{read_text(d / "Documents" / "a.pdf"),
                                read_text(d / "Documents" / "a_1.pdf")};
  std::sort(pdfs.begin(), pdfs.end());
  EXPECT_EQ(pdfs, (std::vector<std::string>{"nested pdf", "top pdf"}));
  EXPECT_EQ(read_text(d / "Images" / "photo.JPG"), "jpg");
  EXPECT_EQ(read_text(d / "Images" / ".hidden.png"), "hidden png");
  EXPECT_EQ(read_text(d / "Archives" / "backup.tar.gz"), "gz");
  EXPECT_EQ(read_text(d / "Audio" / "song.mp3"), "mp3");
  for (const char* stays : {".bashrc", "README", "data.xyz"}) EXPECT_TRUE(fs::exists(d / stays));
  EXPECT_TRUE(fs::is_directory(d / "old"));  // emptied, not removed
  EXPECT_EQ(recorded_moves().size(), 6u);

  // Again over its own output: every file is already in its folder and stays, under its name.
  auto again = run(&actions::organize_by_type, {{"source_folder", "~/Downloads"}});
  EXPECT_TRUE(again.success);
  EXPECT_EQ(again.message, "Organized 6 files by type, 3 uncategorized");
  EXPECT_EQ(tree(d), organised);
  EXPECT_EQ(recorded_moves().size(), 6u);  // nothing more recorded
}

TEST_F(OrganizeTest, ByTypeCustomCategoriesKeepTheirOrderAndReplaceTheDefaults) {
  const fs::path d = h / "in";
  write_text(d / "a.png", "png");
  write_text(d / "b.JPG", "jpg");
  write_text(d / "c.gif", "gif");
  write_text(d / "d.pdf", "pdf");
  write_text(d / "e.webp", "webp");
  // Pictures comes first and takes .png although Images lists it too; "gif" without its dot
  // matches nothing; the default table is not consulted (d.pdf stays); one text may list
  // several extensions.
  Json categories = Json::object();
  categories["Pictures"] = {".png"};
  categories["Images"] = {".PNG", ".jpg", "gif"};
  categories["Web"] = ".webp, .svg";
  auto result =
      run(&actions::organize_by_type,
          {{"folder", "~/in"}, {"destination_folder", "~/Sorted"}, {"categories", categories}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Organized 3 files by type, 2 uncategorized");
  EXPECT_EQ(tree(h / "Sorted"), (std::map<std::string, std::string>{{"Images/", ""},
                                                                    {"Images/b.JPG", "jpg"},
                                                                    {"Pictures/", ""},
                                                                    {"Pictures/a.png", "png"},
                                                                    {"Web/", ""},
                                                                    {"Web/e.webp", "webp"}}));
  EXPECT_TRUE(fs::exists(d / "c.gif"));
  EXPECT_TRUE(fs::exists(d / "d.pdf"));
  EXPECT_TRUE(has(log(), "Category 'Images' lists 'gif' without its dot: it matches no file"));
}

TEST_F(OrganizeTest, ByTypeTakesPreviousFilesAndSortsThemInTheirOwnFolders) {
  write_text(h / "a" / "x.pdf", "x");
  write_text(h / "b" / "y.png", "y");
  write_text(h / "Downloads" / "untouched.pdf", "u");
  auto result =
      run(&actions::organize_by_type,
          {{"use_previous_data", true},
           {"data", {{{"path", (h / "a" / "x.pdf").string()}}, "~/b/y.png", "~/none.txt"}}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(read_text(h / "a" / "Documents" / "x.pdf"), "x");
  EXPECT_EQ(read_text(h / "b" / "Images" / "y.png"), "y");
  EXPECT_TRUE(fs::exists(h / "Downloads" / "untouched.pdf"));

  // use_previous_data with nothing handed on searches the source folder, still sorting each
  // file within its own folder.
  write_text(h / "src" / "top.pdf", "t");
  write_text(h / "src" / "sub" / "deep.pdf", "d");
  result = run(&actions::organize_by_type,
               {{"source_folder", "~/src"}, {"use_previous_data", true}, {"data", Json::array()}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_TRUE(fs::exists(h / "src" / "Documents" / "top.pdf"));
  EXPECT_TRUE(fs::exists(h / "src" / "sub" / "Documents" / "deep.pdf"));
}

TEST_F(OrganizeTest, CopyModeKeepsOriginalsAndRecordsNothing) {
  write_text(h / "in" / "r.pdf", "report");
  ::chmod((h / "in" / "r.pdf").c_str(), 0640);
  set_times(h / "in" / "r.pdf", 1500000000, 1600000000);
  auto result = run(&actions::organize_by_type, {{"source_folder", "~/in"}, {"move", false}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(read_text(h / "in" / "r.pdf"), "report");
  struct stat st {};
  ASSERT_EQ(::stat((h / "in" / "Documents" / "r.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_TRUE(recorded_moves().empty());
}

// ---------------------------------------------------------------------------------------------
// Bad input: a clear failure and nothing moved.

TEST_F(OrganizeTest, BadInputFailsClearlyAndMovesNothing) {
  write_text(h / "in" / "a.pdf", "a");
  write_text(h / "in" / "Invoice_1.pdf", "i");
  write_text(h / "afile", "not a folder");
  const auto before = tree(h / "in");
  Json bad_name = Json::object();
  bad_name["Docs"] = {".pdf"};
  bad_name["../escape"] = {".pdf"};
  struct Case {
    HandlerFunction handler;
    Json action;
    std::string message;
  } cases[] = {
      {&actions::organize_by_type,
       {{"source_folder", "~/missing"}},
       "Source folder does not exist: " + (h / "missing").string()},
      {&actions::organize_by_type,
       {{"source_folder", "~/afile"}},
       "Source folder is not a folder: " + (h / "afile").string()},
      {&actions::organize_by_type,
       {{"source_folder", "~/in"}, {"destination_folder", "~/afile"}},
       "Destination folder is not a folder: " + (h / "afile").string()},
      {&actions::organize_by_date,
       {{"source", "~/missing"}},
       "Source folder does not exist: " + (h / "missing").string()},
      {&actions::organize_by_size,
       {{"source_folder", "~/afile"}},
       "Source folder is not a folder: " + (h / "afile").string()},
      {&actions::organize_by_type,
       {{"source_folder", "~/in"}, {"categories", bad_name}},
       "Category '../escape' cannot be a folder name: it must be one folder inside the base "
       "folder (not empty, not '.' or '..', and without '/')"},
      {&actions::organize_by_type,
       {{"source_folder", "~/in"}, {"categories", {{"..", {".pdf"}}}}},
       "Category '..' cannot be a folder name"},
      {&actions::organize_by_type,
       {{"source_folder", "~/in"}, {"categories", {{"a/b", {".pdf"}}}}},
       "Category 'a/b' cannot be a folder name"},
      {&actions::organize_by_type,
       {{"source_folder", "~/in"}, {"categories", {{"Docs", {{{"ext", ".pdf"}}}}}}},
       "Category 'Docs' must list its extensions as texts"},
      {&actions::organize_by_type,
       {{"source_folder", "~/in"}, {"categories", {".pdf", ".png"}}},
       "'categories' must be a record from category name to a list of extensions"},
      {&actions::organize_by_size,
       {{"source_folder", "~/in"}, {"size_threshold_mb", -1}},
       "'size_threshold_mb' must not be negative: -1"},
      {&actions::organize_by_name_pattern,
       {{"source_folder", "~/in"}},
       "Must specify 'patterns' dictionary"},
      {&actions::organize_by_name_pattern,
       {{"source_folder", "~/in"}, {"patterns", Json::object()}},
       "Must specify 'patterns' dictionary"},
      {&actions::organize_by_name_pattern,
       {{"source_folder", "~/in"}, {"patterns", {{"../up", "Invoice_*"}}}},
       "Folder '../up' cannot be a folder name"},
      {&actions::organize_by_name_pattern,
       {{"source_folder", "~/in"}, {"patterns", {{"Invoices", 3}}}},
       "The pattern of folder 'Invoices' must be a text"},
      {&actions::organize_downloads,
       {{"downloads_folder", "~/missing"}},
       "Downloads folder does not exist: " + (h / "missing").string()},
      {&actions::organize_downloads,
       {{"downloads_folder", "~/afile"}, {"dry_run", false}},
       "Downloads folder is not a folder: " + (h / "afile").string()},
  };
  for (const auto& c : cases) {
    auto result = run(c.handler, c.action);
    EXPECT_FALSE(result.success) << c.action.dump();
    EXPECT_TRUE(has(result.message, c.message)) << result.message;
    EXPECT_EQ(tree(h / "in"), before) << c.action.dump();
  }
  // A threshold that is not a number is a setting of the wrong type (the registry reports it).
  EXPECT_THROW(
      run(&actions::organize_by_size, {{"source_folder", "~/in"}, {"size_threshold_mb", "ten"}}),
      SettingError);
  EXPECT_EQ(tree(h / "in"), before);
  EXPECT_TRUE(recorded_moves().empty());
}

TEST_F(OrganizeTest, AnErrorOnOneFileIsListedAndTheOthersGoOn) {
  write_text(h / "in" / "a.png", "a");
  write_text(h / "in" / "b.pdf", "b");
  // The Images folder cannot be made: its name is taken by a link that leads nowhere.
  fs::create_symlink(h / "nowhere", h / "in" / "Images");
  auto result = run(&actions::organize_by_type, {{"source_folder", "~/in"}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Organized 1 files by type, 1 failed");
  EXPECT_EQ(result.data["failed_files"], Json::array({(h / "in" / "a.png").string()}));
  EXPECT_TRUE(fs::exists(h / "in" / "Documents" / "b.pdf"));
  EXPECT_TRUE(fs::exists(h / "in" / "a.png"));
  EXPECT_TRUE(has(log(), "Failed to organize " + (h / "in" / "a.png").string() + ": "));
}

// ---------------------------------------------------------------------------------------------
// organize_by_date

TEST_F(OrganizeTest, ByDateLayoutsAndDateSources) {
  struct Case {
    std::string format;
    std::string date_source;
    std::string folder;
  } cases[] = {
      {"YYYY/MM", "modified", "2024/03"},
      {"YYYY/MM-Name", "modified", "2024/03-March"},
      {"YYYY-MM-DD", "modified", "2024/03/05"},
      {"DD.MM.YYYY", "modified", "2024/03/05"},  // any other format: year/month/day
      {"YYYY/MM", "accessed", "2023/11"},
      {"YYYY/MM", "whatever", "2023/11"},  // any other source: the access time
  };
  for (const auto& c : cases) {
    const fs::path d = h / "Pictures";
    fs::remove_all(d);
    write_text(d / "img.jpg", "i");
    set_times(d / "img.jpg", local_time(2023, 11, 20), local_time(2024, 3, 5));
    auto result = run(
        &actions::organize_by_date,
        {{"source_folder", "~/Pictures"}, {"format", c.format}, {"date_source", c.date_source}});
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, "Organized 1 files by date");
    EXPECT_EQ(result.data["files"], Json::array({{{"file", "img.jpg"}, {"folder", c.folder}}}));
    EXPECT_TRUE(fs::exists(d / c.folder / "img.jpg")) << c.format << " " << c.date_source;
  }

  // "created" is the birth time where the file system keeps one, else the modification time.
  const fs::path d = h / "Camera";
  write_text(d / "new.jpg", "n");
  set_times(d / "new.jpg", local_time(2021, 6, 1), local_time(2022, 7, 1));
  struct statx sx {};
  ASSERT_EQ(::statx(AT_FDCWD, (d / "new.jpg").c_str(), 0, STATX_BTIME, &sx), 0);
  std::time_t born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : local_time(2022, 7, 1);
  std::tm tm{};
  ::localtime_r(&born, &tm);
  char expected[32];
  std::strftime(expected, sizeof expected, "%Y/%m", &tm);
  auto created =
      run(&actions::organize_by_date, {{"folder", "~/Camera"}, {"date_source", "created"}});
  ASSERT_TRUE(created.success) << created.message;
  EXPECT_TRUE(fs::exists(d / expected / "new.jpg")) << expected;
}

TEST_F(OrganizeTest, ByDateClashGetsAFreeNameAndARerunLeavesFilesInPlace) {
  const fs::path d = h / "Documents";
  write_text(d / "2024" / "03" / "report.pdf", "already there, another file");
  write_text(d / "report.pdf", "new report");
  write_text(d / "notes.txt", "notes");
  write_text(d / "skip.png", "not matched");
  for (const char* name : {"report.pdf", "notes.txt"}) {
    set_times(d / name, local_time(2024, 3, 10), local_time(2024, 3, 10));
  }
  set_times(d / "2024" / "03" / "report.pdf", local_time(2024, 3, 1), local_time(2024, 3, 1));
  const Json action = {{"source_folder", "~/Documents"}, {"pattern", "*.pdf, *.txt"}};
  auto result = run(&actions::organize_by_date, action);
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Organized 3 files by date");
  EXPECT_EQ(read_text(d / "2024" / "03" / "report.pdf"), "already there, another file");
  EXPECT_EQ(read_text(d / "2024" / "03" / "report_1.pdf"), "new report");
  EXPECT_EQ(read_text(d / "2024" / "03" / "notes.txt"), "notes");
  EXPECT_TRUE(fs::exists(d / "skip.png"));
  std::vector<std::string> moves = recorded_moves();
  std::sort(moves.begin(), moves.end());
  EXPECT_EQ(moves, (std::vector<std::string>{"Documents/notes.txt -> Documents/2024/03/notes.txt",
                                             "Documents/report.pdf -> "
                                             "Documents/2024/03/report_1.pdf"}));

  const auto organised = tree(d);
  for (bool move : {true, false}) {
    Json again = action;
    again["move"] = move;
    auto rerun = run(&actions::organize_by_date, again);
    EXPECT_TRUE(rerun.success) << rerun.message;
    EXPECT_EQ(rerun.message, "Organized 3 files by date");
    EXPECT_EQ(tree(d), organised);
  }

  // No match at all.
  auto none =
      run(&actions::organize_by_date, {{"source_folder", "~/Documents"}, {"pattern", "*.mov"}});
  EXPECT_TRUE(none.success);
  EXPECT_EQ(none.message, "No files found matching pattern: *.mov");
  EXPECT_EQ(none.data, (Json{{"organized", 0}, {"files", Json::array()}}));
}

TEST_F(OrganizeTest, ByDatePreviousFilesGoIntoDateFoldersBesideThem) {
  write_text(h / "x" / "a.txt", "a");
  set_times(h / "x" / "a.txt", local_time(2020, 1, 2), local_time(2020, 1, 2));
  auto result = run(&actions::organize_by_date, {{"source_folder", "~/Documents"},
                                                 {"use_previous_data", true},
                                                 {"data", {(h / "x" / "a.txt").string()}},
                                                 {"move", false}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.data["files"], Json::array({{{"file", "a.txt"}, {"folder", "2020/01"}}}));
  EXPECT_EQ(read_text(h / "x" / "2020" / "01" / "a.txt"), "a");
  EXPECT_TRUE(fs::exists(h / "x" / "a.txt"));  // a copy
}

// ---------------------------------------------------------------------------------------------
// organize_by_size

TEST_F(OrganizeTest, BySizeSplitsAtTheThresholdInclusive) {
  const fs::path d = h / "Downloads";
  write_text(d / "exact.bin", std::string(1048576, 'x'));
  write_text(d / "under.bin", std::string(1048575, 'x'));
  write_text(d / "half.bin", std::string(524288, 'x'));
  write_text(d / "empty", "");
  auto result = run(&actions::organize_by_size, {{"size_threshold_mb", 1}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Organized 4 files by size");
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.data.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"organized", "threshold_mb", "failed", "files",
                                            "failed_files"}));
  EXPECT_EQ(result.data["threshold_mb"], 1);
  EXPECT_TRUE(fs::exists(d / "Large_Files" / "exact.bin"));
  for (const char* small : {"under.bin", "half.bin", "empty"})
    EXPECT_TRUE(fs::exists(d / "Regular_Files" / small)) << small;
  for (const Json& record : result.data["files"]) {
    if (record["file"] == "half.bin") {
      EXPECT_EQ(record,
                (Json{{"file", "half.bin"}, {"size_mb", 0.5}, {"category", "Regular_Files"}}));
    }
    if (record["file"] == "under.bin") {
      EXPECT_EQ(record["size_mb"], 1.0);  // 0.99999905 MiB, rounded to 2 decimals
    }
  }

  // A fractional threshold; the files already in Large_Files or Regular_Files are re-sorted
  // by the new threshold, and the ones already right stay.
  auto again = run(&actions::organize_by_size, {{"size_threshold_mb", 0.5}});
  ASSERT_TRUE(again.success) << again.message;
  EXPECT_EQ(again.data["threshold_mb"], 0.5);
  EXPECT_EQ(tree(d / "Large_Files").size(), 3u);
  EXPECT_EQ(tree(d / "Regular_Files"), (std::map<std::string, std::string>{{"empty", ""}}));

  fs::create_directories(h / "void");
  auto none = run(&actions::organize_by_size, {{"source_folder", "~/void"}});
  EXPECT_EQ(none.message, "No files found to organize");
}

// ---------------------------------------------------------------------------------------------
// organize_by_name_pattern

TEST_F(OrganizeTest, ByNamePatternFirstMatchInRecordOrder) {
  const fs::path d = h / "Documents";
  write_text(d / "Invoice_report_1.pdf", "ir");
  write_text(d / "q3_report_final.pdf", "r");
  write_text(d / "invoice_lower.pdf", "lower case: no match");
  write_text(d / "photo.png", "p");
  Json patterns = Json::object();
  patterns["Invoices"] = "Invoice_*";
  patterns["Reports"] = "*_report_*";
  auto result = run(&actions::organize_by_name_pattern, {{"patterns", patterns}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Organized 2 files by pattern, 2 unmatched");
  EXPECT_TRUE(fs::exists(d / "Invoices" / "Invoice_report_1.pdf"));
  EXPECT_TRUE(fs::exists(d / "Reports" / "q3_report_final.pdf"));
  EXPECT_TRUE(fs::exists(d / "invoice_lower.pdf"));
  std::vector<std::string> unmatched = result.data["unmatched_files"];
  std::sort(unmatched.begin(), unmatched.end());
  EXPECT_EQ(unmatched, (std::vector<std::string>{"invoice_lower.pdf", "photo.png"}));

  const auto organised = tree(d);
  auto again = run(&actions::organize_by_name_pattern, {{"patterns", patterns}});
  EXPECT_EQ(again.message, "Organized 2 files by pattern, 2 unmatched");
  EXPECT_EQ(tree(d), organised);
}

// ---------------------------------------------------------------------------------------------
// organize_downloads

class DownloadsTest : public OrganizeTest {
 protected:
  DownloadsTest() { fill(); }
  void fill() {
    write_text(d / "report.pdf", "pdf");
    write_text(d / "Photo.PNG", "png");
    write_text(d / "clip.webm", "webm");
    write_text(d / "setup.dmg", "dmg");
    write_text(d / "notes", "no suffix");
    write_text(d / ".hidden.zip", "zip");
    write_text(d / "Projects" / "inner.pdf", "sub-folders are not entered");
    for (const char* name :
         {"report.pdf", "Photo.PNG", "clip.webm", "setup.dmg", "notes", ".hidden.zip"}) {
      set_times(d / name, local_time(2024, 2, 14), local_time(2024, 2, 14));
    }
  }
  fs::path d = h / "Downloads";
};

TEST_F(DownloadsTest, DryRunIsTheDefaultAndTouchesNothing) {
  const auto before = exact_tree(d);
  auto result = run(&actions::organize_downloads, Json::object());
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Would organize 6 file(s)");
  EXPECT_EQ(exact_tree(d), before);
  EXPECT_EQ(out,
            "\n  📂 Downloads Organizer\n  [DRY RUN]\n\n"
            "  .hidden.zip → Archives/\n"
            "  Photo.PNG → Images/\n"
            "  clip.webm → Videos/\n"
            "  notes → Other/\n"
            "  report.pdf → Documents/\n"
            "  setup.dmg → Other/\n");
  EXPECT_EQ(result.data["dry_run"], true);
  EXPECT_EQ(result.data["organized_count"], 6);
  EXPECT_EQ(result.data["files"][4], (Json{{"file", "report.pdf"},
                                           {"category", "Documents"},
                                           {"destination", (d / "Documents").string()}}));
  EXPECT_TRUE(recorded_moves().empty());

  // The date scheme, still a preview: month folders, the category printed all the same.
  auto by_month = run(&actions::organize_downloads, {{"organization_scheme", "date"}});
  EXPECT_TRUE(has(out, "  report.pdf → Documents/\n"));
  EXPECT_EQ(by_month.data["files"][4]["destination"], (d / "2024-02").string());
  EXPECT_EQ(exact_tree(d), before);
}

TEST_F(DownloadsTest, LiveRunsByTypeByMonthAndByBothWithFreeNames) {
  struct Case {
    std::string scheme;
    std::string pdf_folder;
    std::string other_folder;
  } cases[] = {
      {"type", "Documents", "Other"},
      {"date", "2024-02", "2024-02"},
      {"both", "Documents/2024-02", "Other/2024-02"},
      {"anything else", "Documents/2024-02", "Other/2024-02"},
  };
  for (const auto& c : cases) {
    fs::remove_all(d);
    fill();
    // A different file already holds the name in the target folder.
    write_text(d / c.pdf_folder / "report.pdf", "older report");
    auto result =
        run(&actions::organize_downloads, {{"organization_scheme", c.scheme}, {"dry_run", false}});
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, "Organized 6 file(s)");
    EXPECT_TRUE(has(out, "  [LIVE]\n\n"));
    EXPECT_EQ(read_text(d / c.pdf_folder / "report.pdf"), "older report") << c.scheme;
    EXPECT_EQ(read_text(d / c.pdf_folder / "report_1.pdf"), "pdf") << c.scheme;
    EXPECT_EQ(read_text(d / c.other_folder / "setup.dmg"), "dmg") << c.scheme;
    EXPECT_EQ(read_text(d / "Projects" / "inner.pdf"), "sub-folders are not entered");
    EXPECT_EQ(result.data["dry_run"], false);
  }
}

TEST_F(DownloadsTest, AnErrorOnOneFileIsListedAndTheOthersGoOn) {
  fs::create_symlink(h / "nowhere", d / "Images");
  auto result = run(&actions::organize_downloads, {{"dry_run", false}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Organized 5 file(s), 1 failed");
  EXPECT_EQ(result.data["failed_files"], Json::array({(d / "Photo.PNG").string()}));
  EXPECT_TRUE(has(out, "  ✗ Failed: Photo.PNG - cannot create the folder "));
  EXPECT_TRUE(has(out, "  setup.dmg → Other/\n"));
  EXPECT_TRUE(fs::exists(d / "Photo.PNG"));
  EXPECT_TRUE(fs::exists(d / "Other" / "setup.dmg"));
  EXPECT_EQ(recorded_moves().size(), 5u);
}

}  // namespace
}  // namespace pavix
