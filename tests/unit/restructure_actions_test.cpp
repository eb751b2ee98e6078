// merge_folders, flatten_hierarchy and create_folder_structure on real trees under a temporary
// HOME: structure kept or flattened, each duplicate rule, moves recorded for undo, emptied
// folders removed only when empty, links never followed, and bad settings that change nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "actions/files/file_actions.hpp"
#include "storage/app_dirs.hpp"
#include "support/action_test.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::read_text;
using testing::tree;
using testing::write_text;

using Tree = std::map<std::string, std::string>;

// Fixture for the restructure actions, run on real folders under the temporary home that
// ActionTest sets up; merge() and two_sources() build the usual merge settings and source trees.
class RestructureTest : public testing::ActionTest {
 protected:
  RestructureTest() : ActionTest("restructure-test") {}

  // A and B both holding docs/readme.txt, and files of their own.
  void two_sources() {
    // B's readme.txt has the same relative path as A's, so it clashes. B's b.txt lies two levels
    // down, so the merge must recreate deep/ and deep/er/ in the destination.
    write_text(h / "A" / "docs" / "readme.txt", "from A");
    write_text(h / "A" / "a.txt", "only in A");
    write_text(h / "B" / "docs" / "readme.txt", "from B");
    write_text(h / "B" / "deep" / "er" / "b.txt", "only in B");
  }
  // Settings that merge ~/A then ~/B into ~/M under the given duplicate rule. The action copies
  // unless move is true.
  Json merge(const std::string& duplicates, bool move = false) {
    return {{"source_folders", {"~/A", "~/B"}},
            {"destination_folder", "~/M"},
            {"move", move},
            {"handle_duplicates", duplicates}};
  }
};

// Keys in the order items() yields them, so the tests can check both which keys result.data holds
// and their order.
std::vector<std::string> keys_of(const Json& data) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : data.items()) keys.push_back(key);
  return keys;
}

// ---------------------------------------------------------------------------------------------
// merge_folders

