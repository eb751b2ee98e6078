// word_count, find_and_replace_in_files and compare_files on real files under a temporary HOME:
// the counting rules, literal and case-insensitive replacement that keeps every other byte, the
// backups, links and interrupted writes, and the comparison counts, messages and report.
#include "actions/documents/text_actions.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "support/action_runner.hpp"
#include "support/action_test.hpp"
#include "support/child_process.hpp"
#include "support/json_keys.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::keys_of;
using testing::read_text;
using testing::write_text;

// Each test runs the actions through the ActionTest helpers run, out and log(), with paths built
// from h.
class TextActionsTest : public testing::ActionTest {
 protected:
  TextActionsTest() : ActionTest("text-test") {}
};

// ---- word_count ----

TEST_F(TextActionsTest, WordCountCountsByTheRules) {
  struct Case {
    std::string text;
    int lines, words, characters, no_spaces;
  };
  // Lines are line breaks plus one, so "a\nb\n" has 3 lines and "" has 1. In "café  日本\r\n", 10
  // characters minus the two spaces and the line feed gives 7 without spaces.
  const Case cases[] = {
      {"a\nb\n", 3, 2, 4, 2},          {"", 1, 0, 0, 0}, {"one two\tthree", 1, 3, 13, 11},
      {"no\u00a0break", 1, 2, 8, 8},    // a no-break space separates words but is no blank
      {"café  日本\r\n", 2, 2, 10, 7},  // characters, not bytes; the carriage return counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // One file is rewritten for each case, so each run sees only that case's text.
    write_text(h / "t.txt", c.text);
    ActionResult result = run(&actions::word_count, {{"input_file", (h / "t.txt").string()}});
    ASSERT_TRUE(result.success) << result.message;
    // stats holds one record per file, and a single input_file gives exactly one.
    const Json& record = result.data["stats"][0];
    // keys_of checks the order of the keys as well as their names.
    EXPECT_EQ(keys_of(record), (std::vector<std::string>{"file", "lines", "words", "characters",
                                                         "characters_no_spaces"}));
    // The record names the file by its bare name, not its full path.
    EXPECT_EQ(record["file"], "t.txt");
    EXPECT_EQ(record["lines"], c.lines);
    EXPECT_EQ(record["words"], c.words);
    EXPECT_EQ(record["characters"], c.characters);
    EXPECT_EQ(record["characters_no_spaces"], c.no_spaces);
  }
}

TEST_F(TextActionsTest, WordCountSummaryUsesThousandsSeparators) {
  std::string many;
  // There are 12345 words of five characters each, with every tenth one ending in a line break.
  // That gives 1234 breaks, so 1235 lines and 61,725 characters.
  for (int i = 0; i < 12345; ++i) many += i % 10 == 9 ? "word\n" : "word ";
  write_text(h / "Drafts" / "big.txt", many);
  // small.txt sits in a subfolder, so the total of 2 files shows that the folder is scanned
  // recursively.
  write_text(h / "Drafts" / "sub" / "small.txt", "two words");
  write_text(h / "Drafts" / "bad.txt", "ok \xff\xfe");  // not UTF-8: left out and logged
  // This file does not appear in the totals, so the folder scan skips it.
  write_text(h / "Drafts" / "skip.md", "not counted");
  const fs::path report = h / "Drafts" / "summary.txt";
  ActionResult result = run(&actions::word_count, {{"input_folder", "~/Drafts"},
                                                   {"output_file", "~/Drafts/summary.txt"}});
  ASSERT_TRUE(result.success) << result.message;
  // The totals are 12,345 + 2 words and 61,725 + 9 characters, printed with comma separators.
  EXPECT_EQ(result.message, "Analyzed 2 files: 12,347 words total");
  EXPECT_EQ(result.data["total_words"], 12347);
  const std::string summary = read_text(report);
  EXPECT_TRUE(summary.starts_with(
      "Word Count Summary:\nTotal files: 2\nTotal words: 12,347\nTotal characters: 61,734\n\n"))
      << summary;
  EXPECT_TRUE(has(summary, "big.txt:\n  Lines: 1,235\n  Words: 12,345\n  Characters: 61,725\n\n"))
      << summary;
  EXPECT_TRUE(has(summary, "small.txt:\n  Lines: 1\n  Words: 2\n  Characters: 9\n\n"));
  // The whole summary is also printed to the output.
  EXPECT_TRUE(has(out, summary));
  EXPECT_TRUE(has(log(), "Error reading " + (h / "Drafts" / "bad.txt").string()));
}

