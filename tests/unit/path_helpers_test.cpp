/*
 * Tests the path helpers used by file actions. Placeholder substitution in strings and JSON is
 * covered, along with turning written paths into real ones (home-folder names, "~", iCloud Drive
 * fallback). Also tested are pattern globbing, flat and recursive, and the rule that pavix's own
 * folders and the home folder's hidden entries never feed a file action. Expected values come from
 * the current local date, a temporary home, and fixture trees built in SetUp.
 */
#include "actions/common/path_helpers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "actions/common/file_selection.hpp"
#include "engine/action_settings.hpp"
#include "storage/app_dirs.hpp"
#include "support/temp_home.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// Formats the current local time with strftime. The 64-byte buffer is ample for the short formats
// used here.
std::string today(const char* format) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, format, &tm);
  return buffer;
}

TEST(SubstituteVariables, PlaceholdersAndOtherBraces) {
  EXPECT_EQ(substitute_variables(std::string_view("r_{date}.txt")),
            "r_" + today("%Y-%m-%d") + ".txt");
  EXPECT_EQ(substitute_variables(std::string_view("{year}/{month}/{day}")), today("%Y/%m/%d"));
  // Upper-case or unknown names in braces, and a lone brace, are left as written.
  EXPECT_EQ(substitute_variables(std::string_view("{DATE} {name} {")), "{DATE} {name} {");
  std::string stamp = substitute_variables(std::string_view("{timestamp}"));
  // The timestamp is seconds since the epoch, so it may differ from the clock read here only by
  // the seconds the call took.
  EXPECT_NEAR(std::stoll(stamp), static_cast<long long>(std::time(nullptr)), 5);
  std::string t = substitute_variables(std::string_view("{time}"));
  // "{time}" gives eight characters with a dash after the first two, for example 14-05-09.
  EXPECT_EQ(t.size(), 8u);
  EXPECT_EQ(t[2], '-');
  // A non-string JSON value is returned unchanged; a JSON string is substituted like plain text.
  EXPECT_EQ(substitute_variables(Json(5)), Json(5));
  EXPECT_EQ(substitute_variables(Json("{year}")), Json(today("%Y")));
}

// Known home-folder names, in any case, map to the capitalised folder under home. Other relative
// text stays relative but is tidied: "./a//b/./c/" becomes "a/b/c" and "" becomes ".". Absolute
// paths are kept as written, "..", included. "~user" expands to that user's home.
TEST(ResolvePath, Table) {
  TempHome home;
  const fs::path h = home.path();
  struct Case {
    std::string text;
    fs::path expected;
  } cases[] = {
      {"downloads/{date}", h / "Downloads" / today("%Y-%m-%d")},
      {"DOCUMENTS", h / "Documents"},
      {"Movies/clips/", h / "Movies" / "clips"},
      {"Receipts", "Receipts"},
      {"./a//b/./c/", "a/b/c"},
      {"", "."},
      {"~", h},
      {"~/Documents/Reports", h / "Documents" / "Reports"},
      {"/tmp/../tmp/x", "/tmp/../tmp/x"},
      {"~root/notes", fs::path("/root") / "notes"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_path(c.text), c.expected) << c.text;
  // An unknown user after "~" is an error, not a literal folder name.
  EXPECT_THROW(resolve_path("~no_such_user_xyz/x"), Error);
}

TEST(ResolvePath, ICloudDriveFallbackOnlyForMissingPathsUnderTheHomeFolders) {
  TempHome home;
  const fs::path h = home.path();
  fs::path cloud = h / "Library" / "Mobile Documents" / "com~apple~CloudDocs";
  fs::create_directories(cloud / "Documents" / "Reports");
  fs::create_directories(cloud / "Desktop" / "Shots");

  EXPECT_EQ(resolve_path("~/Documents/Reports"), cloud / "Documents" / "Reports");
  // The absolute spelling of a home-folder path gets the same fallback as "~".
  EXPECT_EQ(resolve_path((h / "Desktop" / "Shots").string()), cloud / "Desktop" / "Shots");
  // A local folder that exists wins over its cloud copy.
  fs::create_directories(h / "Documents" / "Reports");
  EXPECT_EQ(resolve_path("~/Documents/Reports"), h / "Documents" / "Reports");
  // Missing everywhere: the path as written.
  EXPECT_EQ(resolve_path("~/Downloads/none"), h / "Downloads" / "none");
  // Outside the home folder no cloud look-up happens.
  EXPECT_EQ(resolve_path("/srv/Documents/Reports"), fs::path("/srv/Documents/Reports"));
}

// The fixture has files at the root, in nested and hidden folders, and mixed-case names. A "link"
// folder points outside the root to a folder holding linked.png.
class GlobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"a.png", "b.jpg", "c.png", ".hidden.png", "a.pdf", "A.PDF",
                             "sub/d.png", "sub/deeper/e.png", ".dot/f.png"}) {
      testing::write_text(root / file, "x");
    }
    fs::create_directories(home.path() / "elsewhere");
    testing::write_text(home.path() / "elsewhere" / "linked.png", "x");
    fs::create_directory_symlink(home.path() / "elsewhere", root / "link");
  }
  std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    // Results are shown relative to the root so the expected lists stay short.
    for (const auto& p : paths) out.push_back(fs::relative(p, root).string());
    return out;
  }
  TempHome home;
  fs::path root = home.path() / "root";
};