TEST_F(RestructureTest, MergeCopiesBothTreesKeepingStructureAndEachDuplicateRule) {
  // One run per duplicate rule: the expected summary message, the destination tree (entries ending
  // in "/" are folders), and the skipped sources relative to the home folder.
  struct Case {
    std::string duplicates;
    std::string message;
    Tree merged;
    std::vector<std::string> skipped;
  };
  // A is walked before B, so A's readme.txt always arrives first. With skip, B's copy is skipped:
  // 3 merged, 1 skipped. With rename, B's copy becomes readme_1.txt: 4 merged. With overwrite, B's
  // copy replaces A's, still 4 merged.
  const Case cases[] = {
      {"skip",
       "Merged 3 files, 1 skipped",
       {{"a.txt", "only in A"},
        {"deep/", ""},
        {"deep/er/", ""},
        {"deep/er/b.txt", "only in B"},
        {"docs/", ""},
        {"docs/readme.txt", "from A"}},
       {"B/docs/readme.txt"}},
      {"rename",
       "Merged 4 files",
       {{"a.txt", "only in A"},
        {"deep/", ""},
        {"deep/er/", ""},
        {"deep/er/b.txt", "only in B"},
        {"docs/", ""},
        {"docs/readme.txt", "from A"},
        {"docs/readme_1.txt", "from B"}},
       {}},
      {"overwrite",
       "Merged 4 files",
       {{"a.txt", "only in A"},
        {"deep/", ""},
        {"deep/er/", ""},
        {"deep/er/b.txt", "only in B"},
        {"docs/", ""},
        {"docs/readme.txt", "from B"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duplicates);
    // Each rule starts from a destination that does not exist yet, so one rule's output cannot
    // turn into the next rule's clashes.
    fs::remove_all(h / "M");
    two_sources();
    const Tree sources = tree(h / "A");
    // An unusual mode (0604) and a modification time with nanoseconds are set on one source file.
    // The stat checks below can then prove the copy kept both exactly.
    ASSERT_EQ(::chmod((h / "B" / "deep" / "er" / "b.txt").c_str(), 0604), 0);
    const timespec times[2] = {{1000, 0}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (h / "B" / "deep" / "er" / "b.txt").c_str(), times, 0), 0);

    ActionResult result = run(&actions::merge_folders, merge(c.duplicates));
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(tree(h / "M"), c.merged);
    // The data keys must appear in exactly this order, including the three lists, even when a list
    // is empty.
    EXPECT_EQ(keys_of(result.data),
              (std::vector<std::string>{"merged", "skipped", "failed", "files", "skipped_files",
                                        "failed_files"}));
    std::vector<std::string> skipped;
    // skipped_files holds absolute paths; they are made relative to the home folder to compare
    // with the case.
    for (const Json& s : result.data["skipped_files"])
      skipped.push_back(fs::relative(s.get<std::string>(), h).string());
    EXPECT_EQ(skipped, c.skipped);
    // A copy: the sources are untouched, the copy keeps permission bits and times.
    EXPECT_EQ(tree(h / "A"), sources);
    EXPECT_EQ(read_text(h / "B" / "docs" / "readme.txt"), "from B");
    struct stat st {};
    ASSERT_EQ(::stat((h / "M" / "deep" / "er" / "b.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    // Copying is not a move, so no moves are recorded for undo.
    EXPECT_TRUE(recorded_moves().empty());
  }
  // Checked after the loop: the skip run logged the skipped file by its name only.
  EXPECT_TRUE(has(log(), "Skipped duplicate: readme.txt"));
}

// M already holds a.txt, so under rename A's a.txt must arrive as a_1.txt.
TEST_F(RestructureTest, MergeByMovingRecordsEachMoveAndRemovesOnlyWhollyEmptySources) {
  write_text(h / "A" / "a.txt", "top only");
  write_text(h / "B" / "docs" / "b.txt", "nested");
  write_text(h / "M" / "a.txt", "already there");

  ActionResult result = run(&actions::merge_folders, merge("rename", /*move=*/true));
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Merged 2 files");
  EXPECT_EQ(tree(h / "M"), (Tree{{"a.txt", "already there"},
                                 {"a_1.txt", "top only"},
                                 {"docs/", ""},
                                 {"docs/b.txt", "nested"}}));
  // A is left with nothing and goes; B keeps its emptied docs folder, so it stays.
  EXPECT_FALSE(fs::exists(h / "A"));
  EXPECT_EQ(tree(h / "B"), (Tree{{"docs/", ""}}));
  // Each record reads "from -> to", relative to the home folder, in walk order (A before B).
  EXPECT_EQ(recorded_moves(),
            (std::vector<std::string>{"A/a.txt -> M/a_1.txt", "B/docs/b.txt -> M/docs/b.txt"}));
}

// Overwriting by moving replaces M/x.txt in place. The move is recorded under the same target
// name.
TEST_F(RestructureTest, MergeOverwriteByMovingReplacesTheTargetAndRecordsTheMove) {
  write_text(h / "A" / "x.txt", "new");
  write_text(h / "B" / "y.txt", "other");
  write_text(h / "M" / "x.txt", "old");
  ActionResult result = run(&actions::merge_folders, merge("overwrite", /*move=*/true));
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(tree(h / "M"), (Tree{{"x.txt", "new"}, {"y.txt", "other"}}));
  EXPECT_EQ(recorded_moves(),
            (std::vector<std::string>{"A/x.txt -> M/x.txt", "B/y.txt -> M/y.txt"}));
}

// The destination lies inside source A. The first run copies a.txt and b.txt into A/merged. On the
// second run both already exist and are skipped ("Merged 0 files, 2 skipped"), and A/merged is not
// walked.
TEST_F(RestructureTest, MergeIntoAFolderInsideASourceLeavesThatFolderOutOfTheWalk) {
  write_text(h / "A" / "a.txt", "a");
  write_text(h / "B" / "b.txt", "b");
  const Json action = {{"source_folders", {"~/A", "~/B"}}, {"destination_folder", "~/A/merged"}};
  ASSERT_TRUE(run(&actions::merge_folders, action).success);
  // Again: the destination's own files are not merged into it a second time.
  ActionResult again = run(&actions::merge_folders, action);
  ASSERT_TRUE(again.success) << again.message;
  EXPECT_EQ(again.message, "Merged 0 files, 2 skipped");
  EXPECT_EQ(tree(h / "A"),
            (Tree{{"a.txt", "a"}, {"merged/", ""}, {"merged/a.txt", "a"}, {"merged/b.txt", "b"}}));
}

// Neither link is moved or copied. The link target outside A is untouched, and the links
// themselves keep A from being empty, so A is not removed after the move.
TEST_F(RestructureTest, MergeNeverFollowsALinkOutOfASource) {
  write_text(h / "outside" / "secret.txt", "not part of A");
  write_text(h / "A" / "a.txt", "a");
  fs::create_directories(h / "B");
  fs::create_symlink(h / "outside", h / "A" / "linked_folder");
  fs::create_symlink(h / "outside" / "secret.txt", h / "A" / "linked_file.txt");
  ActionResult result = run(&actions::merge_folders, merge("skip", /*move=*/true));
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(tree(h / "M"), (Tree{{"a.txt", "a"}}));
  EXPECT_EQ(read_text(h / "outside" / "secret.txt"), "not part of A");
  // The links stay in A, so A is not empty and stays.
  EXPECT_TRUE(fs::is_symlink(h / "A" / "linked_folder"));
}

// Each bad setting must fail with its exact message and leave A unchanged.
TEST_F(RestructureTest, MergeRefusesBadSettingsBeforeChangingAnything) {
  two_sources();
  const Tree a = tree(h / "A");
  struct Case {
    Json action;
    std::string message;
    bool destination_made;
  };
  // The first two cases fail before M exists. In the third, M has already been created by the time
  // the missing source is found, which destination_made records.
  const Case cases[] = {
      {{{"source_folders", {"~/A"}}, {"destination_folder", "~/M"}},
       "Must specify at least 2 source folders to merge",
       false},
      {merge("replace"),
       "Unknown handle_duplicates value 'replace': use \"skip\", \"rename\" or \"overwrite\"",
       false},
      {{{"source_folders", {"~/A", "~/missing"}}, {"destination_folder", "~/M"}},
       "Source folder does not exist: " + (h / "missing").string(),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    fs::remove_all(h / "M");
    ActionResult result = run(&actions::merge_folders, c.action);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(fs::exists(h / "M"), c.destination_made);
    EXPECT_EQ(tree(h / "A"), a);
  }
}

// ---------------------------------------------------------------------------------------------
// flatten_hierarchy

TEST_F(RestructureTest, FlattenInPlaceRenamesClashesRecordsMovesAndPrunesEmptiedFolders) {
  // Flattening in place: files from nested folders move up into S itself, and top.txt is already
  // at the top.
  const fs::path s = h / "S";
  write_text(s / "top.txt", "top");
  write_text(s / "a" / "x.txt", "a's x");
  write_text(s / "b" / "x.txt", "b's x");
  write_text(s / "b" / "c" / "d" / "top.txt", "deep top");
  // empty/inner holds no files and must be removed. keep holds only a dangling link, which is not
  // a file and so keeps keep.
  fs::create_directories(s / "empty" / "inner");
  fs::create_directories(s / "keep");
  fs::create_symlink("/nonexistent", s / "keep" / "dangling");

  // With no rules given, clashes are renamed and emptied folders are removed, as the expected tree
  // shows.
  ActionResult result = run(&actions::flatten_hierarchy, {{"source_folder", "~/S"}});
  ASSERT_TRUE(result.success) << result.message;
  // Three files move: a/x.txt, b/x.txt and b/c/d/top.txt. The top-level top.txt stays where it is.
  EXPECT_EQ(result.message, "Flattened 3 files");
  // The two x.txt arrive in walk order (the file system's), one of them renamed.
  Tree after = tree(s);
  // Which x.txt gets the _1 suffix depends on walk order, so only the pair of contents is
  // compared.
  std::set<std::string> xs{after["x.txt"], after["x_1.txt"]};
  EXPECT_EQ(xs, (std::set<std::string>{"a's x", "b's x"}));
  after.erase("x.txt");
  after.erase("x_1.txt");
  // "keep" holds a link (not a file: not moved, so not empty); every other folder goes.
  EXPECT_EQ(after, (Tree{{"top.txt", "top"},
                         {"top_1.txt", "deep top"},
                         {"keep/", ""},
                         {"keep/dangling", "-> /nonexistent"}}));
  // Each record names where the file was and where it is now; undo has the same moves.
  std::vector<std::string> records;
  // Each entry of data["files"] gives the original and the new absolute path, made relative here
  // to match recorded_moves().
  for (const Json& record : result.data["files"]) {
    records.push_back(fs::relative(record["original"].get<std::string>(), h).string() + " -> " +
                      fs::relative(record["new"].get<std::string>(), h).string());
  }
  std::vector<std::string> moves = recorded_moves();
  EXPECT_EQ(moves, records);
  // After sorting, "S/a/x.txt -> …" comes before "S/b/c/d/top.txt -> …", which comes before
  // "S/b/x.txt -> …". a/x.txt may have landed as x.txt or x_1.txt, so moves[0] is only checked up
  // to "S/x".
  std::sort(moves.begin(), moves.end());
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves[1], "S/b/c/d/top.txt -> S/top_1.txt");
  EXPECT_TRUE(has(moves[0], "S/a/x.txt -> S/x"));
}

// With a separate destination, top-level files move as well. D already holds n.txt, so the nested
// n.txt arrives as n_1.txt.
TEST_F(RestructureTest, FlattenIntoAnotherFolderTakesTopFilesToo) {
  const fs::path s = h / "S";
  write_text(s / "top.txt", "top");
  write_text(s / "a" / "n.txt", "nested");
  write_text(h / "D" / "n.txt", "already in D");
  ActionResult result =
      run(&actions::flatten_hierarchy, {{"source_folder", "~/S"}, {"destination_folder", "~/D"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(tree(h / "D"),
            (Tree{{"n.txt", "already in D"}, {"n_1.txt", "nested"}, {"top.txt", "top"}}));
  // Not in place: the emptied folder stays.
  EXPECT_EQ(tree(s), (Tree{{"a/", ""}}));
}

// remove_empty_folders is false, so a/ stays in both cases. skip leaves the nested x.txt in place;
// overwrite moves it over the top-level one.
TEST_F(RestructureTest, FlattenSkipAndOverwriteAndKeepingFolders) {
  struct Case {
    std::string duplicates;
    std::string message;
    Tree after;
  };
  const Case cases[] = {
      {"skip",
       "Flattened 0 files, 1 skipped",
       {{"x.txt", "top"}, {"a/", ""}, {"a/x.txt", "nested"}}},
      {"overwrite", "Flattened 1 files", {{"x.txt", "nested"}, {"a/", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duplicates);
    fs::remove_all(h / "S");
    write_text(h / "S" / "x.txt", "top");
    write_text(h / "S" / "a" / "x.txt", "nested");
    ActionResult result = run(&actions::flatten_hierarchy, {{"source_folder", "~/S"},
                                                            {"handle_duplicates", c.duplicates},
                                                            {"remove_empty_folders", false}});
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(tree(h / "S"), c.after);
  }
}

// A tree with no nested files succeeds and reports an empty list. An unknown rule fails without
// moving anything, and a missing source fails with its path.
TEST_F(RestructureTest, FlattenWithNothingNestedOrBadSettings) {
  write_text(h / "S" / "only_top.txt", "top");
  ActionResult nothing = run(&actions::flatten_hierarchy, {{"source_folder", "~/S"}});
  EXPECT_TRUE(nothing.success);
  EXPECT_EQ(nothing.message, "No nested files found to flatten");
  EXPECT_EQ(nothing.data, (Json{{"flattened", 0}, {"files", Json::array()}}));

  write_text(h / "S" / "a" / "x.txt", "nested");
  ActionResult unknown = run(&actions::flatten_hierarchy,
                             {{"source_folder", "~/S"}, {"handle_duplicates", "replace"}});
  EXPECT_FALSE(unknown.success);
  EXPECT_TRUE(fs::exists(h / "S" / "a" / "x.txt"));

  ActionResult missing = run(&actions::flatten_hierarchy, {{"source_folder", "~/nope"}});
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.message, "Source folder does not exist: " + (h / "nope").string());
}

// Flattening the home folder itself moves only Documents/nested/report.txt. Hidden entries such as
// .ssh and the .pavix tree stay untouched.
TEST_F(RestructureTest, TreesLeavePavixFoldersAndHiddenEntriesOfTheHomeFolderAlone) {
  get_workflows_dir();
  write_text(h / ".ssh" / "id_rsa", "key");
  write_text(h / ".pavix" / "workflows" / "w.json", "{}");
  write_text(h / "Documents" / "nested" / "report.txt", "r");
  const Tree workflows_before = tree(h / ".pavix" / "workflows");

  ActionResult flattened = run(&actions::flatten_hierarchy, {{"source_folder", "~"}});
  ASSERT_TRUE(flattened.success) << flattened.message;
  EXPECT_EQ(flattened.message, "Flattened 1 files");
  EXPECT_EQ(read_text(h / "report.txt"), "r");
  EXPECT_EQ(read_text(h / ".ssh" / "id_rsa"), "key");
  EXPECT_EQ(tree(h / ".pavix" / "workflows"), workflows_before);

  // pavix's own folder is refused as a source by every action that walks one.
  fs::create_directories(h / "A");
  // Every one of the three handlers must refuse with this same message.
  const std::string refusal = (h / ".pavix" / "workflows").string() +
                              " is pavix's own folder: file actions never take files from it";
  struct Case {
    HandlerFunction handler;
    Json action;
  };
  // merge_folders is refused even though its other source, A, exists and move is true.
  for (const Case& c : std::vector<Case>{
           {&actions::flatten_hierarchy,
            {{"source_folder", "~/.pavix/workflows"}, {"destination_folder", "~/F"}}},
           {&actions::merge_folders,
            {{"source_folders", {"~/A", "~/.pavix/workflows"}},
             {"destination_folder", "~/M"},
             {"move", true}}},
           {&actions::sync_folders,
            {{"source_folder", "~/.pavix/workflows"}, {"destination_folder", "~/S"}}}}) {
    ActionResult result = run(c.handler, c.action);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, refusal);
  }
  // The refused runs changed nothing in the folder and created no destination.
  EXPECT_EQ(tree(h / ".pavix" / "workflows"), workflows_before);
  EXPECT_FALSE(fs::exists(h / "F"));
}

// ---------------------------------------------------------------------------------------------
// create_folder_structure

TEST_F(RestructureTest, CreateFolderStructureMakesNestedFoldersAndListsWhatFailed) {
  // docs is a file, so docs/api cannot be made. assets already exists and still counts as created.
  // ../escape and /etc/abs lie outside P and fail.
  write_text(h / "P" / "docs", "a file where a folder should go");
  fs::create_directories(h / "P" / "assets");
  ActionResult result =
      run(&actions::create_folder_structure,
          {{"base_path", "~/P"},
           {"structure", {"src/components", "assets", "docs/api", "../escape", "/etc/abs"}}});
  // Any failed folder makes the whole action fail, while the folders that could be made are still
  // made and listed.
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Created 2 folders, 3 failed");
  EXPECT_EQ(result.data, (Json{{"created", 2},
                               {"failed", 3},
                               {"folders", {"src/components", "assets"}},
                               {"failed_folders", {"docs/api", "../escape", "/etc/abs"}}}));
  EXPECT_TRUE(fs::is_directory(h / "P" / "src" / "components"));
  EXPECT_FALSE(fs::exists(h / "escape"));
  EXPECT_TRUE(has(log(), "Failed to create folder ../escape"));

  // Without a structure list the action fails with this message.
  ActionResult empty = run(&actions::create_folder_structure, {{"base_path", "~/P"}});
  EXPECT_FALSE(empty.success);
  EXPECT_EQ(empty.message, "Must specify 'structure' list of folders");
}

}  // namespace
}  // namespace pavix
