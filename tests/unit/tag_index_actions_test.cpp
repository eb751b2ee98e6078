// tag_files and create_index on real files under a temporary HOME: tags read back from their
// sidecars and extended attributes, previous-step records, damaged sidecars; an index of a tree
// with its records, patterns and previews (PDF pages through the pdf module, cut texts, and a
// FIFO, a link and a large file that get none).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "actions/files/file_actions.hpp"
#include "support/action_test.hpp"
#include "support/pdf_writer.hpp"
#include "support/text_checks.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::read_text;
using testing::write_text;

class TagIndexTest : public testing::ActionTest {
 protected:
  // The tests use the base class's h as the temporary home, its run to call an action with
  // settings, and its out for what the action printed.
  TagIndexTest() : ActionTest("tag-index-test") {}
};

// ---------------------------------------------------------------------------------------------
// tag_files

TEST_F(TagIndexTest, TaggingTwiceKeepsEveryTagOnceInAHiddenSidecar) {
  const fs::path contract = h / "Documents" / "contract.pdf";
  write_text(contract, "pdf");
  // The missing file is skipped without a printed line, so one file is tagged and the result lists
  // only the existing one, with ~ expanded.
  ActionResult first =
      run(&actions::tag_files, {{"files", {"~/Documents/contract.pdf", "~/Documents/missing.pdf"}},
                                {"tags", {"work", "urgent"}}});
  ASSERT_TRUE(first.success) << first.message;
  EXPECT_EQ(first.message, "Tagged 1 file(s)");
  EXPECT_EQ(out, "\n  🏷️  File Tagger\n  Tags: work, urgent\n\n  ✓ Tagged contract.pdf\n");
  EXPECT_EQ(
      first.data,
      (Json{{"tagged_count", 1}, {"tags", {"work", "urgent"}}, {"files", {contract.string()}}}));

  ActionResult second = run(&actions::tag_files,
                            {{"files", {contract.string()}}, {"tags", {"urgent", "2024", "büro"}}});
  ASSERT_TRUE(second.success);
  EXPECT_EQ(read_text(h / "Documents" / ".contract.pdf.tags.json"),
            R"(["work", "urgent", "2024", "b\u00fcro"])");
  // No sidecar is created for a file that does not exist.
  EXPECT_FALSE(fs::exists(h / "Documents" / ".missing.pdf.tags.json"));
}

TEST_F(TagIndexTest, PreviousStepRecordsAndFilesAreTagged) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) write_text(h / "in" / name, name);
  // A record gives its path under "path", or under "file" when path is empty; plain strings are
  // paths; records under "data" give it under "name"; a tags string is split at commas and
  // trimmed.
  ActionResult result =
      run(&actions::tag_files, {{"use_previous_data", true},
                                {"files",
                                 {{{"path", (h / "in" / "a.txt").string()}},
                                  {{"path", ""}, {"file", "~/in/b.txt"}},
                                  "~/in/c.txt"}},
                                {"data", {{{"name", (h / "in" / "d.txt").string()}}}},
                                {"tags", "project, draft"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.data["tagged_count"], 4);
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    EXPECT_EQ(read_text(h / "in" / ("." + std::string(name) + ".tags.json")),
              R"(["project", "draft"])")
        << name;
  }
  // Without use_previous_data a record is not a path.
  EXPECT_THROW(run(&actions::tag_files,
                   {{"files", {{{"path", (h / "in" / "a.txt").string()}}}}, {"tags", {"x"}}}),
               SettingError);
}

TEST_F(TagIndexTest, ADamagedSidecarStopsTheActionAndStaysAsItWas) {
  write_text(h / "f.txt", "f");
  write_text(h / ".f.txt.tags.json", "{not json");
  // A sidecar that is not JSON throws instead of being overwritten, and the file keeps its bytes.
  EXPECT_THROW(run(&actions::tag_files, {{"files", {"~/f.txt"}}, {"tags", {"x"}}}), Error);
  EXPECT_EQ(read_text(h / ".f.txt.tags.json"), "{not json");
  // Valid JSON that is an object rather than an array is refused as well.
  write_text(h / ".f.txt.tags.json", R"({"tags": ["x"]})");
  EXPECT_THROW(run(&actions::tag_files, {{"files", {"~/f.txt"}}, {"tags", {"x"}}}), Error);
}