TEST_F(TextActionsTest, WordCountRefusals) {
  EXPECT_EQ(run(&actions::word_count, Json::object()).message,
            "Either input_file or input_folder is required");
  fs::create_directories(h / "Empty");
  EXPECT_EQ(run(&actions::word_count, {{"input_folder", "~/Empty"}}).message, "No files found");
}

// ---- find_and_replace_in_files ----

TEST_F(TextActionsTest, ReplacesInAnyLetterCaseAndKeepsEveryOtherByte) {
  // The byte-order mark and the CRLF line ends must come back unchanged around the replaced words.
  const fs::path site = h / "Site";
  write_text(site / "a.txt",
             "\xEF\xBB\xBF"
             "foo FOO\r\nFoo fOo\r\n");  // byte-order mark, CRLF
  // This file sits under a dot-folder, and the second run below shows that such folders are
  // searched too.
  write_text(site / ".hidden" / "b.txt", "ÉCOLE école");
  write_text(site / "same.txt", "nothing here");
  ::chmod((site / "a.txt").c_str(), 0640);
  // The inode is recorded because a file written anew would get a different one.
  struct stat before {};
  ::stat((site / "same.txt").c_str(), &before);

  ActionResult result =
      run(&actions::find_and_replace_in_files,
          {{"folder", "~/Site"}, {"find", "Foo"}, {"replace", "Bar"}, {"case_sensitive", false}});
  ASSERT_TRUE(result.success) << result.message;
  // All four spellings of foo match "Foo" when case is ignored. The other two files have no match,
  // which gives 1 file.
  EXPECT_EQ(result.message, "Replaced 'Foo' with 'Bar' in 1 files (4 total replacements)");
  // modified_files lists full paths, not names relative to the folder.
  EXPECT_EQ(result.data["modified_files"], Json::array({(site / "a.txt").string()}));
  EXPECT_EQ(result.data["total_replacements"], 4);
  EXPECT_EQ(read_text(site / "a.txt"),
            "\xEF\xBB\xBF"
            "Bar Bar\r\nBar Bar\r\n");
  struct stat st {};
  ::stat((site / "a.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  struct stat after {};
  ::stat((site / "same.txt").c_str(), &after);  // unchanged files are not rewritten
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(has(log(), "Replaced 4 occurrences in a.txt"));

  // Letters beyond ASCII fold too, a code point at a time.
  result =
      run(&actions::find_and_replace_in_files,
          {{"folder", "~/Site"}, {"find", "école"}, {"replace", "x"}, {"case_sensitive", false}});
  // "ÉCOLE" and "école" both fold to the search text, which gives two replacements.
  EXPECT_EQ(result.data["total_replacements"], 2);
  EXPECT_EQ(read_text(site / ".hidden" / "b.txt"), "x x");
}

TEST_F(TextActionsTest, ReplacementIsLiteralAndNonOverlapping) {
  struct Case {
    std::string text, find, replace;
    bool case_sensitive;
    std::string expected;
    int count;
  };
  // Matching scans left to right and resumes after each match. So "aaaa" gives "bb", and in "aaa"
  // the trailing "a" is left over after one match. The search and replacement texts are used
  // exactly as written, and an empty replacement deletes the match.
  const Case cases[] = {
      {"aaaa", "aa", "b", true, "bb", 2},
      {"aaa", "aa", "b", true, "ba", 1},
      {"x.y x*y", ".", "\\n", true, "x\\ny x*y", 1},  // no pattern, no escapes
      {"A.B a.b", "a.b", "$1\\n", false, "$1\\n $1\\n", 2},
      {"Foo foo", "foo", "", true, "Foo ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.find);
    // The file is written again each time, because the previous case's run changed it.
    write_text(h / "R" / "f.txt", c.text);
    ActionResult result =
        run(&actions::find_and_replace_in_files, {{"folder", "~/R"},
                                                  {"find", c.find},
                                                  {"replace", c.replace},
                                                  {"case_sensitive", c.case_sensitive}});
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(read_text(h / "R" / "f.txt"), c.expected);
    EXPECT_EQ(result.data["total_replacements"], c.count);
  }
}

TEST_F(TextActionsTest, BackupsReplaceTheOldOneAndNeverWriteThroughLinks) {
  const fs::path folder = h / "Notes";
  write_text(folder / "notes.txt", "old text");
  ::chmod((folder / "notes.txt").c_str(), 0600);
  // The mode and modification time are set here so they can be checked on the backup afterwards.
  testing::set_file_time(folder / "notes.txt", 1'600'000'000);
  write_text(h / "elsewhere.txt", "keep me old");
  fs::create_symlink(h / "elsewhere.txt", folder / "notes.txt.bak");  // a .bak that is a link
  fs::create_symlink(h / "elsewhere.txt", folder / "link.txt");       // a link in the tree

  ActionResult result = run(&actions::find_and_replace_in_files, {{"folder", "~/Notes"},
                                                                  {"find", "old"},
                                                                  {"replace", "new"},
                                                                  {"file_pattern", "*.txt"},
                                                                  {"backup", true}});
  // link.txt matches *.txt and points to a file containing "old", yet it is not modified. Links in
  // the tree are not edited through.
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.data["modified_files"], Json::array({(folder / "notes.txt").string()}));
  EXPECT_EQ(read_text(folder / "notes.txt"), "new text");
  // The target of the .bak link keeps its text, so the backup replaced the link instead of writing
  // through it.
  EXPECT_EQ(read_text(h / "elsewhere.txt"), "keep me old");
  ASSERT_FALSE(fs::is_symlink(folder / "notes.txt.bak"));
  EXPECT_EQ(read_text(folder / "notes.txt.bak"), "old text");
  struct stat st {};
  ::stat((folder / "notes.txt.bak").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The backup carries the original's mode 0600 and modification time.
  EXPECT_EQ(st.st_mtime, 1'600'000'000);
  EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));

  // A second run with the default pattern works on the first run's backup too.
  result = run(&actions::find_and_replace_in_files,
               {{"folder", "~/Notes"}, {"find", "old"}, {"replace", "new"}, {"backup", true}});
  EXPECT_EQ(result.data["modified_files"], Json::array({(folder / "notes.txt.bak").string()}));
  EXPECT_EQ(read_text(folder / "notes.txt.bak.bak"), "old text");
}

TEST_F(TextActionsTest, AFileThatCannotBeChangedIsLeftAsItWas) {
  const fs::path folder = h / "Docs";
  write_text(folder / "latin1.txt", "caf\xe9 old");  // not UTF-8
  std::string large(20000, 'x');
  large += " old";
  write_text(folder / "large.txt", large);

  // A write cut short (the file-size limit stands in for a full disk or a crash) leaves the
  // file whole and no temporary file behind.
  testing::ChildOutcome child = testing::run_in_child(h, [&](std::string& message) {
    ::signal(SIGXFSZ, SIG_IGN);
    // large.txt is 20004 bytes, well above the 4096-byte limit, so rewriting it fails.
    struct rlimit limit {
      4096, 4096
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    logger().reopen_for_testing();
    ActionResult result = run(&actions::find_and_replace_in_files,
                              {{"folder", "~/Docs"}, {"find", "old"}, {"replace", "new"}});
    message = result.message;
    return result.success ? 0 : 1;
  });
  // Exit code 0 means the action still reports success: each file's failure is logged and skipped,
  // which leaves 0 files changed.
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.message, "Replaced 'old' with 'new' in 0 files (0 total replacements)");
  EXPECT_EQ(read_text(folder / "large.txt"), large);
  EXPECT_EQ(read_text(folder / "latin1.txt"), "caf\xe9 old");
  // Exactly the two original files must remain, with no temporary or backup file beside them.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 2u);
  EXPECT_TRUE(has(log(), "Error processing " + (folder / "latin1.txt").string()));
  EXPECT_TRUE(has(log(), "Error processing " + (folder / "large.txt").string()));
}

TEST_F(TextActionsTest, FindAndReplaceRefusals) {
  fs::create_directories(h / "F");
  // A missing replace, a null replace and an empty find all give this message. An empty replace is
  // accepted, as the later calls show.
  const std::string required = "folder, find, and replace are required";
  EXPECT_EQ(run(&actions::find_and_replace_in_files, {{"folder", "~/F"}, {"find", "a"}}).message,
            required);
  EXPECT_EQ(run(&actions::find_and_replace_in_files,
                {{"folder", "~/F"}, {"find", "a"}, {"replace", nullptr}})
                .message,
            required);
  EXPECT_EQ(
      run(&actions::find_and_replace_in_files, {{"folder", "~/F"}, {"find", ""}, {"replace", "b"}})
          .message,
      required);
  EXPECT_EQ(run(&actions::find_and_replace_in_files,
                {{"folder", "~/Missing"}, {"find", "a"}, {"replace", ""}})
                .message,
            "Folder not found: " + (h / "Missing").string());
  EXPECT_EQ(run(&actions::find_and_replace_in_files,
                {{"folder", "~/F"}, {"find", "a"}, {"replace", ""}, {"file_pattern", "*.zz"}})
                .message,
            "No files found matching pattern: *.zz");
}

// ---- compare_files ----

TEST_F(TextActionsTest, EqualFilesAreIdentical) {
  write_text(h / "a.txt", "one\ntwo\n");
  write_text(h / "b.txt", "one\ntwo\n");
  ActionResult result = run(&actions::compare_files, {{"file1", "~/a.txt"}, {"file2", "~/b.txt"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Files are identical");
  // keys_of also checks the order in which the result keys appear.
  EXPECT_EQ(
      keys_of(result.data),
      (std::vector<std::string>{"file1", "file2", "similarity_percent", "identical",
                                "comparison_type", "differences_count", "output_file", "data"}));
  EXPECT_EQ(result.data["file1"], (h / "a.txt").string());
  EXPECT_EQ(result.data["similarity_percent"], 100.0);
  EXPECT_EQ(result.data["identical"], true);
  EXPECT_EQ(result.data["differences_count"], 0);
  // output_file is null when no report is asked for.
  EXPECT_TRUE(result.data["output_file"].is_null());
  // data is a one-row table of display strings for the two bare file names.
  EXPECT_EQ(result.data["data"],
            Json::parse(R"([{"file1":"a.txt","file2":"b.txt","similarity":"100.0%",
                             "identical":"Yes"}])"));
  // The printed block names the files by bare name and lists the added and removed line counts.
  EXPECT_EQ(out,
            "\n  Comparing files...\n    File 1: a.txt\n    File 2: b.txt\n\n"
            "  Line-by-line comparison:\n    Added lines:   0\n    Removed lines: 0\n"
            "    Similarity:    100.0%\n\n");
}

TEST_F(TextActionsTest, ComparisonCountsByType) {
  struct Case {
    std::string type, text1, text2;
    int added, removed;
    double similarity;
    bool identical;
  };
  // The expected percentages fit twice the matching units over the total: 2×1/4 lines gives 50 and
  // 2×3/8 characters gives 75. Identical follows from an empty listing, not from similarity, which
  // is why the word case is identical at 75.
  const Case cases[] = {
      {"line", "a\nb\n", "a\nb", 1, 1, 50.0, false},  // only the final line break differs
      {"word", "a b", "a  \nb", 0, 0, 75.0, true},    // spacing does not count
      {"char", "abcd", "abxd", 1, 1, 75.0, false},
      {"other", "same", "same", 0, 0, 100.0, false},  // no listing: never identical
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    write_text(h / "1.txt", c.text1);
    write_text(h / "2.txt", c.text2);
    ActionResult result =
        run(&actions::compare_files,
            {{"file1", "~/1.txt"}, {"file2", "~/2.txt"}, {"comparison_type", c.type}});
    ASSERT_TRUE(result.success) << result.message;
    // differences_count is the sum of added and removed units.
    EXPECT_EQ(result.data["differences_count"], c.added + c.removed);
    EXPECT_EQ(result.data["similarity_percent"], c.similarity);
    EXPECT_EQ(result.data["identical"], c.identical);
    // Only the line, word and char types print a comparison block, each naming its unit in the
    // plural.
    if (c.type == "other") {
      EXPECT_FALSE(has(out, "comparison:"));
    } else {
      EXPECT_TRUE(has(out, "Added " + std::string(c.type == "char" ? "chars" : c.type + "s")));
    }
  }
}

TEST_F(TextActionsTest, ReportHoldsTheListing) {
  // One changed line out of two on each side gives 50.0% similarity.
  write_text(h / "v1.txt", "keep\nprivate Thread t;\n");
  write_text(h / "v2.txt", "keep\nprivate volatile Thread t;\n");
  ActionResult result = run(
      &actions::compare_files,
      {{"file1", "~/v1.txt"}, {"file2", "~/v2.txt"}, {"output_file", "~/Reports/new/diff.txt"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Files differ (50.0% similar)");
  // The "?" hint line puts nine plus signs under "volatile ". They start at column 10: the
  // two-character "+ " prefix plus the eight characters of "private ".
  EXPECT_EQ(read_text(h / "Reports" / "new" / "diff.txt"),
            "File Comparison Report\n" + std::string(50, '=') +
                "\n\nFile 1: " + (h / "v1.txt").string() + "\nFile 2: " + (h / "v2.txt").string() +
                "\nComparison Type: line\nSimilarity: 50.0%\nIdentical: False\n\nDifferences:\n" +
                std::string(50, '-') +
                "\n  keep\n\n- private Thread t;\n\n+ private volatile Thread t;\n\n"
                "?         +++++++++\n");
  // The printed notice names the report by its bare file name, and the missing Reports/new folders
  // were created for it.
  EXPECT_TRUE(has(out, "  ✓ Comparison report saved to: diff.txt\n\n"));
  EXPECT_TRUE(has(log(), "Saved comparison report to " + (h / "Reports/new/diff.txt").string()));
}

// The empty file against 1200 added words gives 1200 entries. The report keeps w0 to w999 and
// summarises the other 1200 - 1000 = 200.
TEST_F(TextActionsTest, ReportKeepsTheFirstThousandEntries) {
  write_text(h / "empty.txt", "");
  std::string many;
  for (int i = 0; i < 1200; ++i) many += "w" + std::to_string(i) + " ";
  write_text(h / "many.txt", many);
  ActionResult result = run(&actions::compare_files, {{"file1", "~/empty.txt"},
                                                      {"file2", "~/many.txt"},
                                                      {"comparison_type", "word"},
                                                      {"output_file", "~/r.txt"}});
  ASSERT_TRUE(result.success) << result.message;
  const std::string report = read_text(h / "r.txt");
  EXPECT_TRUE(has(report, "\n+ w999\n\n... and 200 more differences\n")) << report.substr(0, 200);
  EXPECT_FALSE(has(report, "+ w1000"));
}

TEST_F(TextActionsTest, CompareFilesRefusals) {
  write_text(h / "a.txt", "a");
  EXPECT_EQ(run(&actions::compare_files, {{"file1", "~/a.txt"}}).message,
            "Must specify both 'file1' and 'file2'");
  EXPECT_EQ(run(&actions::compare_files, {{"file1", "~/no.txt"}, {"file2", "~/a.txt"}}).message,
            "File1 does not exist: " + (h / "no.txt").string());
  EXPECT_EQ(run(&actions::compare_files, {{"file1", "~/a.txt"}, {"file2", "~/no.txt"}}).message,
            "File2 does not exist: " + (h / "no.txt").string());
  fs::create_directories(h / "dir");
  // A directory passes the existence check, so it fails later on the general error path with its
  // prefix and a log entry.
  ActionResult result = run(&actions::compare_files, {{"file1", "~/a.txt"}, {"file2", "~/dir"}});
  EXPECT_TRUE(result.message.starts_with("Failed to compare files: ")) << result.message;
  EXPECT_TRUE(has(log(), "Error comparing files: "));
}

}  // namespace
}  // namespace pavix