TEST_F(GlobTest, PatternsInOrderCaseSensitiveDotNamesIncluded) {
  auto found = names(glob_with_patterns(root, "*.png, *.jpg"));
  ASSERT_EQ(found.size(), 4u);
  // Matches are grouped by pattern piece in the order written: the three PNGs (.hidden.png
  // included), then b.jpg.
  EXPECT_EQ(found.back(), "b.jpg");  // all PNGs first, then the JPG
  EXPECT_NE(std::find(found.begin(), found.end(), ".hidden.png"), found.end());
  // Matching is case-sensitive: "*.PDF" finds only A.PDF, and "[ab].p?f" finds a.pdf but not
  // A.PDF.
  EXPECT_EQ(names(glob_with_patterns(root, "*.PDF")), std::vector<std::string>{"A.PDF"});
  EXPECT_EQ(names(glob_with_patterns(root, "[ab].p?f")), std::vector<std::string>{"a.pdf"});
  // A file matched by two pieces is listed twice.
  EXPECT_EQ(glob_with_patterns(root, "a.png,a.*").size(), 3u);
}

TEST_F(GlobTest, RecursiveWalkSkipsLinkedFoldersAndListsFolders) {
  // linked.png is absent because the walk does not enter the linked folder, while the hidden .dot
  // folder is searched.
  auto found = names(glob_with_patterns(root, "*.png", true));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{".dot/f.png", ".hidden.png", "a.png", "c.png",
                                             "sub/d.png", "sub/deeper/e.png"}));
  // A recursive search lists a folder whose name matches; "deeper" does not match "sub*".
  auto folders = names(glob_with_patterns(root, "sub*", true));
  EXPECT_EQ(folders, std::vector<std::string>{"sub"});
}

TEST_F(GlobTest, UnreadableFolderIsSkipped) {
  // Root can read a folder even with mode 0, so the skip would not be exercised.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  ::chmod((root / "sub").c_str(), 0);
  auto found = glob_with_patterns(root, "*.png", true);
  ::chmod((root / "sub").c_str(), 0755);
  EXPECT_EQ(found.size(), 4u);
}

TEST_F(GlobTest, EmptyPieceFailsMissingFolderGivesNothing) {
  // An empty piece is an error, whether it trails a comma or holds only spaces.
  EXPECT_THROW(glob_with_patterns(root, "*.png,"), Error);
  EXPECT_THROW(glob_with_patterns(root, " , *.png"), Error);
  // A root that does not exist yields no paths rather than an error.
  EXPECT_TRUE(glob_with_patterns(root / "missing", "*").empty());
}