TEST_F(TagIndexTest, ExtendedAttributeStorageAddsToTheDesktopTags) {
  const fs::path file = h / "photo.jpg";
  write_text(file, "jpg");
  const std::string existing = "holiday";
  // The file system must accept user attributes, otherwise the test is skipped.
  if (::setxattr(file.c_str(), "user.xdg.tags", existing.data(), existing.size(), 0) != 0)
    GTEST_SKIP() << "this file system keeps no user extended attributes";
  // Existing desktop tags come first: holiday stays, beach is appended and the repeated holiday is
  // dropped, all joined by commas in user.xdg.tags, with no sidecar written.
  ActionResult result =
      run(&actions::tag_files,
          {{"files", {"~/photo.jpg"}}, {"tags", {"beach", "holiday"}}, {"storage", "xattr"}});
  ASSERT_TRUE(result.success) << result.message;
  // Zeroed buffer; a failed getxattr returns -1, which becomes an empty string here.
  char value[256] = {};
  ssize_t size = ::getxattr(file.c_str(), "user.xdg.tags", value, sizeof value);
  EXPECT_EQ(std::string(value, size > 0 ? size : 0), "holiday,beach");
  EXPECT_FALSE(fs::exists(h / ".photo.jpg.tags.json"));

  // A comma inside a tag would split it in the attribute, so the action reports failure.
  ActionResult comma =
      run(&actions::tag_files,
          {{"files", {"~/photo.jpg"}}, {"tags", Json::array({"a,b"})}, {"storage", "xattr"}});
  EXPECT_FALSE(comma.success);
}

TEST_F(TagIndexTest, TaggingRefusesMissingListsAndUnknownStorage) {
  write_text(h / "f.txt", "f");
  struct Case {
    Json action;
    std::string message;
  };
  // A missing files list and an empty tags list give the same message; an unknown storage names
  // the two allowed ones.
  const Case cases[] = {
      {{{"tags", {"x"}}}, "files and tags are required"},
      {{{"files", {"~/f.txt"}}, {"tags", Json::array()}}, "files and tags are required"},
      {{{"files", {"~/f.txt"}}, {"tags", {"x"}}, {"storage", "database"}},
       "Unknown storage 'database': use \"sidecar\" or \"xattr\""},
  };
  for (const Case& c : cases) {
    ActionResult result = run(&actions::tag_files, c.action);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.message);
  }
  // None of the cases writes a sidecar.
  EXPECT_FALSE(fs::exists(h / ".f.txt.tags.json"));
}

// ---------------------------------------------------------------------------------------------
// create_index

TEST_F(TagIndexTest, IndexListsFoldersAndFilesWithTheirRecords) {
  write_text(h / "tree" / "sub" / "report.final.TXT", "12345");
  // Access time stays at the epoch; modification time gets 250,000,000 ns, which the index shows
  // as .250000 microseconds.
  const timespec times[2] = {{0, 0}, {1736951445, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (h / "tree" / "sub" / "report.final.TXT").c_str(), times, 0), 0);
  ActionResult result =
      run(&actions::create_index, {{"folder", "~/tree"}, {"output_file", "~/index.json"}});
  ASSERT_TRUE(result.success) << result.message;
  // The subfolder is an entry too, so one file gives two indexed entries.
  EXPECT_EQ(result.message, "Indexed 2 file(s)");
  EXPECT_EQ(result.data,
            (Json{{"indexed_count", 2}, {"output_file", (h / "index.json").string()}}));
  EXPECT_EQ(out, "\n  📇 File Indexer\n  Indexing " + (h / "tree").string() +
                     "...\n\n  ✓ Indexed 2 file(s)\n  💾 Saved index to " +
                     (h / "index.json").string() + "\n");

  const Json index = read_json_file(h / "index.json");
  std::vector<std::string> keys;
  for (const auto& [key, value] : index.items()) keys.push_back(key);
  // Keys come in this order, and the subfolder is listed before the file.
  EXPECT_EQ(keys, (std::vector<std::string>{"created", "folder", "file_count", "files"}));
  EXPECT_EQ(index["folder"], (h / "tree").string());
  EXPECT_EQ(index["file_count"], 2);
  ASSERT_EQ(index["files"].size(), 2u);
  EXPECT_EQ(index["files"][0]["path"], "sub");
  // Folders have an empty extension; a file's extension runs from its last dot with its case kept,
  // so ".TXT".
  EXPECT_EQ(index["files"][0]["extension"], "");
  const Json& file = index["files"][1];
  std::tm local{};
  // The expected time is the same second in local time, with no zone suffix.
  const std::time_t seconds = 1736951445;
  ::localtime_r(&seconds, &local);
  char expected_time[32];
  std::strftime(expected_time, sizeof expected_time, "%Y-%m-%dT%H:%M:%S.250000", &local);
  EXPECT_EQ(file, (Json{{"path", "sub/report.final.TXT"},
                        {"name", "report.final.TXT"},
                        {"extension", ".TXT"},
                        {"size_bytes", 5},
                        {"modified", expected_time}}));
  // The index is written with two-space indentation.
  EXPECT_EQ(read_text(h / "index.json").substr(0, 4), "{\n  ");
}

