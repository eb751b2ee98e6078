/*
 * Tests walk_tree and path_within. walk_tree reports each entry under a root, by path relative to
 * that root, to a visitor. A false return from the visitor keeps the walk out of that folder, and
 * a second callback receives paths that could not be read, with their errno. Within the home
 * folder, application folders and hidden entries at the top level are left out of the walk.
 */
#include "actions/common/tree_walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "storage/app_dirs.hpp"
#include "support/temp_home.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

TEST(TreeWalk, ListsEveryEntryFolderFirstAndNeverEntersALink) {
  testing::TempHome home;
  const fs::path root = home.path() / "root";
  write_text(root / "a" / "b" / "deep.txt", "d");
  write_text(root / ".hidden" / "h.txt", "h");
  write_text(root / "skip" / "unseen.txt", "u");
  write_text(home.path() / "outside" / "o.txt", "o");
  // The link points outside the root. The walk must report the link itself, marked by is_link, and
  // never o.txt behind it.
  fs::create_symlink(home.path() / "outside", root / "a" / "link");

  std::vector<std::string> seen;
  walk_tree(root, {[&](const TreeEntry& entry) {
                     seen.push_back(entry.relative + (entry.is_link() ? "@" : ""));
                     // Returning false for "skip" means skip itself is reported but unseen.txt
                     // inside it never is.
                     return entry.relative != "skip";
                   },
                   {}});
  // A folder comes right before what it holds.
  auto at = [&](const std::string& name) {
    // Position of name in visit order. A missing name gives seen.size(), which makes the EXPECT_LT
    // checks below fail.
    return std::find(seen.begin(), seen.end(), name) - seen.begin();
  };
  EXPECT_LT(at("a"), at("a/b"));
  EXPECT_LT(at("a/b"), at("a/b/deep.txt"));
  // Sorting after the order checks makes the full comparison independent of the order in which the
  // filesystem lists siblings.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{".hidden", ".hidden/h.txt", "a", "a/b", "a/b/deep.txt",
                                            "a/link@", "skip"}));
}

TEST(TreeWalk, AMissingRootIsReportedAsUnreadable) {
  testing::TempHome home;
  std::vector<std::string> unreadable;
  walk_tree(home.path() / "missing",
            {[](const TreeEntry&) { return true; },
             [&](const std::string& relative, int error) {
               unreadable.push_back(relative + ":" + std::to_string(error));
             }});
  // The missing root is reported once, with an empty relative path and ENOENT.
  EXPECT_EQ(unreadable, (std::vector<std::string>{":" + std::to_string(ENOENT)}));
}

TEST(TreeWalk, PavixFoldersAndTheHiddenEntriesAtTheTopOfHomeStayOutOfTheTree) {
  testing::TempHome home;
  // Creates the application folder. The copy_file below needs the marker file this call leaves
  // there.
  get_workflows_dir();
  for (const char* file : {"notes.txt", ".ssh/id_rsa", "Documents/.hidden.txt",
                           ".pavix/workflows/w.json", "Backups/old/.pavix/config.json"}) {
    write_text(home.path() / file, "x");
  }
  // A copy of an application folder, marker and all, elsewhere in the home folder.
  fs::copy_file(home.pavix_dir() / ".pavix", home.path() / "Backups" / "old" / ".pavix" / ".pavix");

  auto seen = [](const fs::path& root) {
    std::vector<std::string> out;
    walk_tree(root, {[&](const TreeEntry& entry) {
                       out.push_back(entry.relative);
                       return true;
                     },
                     {}});
    std::sort(out.begin(), out.end());
    return out;
  };
  // .ssh and .pavix sit hidden at the top level, so they are left out. Documents/.hidden.txt lies
  // deeper and is kept. Backups/old/.pavix is hidden too but lies deeper, so it is left out only
  // because it carries the copied marker.
  EXPECT_EQ(seen(home.path()), (std::vector<std::string>{"Backups", "Backups/old", "Documents",
                                                         "Documents/.hidden.txt", "notes.txt"}));
  // Below the home folder, hidden entries belong to the tree as usual.
  EXPECT_EQ(seen(home.path() / ".ssh"), (std::vector<std::string>{"id_rsa"}));
  // Walking from inside an application folder, or from a marked copy, yields nothing at all.
  EXPECT_TRUE(seen(home.pavix_dir()).empty());
  EXPECT_TRUE(seen(home.pavix_dir() / "workflows").empty());
  EXPECT_TRUE(seen(home.path() / "Backups" / "old" / ".pavix").empty());
}

// Prefixes are compared by whole path components, and a trailing slash on the base is ignored, so
// "/a/bc" is not within "/a/b". An empty base contains any relative path.
TEST(PathWithin, ComparesWholeComponents) {
  EXPECT_TRUE(path_within("/a/b/c", "/a/b"));
  EXPECT_TRUE(path_within("/a/b", "/a/b"));
  EXPECT_TRUE(path_within("/a/b", "/a/b/"));
  EXPECT_FALSE(path_within("/a/bc", "/a/b"));
  EXPECT_FALSE(path_within("/a", "/a/b"));
  EXPECT_TRUE(path_within("x/y", ""));
}

}  // namespace
}  // namespace pavix