// pavix's own folders and the hidden entries of the home folder are never a file action's input.
class OwnFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    get_workflows_dir();
    for (const char* file :
         {"notes.txt", "Documents/report.txt", ".bashrc", ".ssh/id_rsa", ".config/app/settings.txt",
          ".pavix/workflows/w.json", ".pavix/logs/pavix.log", "Backups/old-home/.pavix/config.json",
          "Documents/.hidden-inside.txt"}) {
      testing::write_text(home.path() / file, "x");
    }
    // A copy of an application folder (with its marker) somewhere under the home folder.
    fs::copy_file(home.pavix_dir() / ".pavix",
                  home.path() / "Backups" / "old-home" / ".pavix" / ".pavix");
  }
  std::vector<std::string> found(const fs::path& root, const std::string& patterns) {
    std::vector<std::string> out;
    for (const auto& p : glob_with_patterns(root, patterns, true)) {
      // Only regular files are kept, so folders matched by the recursive walk drop out of the
      // lists.
      if (fs::is_regular_file(fs::symlink_status(p)))
        out.push_back(fs::relative(p, home.path()).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  TempHome home;
};

TEST_F(OwnFoldersTest, ASearchOfTheHomeFolderSkipsHiddenTopEntriesAndPavixFolders) {
  // At the top of home, .bashrc, .ssh, .config and .pavix are skipped. Backups is searched, but
  // its only file lies in a copied folder that carries the marker. A hidden file one level down
  // stays.
  EXPECT_EQ(found(home.path(), "*"),
            (std::vector<std::string>{"Documents/.hidden-inside.txt", "Documents/report.txt",
                                      "notes.txt"}));
  // The same home folder by another spelling is still the home folder.
  EXPECT_EQ(found(home.path() / "Documents" / "..", "*.txt").size(), 3u);
  // A pattern that names hidden entries finds them, but never inside pavix's folders; one that
  // does not leaves the hidden folders alone.
  EXPECT_EQ(found(home.path(), ".bashrc, id_rsa"), (std::vector<std::string>{".bashrc"}));
  // ".ssh" matches ".*" too, but it is a folder and id_rsa does not match, so only the two files
  // remain.
  EXPECT_EQ(found(home.path(), ".*"),
            (std::vector<std::string>{".bashrc", "Documents/.hidden-inside.txt"}));
  // Below the home folder, hidden entries are found as usual; pavix's folders still are not.
  EXPECT_EQ(found(home.path() / ".config", "*"),
            (std::vector<std::string>{".config/app/settings.txt"}));
  // The copy under Backups holds the marker, so it is treated as pavix's folder even away from
  // ~/.pavix.
  EXPECT_TRUE(found(home.path() / "Backups", "*").empty());
  for (const fs::path& root : {home.pavix_dir(), home.pavix_dir() / "workflows",
                               home.path() / "Backups" / "old-home" / ".pavix"}) {
    EXPECT_TRUE(found(root, "*").empty()) << root;
  }
}

// Paths handed on from a previous step are filtered the same way, whether absolute, inside a
// marked copy, or written with "~". Only notes.txt survives.
TEST_F(OwnFoldersTest, PreviousStepFilesInsidePavixFoldersAreDropped) {
  Json action = {
      {"use_previous_data", true},
      {"data",
       {(home.pavix_dir() / "workflows" / "w.json").string(), (home.path() / "notes.txt").string(),
        (home.path() / "Backups" / "old-home" / ".pavix" / "config.json").string(),
        "~/.pavix/logs/pavix.log"}}};
  EXPECT_EQ(previous_data_files(ActionSettings(action)).files,
            std::vector<fs::path>{home.path() / "notes.txt"});

  Json search = {{"type", "move_files"}};
  // Searching inside a pavix folder gives no files and an error naming the folder after "~" is
  // resolved.
  SelectedFiles selected =
      previous_or_searched_files(ActionSettings(search), "~/.pavix/workflows", "*", "missing");
  ASSERT_TRUE(selected.error.has_value());
  EXPECT_EQ(*selected.error, (home.pavix_dir() / "workflows").string() +
                                 " is pavix's own folder: file actions never take files from it");
  EXPECT_TRUE(selected.files.empty());
}

}  // namespace
}  // namespace pavix