TEST_F(TagIndexTest, PreviewsReadRegularFilesOnlyAndNeverBlockOnAFifo) {
  const fs::path t = h / "tree";
  // 498 'a' plus two two-byte letters are 500 characters in 502 bytes; the preview keeps exactly
  // those 500 characters, so it is cut by characters, never inside a letter.
  const std::string long_text = std::string(498, 'a') + "éü" + "cut off here";
  write_text(t / "long.txt", long_text);
  // Fourteen bytes, two of them invalid; the preview drops those and keeps the valid é.
  write_text(t / "bytes.txt", std::string("ok\xff\xfe then \xc3\xa9nd", 14));
  // A 1 MiB file gets no preview.
  write_text(t / "big.log", std::string(1048576, 'x'));
  write_text(h / "outside" / "secret.txt", "never previewed through a link");
  // A link to a file outside the tree gets no preview, and its size is the link's own, the length
  // of its target path.
  fs::create_symlink(h / "outside" / "secret.txt", t / "link.txt");
  // Opening a FIFO for reading waits for a writer, so the index must not read it, yet it still
  // counts as an entry.
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
  std::vector<testing::PdfPage> pages;
  for (const char* text : {"First page", "Second page", "Third page", "Fourth page"})
    pages.push_back(testing::text_page({text}));
  testing::write_pdf(t / "doc.PDF", pages);

  ActionResult result =
      run(&actions::create_index,
          {{"folder", "~/tree"}, {"output_file", "~/index.json"}, {"include_content", true}});
  ASSERT_TRUE(result.success) << result.message;
  // Six entries: long, bytes, big, link, pipe and doc.PDF.
  EXPECT_EQ(result.data["indexed_count"], 6);
  const Json index = read_json_file(h / "index.json");
  std::map<std::string, Json> by_name;
  for (const Json& record : index["files"]) by_name[record["name"]] = record;
  EXPECT_EQ(by_name["long.txt"]["content_preview"], std::string(498, 'a') + "éü");
  EXPECT_EQ(by_name["bytes.txt"]["content_preview"], "ok then énd");
  EXPECT_FALSE(by_name["big.log"].contains("content_preview"));
  EXPECT_FALSE(by_name["link.txt"].contains("content_preview"));
  EXPECT_EQ(by_name["link.txt"]["size_bytes"], (h / "outside" / "secret.txt").string().size());
  EXPECT_FALSE(by_name["pipe"].contains("content_preview"));
  const std::string pdf = by_name["doc.PDF"]["content_preview"];
  EXPECT_TRUE(has(pdf, "First page")) << pdf;
  EXPECT_TRUE(has(pdf, "Third page")) << pdf;
  // Only the first three pages are previewed, and the capital ".PDF" still goes through the pdf
  // module.
  EXPECT_FALSE(has(pdf, "Fourth page")) << pdf;
}

TEST_F(TagIndexTest, IndexTakesTheMatchesOfEachPatternInTurn) {
  write_text(h / "tree" / "a.md", "");
  write_text(h / "tree" / "b.txt", "");
  write_text(h / "tree" / "c.pdf", "");
  write_text(h / "tree" / "sub" / "d.txt", "");
  // Matches of "*.txt" come first, including sub/d.txt, then those of "*.md"; c.pdf matches
  // neither, and index.json is written inside the tree itself.
  ActionResult result = run(&actions::create_index, {{"folder", "~/tree"},
                                                     {"output_file", "~/tree/index.json"},
                                                     {"file_pattern", "*.txt, *.md"}});
  ASSERT_TRUE(result.success);
  const Json index = read_json_file(h / "tree" / "index.json");
  std::vector<std::string> paths;
  for (const Json& record : index["files"]) paths.push_back(record["path"]);
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths.back(), "a.md");
  // Order within one pattern is not fixed, so all but the last entry are sorted before comparing.
  std::sort(paths.begin(), paths.end() - 1);
  EXPECT_EQ(paths, (std::vector<std::string>{"b.txt", "sub/d.txt", "a.md"}));
}

TEST_F(TagIndexTest, IndexRefusesMissingSettingsAndFolders) {
  struct Case {
    Json action;
    std::string message;
  };
  // Missing settings and a missing folder give a failed result with a message, not an exception.
  const Case cases[] = {
      {{{"folder", "~/tree"}}, "folder and output_file are required"},
      {{{"output_file", "~/i.json"}}, "folder and output_file are required"},
      {{{"folder", "~/nope"}, {"output_file", "~/i.json"}},
       "Folder does not exist: " + (h / "nope").string()},
  };
  for (const Case& c : cases) {
    ActionResult result = run(&actions::create_index, c.action);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.message);
  }
  fs::create_directories(h / "tree");
  // An output path inside a missing folder throws Error instead of returning a failed result.
  EXPECT_THROW(run(&actions::create_index,
                   {{"folder", "~/tree"}, {"output_file", "~/no_such_folder/i.json"}}),
               Error);
}

}  // namespace
}  // namespace pavix
