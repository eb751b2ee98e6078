// The search and metadata actions on real trees under a temporary HOME: the filters of
// find_files, the largest files and their CSV, one file's metadata and digest, a tree's metadata,
// and duplicate reports by digest, by head and by name.
#include "actions/files/search_actions.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "actions/files/file_records.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "support/action_runner.hpp"
#include "support/action_test.hpp"
#include "support/json_keys.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/number_text.hpp"
#include "util/process_runner.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::keys_of;
using testing::read_text;
using testing::write_text;

// Creates the file empty, then extends it with truncate to exactly `size` bytes, so large sizes
// cost no writes.
void make_sized(const fs::path& file, off_t size) {
  write_text(file, "");
  ASSERT_EQ(::truncate(file.c_str(), size), 0);
}

// Fixture for the search and metadata actions; found() runs find_files and reduces its records to
// relative paths.
class SearchActionsTest : public testing::ActionTest {
 protected:
  SearchActionsTest() : ActionTest("search-test") {}

  // The paths of find_files' records relative to `folder`, in the order returned.
  std::vector<std::string> found(const Json& settings, const fs::path& folder) {
    // Besides returning the paths, found() checks that count matches the number of records and
    // that the message states that same number.
    ActionResult result = run(&actions::find_files, settings);
    EXPECT_TRUE(result.success) << result.message;
    std::vector<std::string> paths;
    for (const Json& record : result.data["data"]) {
      paths.push_back(fs::path(record["path"].get<std::string>()).lexically_relative(folder));
    }
    EXPECT_EQ(result.data["count"], paths.size());
    EXPECT_EQ(result.message, "Found " + std::to_string(paths.size()) + " files matching criteria");
    return paths;
  }
};

std::vector<std::string> sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

// A tree that covers every filter: hidden names, system names, nested levels, a 3 MB file 40 days
// old, and two links. All other files are dated one day back.
TEST_F(SearchActionsTest, FindFilesFilters) {
  const fs::path d = h / "Docs";
  const std::time_t now = std::time(nullptr);
  write_text(d / "a.txt", "0123456789");
  write_text(d / ".hidden.txt", "h");
  write_text(d / "sub" / "b.txt", "bb");
  write_text(d / "sub" / "deeper" / "c.txt", "ccc");
  write_text(d / "Library" / "Caches" / "x", "cache");
  write_text(d / ".DS_Store", "ds");
  write_text(d / "Documents" / ".DS_Store-notes", "notes");
  write_text(d / "report.PDF", "pdf");
  make_sized(d / "big.bin", 3 * 1048576);
  fs::create_symlink(d / "a.txt", d / "link.txt");
  fs::create_symlink(d / "sub", d / "sublink");
  for (const char* name :
       {"a.txt", ".hidden.txt", "sub/b.txt", "sub/deeper/c.txt", "Library/Caches/x", ".DS_Store",
        "Documents/.DS_Store-notes", "report.PDF"}) {
    testing::set_file_time(d / name, now - 86400);
  }
  testing::set_file_time(d / "big.bin", now - 40 * 86400);

  // No link appears: link.txt and sublink are neither followed nor reported.
  const std::vector<std::string> all = {
      ".DS_Store",        ".hidden.txt", "Documents/.DS_Store-notes",
      "Library/Caches/x", "a.txt",       "big.bin",
      "report.PDF",       "sub/b.txt",   "sub/deeper/c.txt"};
  struct Case {
    const char* name;
    Json settings;
    std::vector<std::string> expected;
  };
  // Depth counts the folder itself as 1, so depth 2 adds sub/b.txt and Documents/.DS_Store-notes
  // but not Library/Caches/x or sub/deeper/c.txt. exclude_hidden drops every name that starts with
  // a dot. exclude_system drops .DS_Store and Library/Caches/x but keeps .DS_Store-notes.
  const std::vector<Case> cases = {
      {"everything regular, links not followed", Json::object(), all},
      {"depth 2 keeps one level down",
       {{"max_depth", 2}},
       {".DS_Store", ".hidden.txt", "Documents/.DS_Store-notes", "a.txt", "big.bin", "report.PDF",
        "sub/b.txt"}},
      {"depth 1 is the folder itself",
       {{"max_depth", 1}},
       {".DS_Store", ".hidden.txt", "a.txt", "big.bin", "report.PDF"}},
      {"not recursive",
       {{"recursive", false}},
       {".DS_Store", ".hidden.txt", "a.txt", "big.bin", "report.PDF"}},
      {"hidden names",
       {{"exclude_hidden", true}},
       {"Library/Caches/x", "a.txt", "big.bin", "report.PDF", "sub/b.txt", "sub/deeper/c.txt"}},
      {"system names",
       {{"exclude_system", true}},
       {".hidden.txt", "Documents/.DS_Store-notes", "a.txt", "big.bin", "report.PDF", "sub/b.txt",
        "sub/deeper/c.txt"}},
      {"at least 1 MB", {{"min_size_mb", 1}}, {"big.bin"}},
      {"at most 3 bytes",
       {{"max_size_mb", 3.0 / 1048576}, {"name_pattern", "*.txt"}},
       {".hidden.txt", "sub/b.txt", "sub/deeper/c.txt"}},
      {"modified within 30 days",
       {{"modified_within_days", 30}, {"name_pattern", "*.bin,*.PDF"}},
       {"report.PDF"}},
      {"patterns, each file once",
       {{"name_pattern", "*.txt, a.*"}},
       {".hidden.txt", "a.txt", "sub/b.txt", "sub/deeper/c.txt"}},
  };
  for (const Case& c : cases) {
    Json settings = c.settings;
    settings["folder"] = "~/Docs";
    EXPECT_EQ(sorted(found(settings, d)), c.expected) << c.name;
  }

  // Sorting and the limit.
  EXPECT_EQ(found({{"folder", "~/Docs"}, {"sort_by", "size"}, {"limit", 3}, {"max_depth", 1}}, d),
            (std::vector<std::string>{"big.bin", "a.txt", "report.PDF"}));
  // A limit of 0 keeps every file.
  EXPECT_EQ(found({{"folder", "~/Docs"}, {"sort_by", "size"}, {"limit", 0}}, d).size(), all.size());
  EXPECT_EQ(
      found({{"folder", "~/Docs"}, {"sort_by", "name"}, {"max_depth", 1}}, d),
      (std::vector<std::string>{".DS_Store", ".hidden.txt", "a.txt", "big.bin", "report.PDF"}));
  // Sorting by modified puts the newest first: a.txt (one day old) comes before big.bin (40 days
  // old).
  EXPECT_EQ(found({{"folder", "~/Docs"},
                   {"sort_by", "modified"},
                   {"limit", 1},
                   {"name_pattern", "*.bin,a.txt"}},
                  d),
            (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(out, "");  // find_files prints nothing

  // A missing folder fails and names its absolute path.
  ActionResult missing = run(&actions::find_files, {{"folder", "~/Nowhere"}});
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.message, "Folder does not exist: " + (h / "Nowhere").string());
}

// A record holds exactly these keys, in this order, with the values below.
TEST_F(SearchActionsTest, FindFilesRecordsAreWhatTheNextStepReads) {
  const fs::path file = h / "Docs" / "Report.Final.PDF";
  // 1577864 / 1048576 = 1.50477, which rounds to 1.5 MB. In GB it is about 0.00147, which rounds
  // to 0.0.
  make_sized(file, 1577864);  // 1.50477 MB
  testing::set_file_time(file, 1736951445);
  ActionResult result = run(&actions::find_files, {{"folder", "~/Docs"}});
  ASSERT_EQ(result.data["data"].size(), 1u);
  const Json& record = result.data["data"][0];
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"file", "path", "size_bytes", "size_mb", "size_gb",
                                      "extension", "type", "modified", "created", "accessed"}));
  EXPECT_EQ(record["file"], "Report.Final.PDF");
  EXPECT_EQ(record["path"], file.string());
  EXPECT_EQ(record["size_bytes"], 1577864);
  EXPECT_EQ(record["size_mb"], 1.5);
  EXPECT_EQ(record["size_gb"], 0.0);
  // The record's extension is lowercased and taken after the last dot only.
  EXPECT_EQ(record["extension"], ".pdf");
  EXPECT_EQ(record["type"], "file");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Each time matches iso_file_time of the matching stat field: ctime serves as "created".
  EXPECT_EQ(record["modified"], iso_file_time(st.st_mtim));
  EXPECT_EQ(record["created"], iso_file_time(st.st_ctim));
  EXPECT_EQ(record["accessed"], iso_file_time(st.st_atim));
}

// Unit checks of the record helpers: local ISO times, decimal rounding, and ls-style mode strings.
TEST(FileRecordsTest, TimesSizesAndModes) {
  // Local time to the nearest microsecond; no fraction when there is none.
  const timespec exact{1736951445, 0};
  // 123456789 ns rounds to the microsecond 123457.
  const timespec rounded{1736951445, 123456789};
  std::tm tm{};
  std::time_t t = 1736951445;
  ::localtime_r(&t, &tm);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  EXPECT_EQ(iso_file_time(exact), base);
  EXPECT_EQ(iso_file_time(rounded), std::string(base) + ".123457");

  // 0.125 is exact in binary, so it is a true half, and it goes to the even digit: 0.12.
  // 150.499999 rounds up to 150.5.
  EXPECT_EQ(round_to(1.505, 2), 1.5);   // 1.505 is a little below 1.505 in binary
  EXPECT_EQ(round_to(0.125, 2), 0.12);  // an exact half goes to even
  EXPECT_EQ(round_to(2.675, 2), 2.67);
  EXPECT_EQ(round_to(150.499999, 2), 150.5);

  struct Mode {
    mode_t mode;
    const char* text;
  };
  // Setuid with owner execute shows s. Setgid without group execute shows a capital S. The sticky
  // bit shows t when others may execute and T when they may not.
  for (const Mode& m : {Mode{S_IFREG | 0644, "-rw-r--r--"}, Mode{S_IFREG | 04755, "-rwsr-xr-x"},
                        Mode{S_IFREG | 02740, "-rwxr-S---"}, Mode{S_IFDIR | 01777, "drwxrwxrwt"},
                        Mode{S_IFDIR | 01770, "drwxrwx--T"}, Mode{S_IFLNK | 0777, "lrwxrwxrwx"},
                        Mode{S_IFIFO | 0600, "prw-------"}, Mode{S_IFCHR | 0666, "crw-rw-rw-"},
                        Mode{S_IFBLK | 0660, "brw-rw----"}, Mode{S_IFSOCK | 0755, "srwxr-xr-x"}}) {
    EXPECT_EQ(mode_string(m.mode), m.text) << std::oct << m.mode;
  }
}

TEST_F(SearchActionsTest, FindLargeFilesListsTheLargestAndWritesTheirCsv) {
  const fs::path d = h / "Media";
  make_sized(d / "movie.mkv", 3 * 1048576);
  make_sized(d / "deep" / "a, \"quoted\" name.iso", 2 * 1048576 + 524288);
  make_sized(d / "small.txt", 1048575);
  make_sized(d / "other.bin", 1048576);
  // top_n 2 keeps the two largest files, largest first, and the report is written to ~/large.csv.
  ActionResult result = run(
      &actions::find_large_files,
      {{"folder", "~/Media"}, {"min_size_mb", 1}, {"top_n", 2}, {"output_file", "~/large.csv"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Found 2 large file(s)");
  const fs::path quoted = d / "deep" / "a, \"quoted\" name.iso";
  EXPECT_EQ(out,
            "\n  🔍 Large File Finder\n  Minimum size: 1 MB\n\n  1. movie.mkv: 3.0 MB\n"
            "  2. a, \"quoted\" name.iso: 2.5 MB\n\n  💾 Saved report to " +
                (h / "large.csv").string() + "\n");
  // The CSV ends lines with CRLF and quotes any field that holds a comma or a quote, doubling each
  // inner quote. Sizes are written with one decimal, such as 3.0.
  EXPECT_EQ(read_text(h / "large.csv"),
            "path,name,size_mb\r\n" + (d / "movie.mkv").string() + ",movie.mkv,3.0\r\n\"" +
                (d / "deep").string() +
                "/a, \"\"quoted\"\" name.iso\",\"a, \"\"quoted\"\" name.iso\",2.5\r\n");
  EXPECT_EQ(keys_of(result.data),
            (std::vector<std::string>{"large_files_count", "files", "output_file"}));
  // Each entry of files holds the path, the name, size_mb and the exact size in bytes.
  EXPECT_EQ(result.data["files"][0], (Json{{"path", (d / "movie.mkv").string()},
                                           {"name", "movie.mkv"},
                                           {"size_mb", 3.0},
                                           {"size_bytes", 3 * 1048576}}));
  EXPECT_EQ(result.data["output_file"], (h / "large.csv").string());

  // Exactly at the threshold counts; without a report the path is null.
  ActionResult all = run(&actions::find_large_files, {{"folder", "~/Media"}, {"min_size_mb", 1}});
  EXPECT_EQ(all.data["large_files_count"], 3);
  EXPECT_TRUE(all.data["output_file"].is_null());

  EXPECT_EQ(run(&actions::find_large_files, Json::object()).message, "folder is required");
  EXPECT_EQ(run(&actions::find_large_files, {{"folder", "~/none"}}).message,
            "Folder does not exist: " + (h / "none").string());
  // A report whose folder is missing escapes, for the registry to report.
  EXPECT_THROW(run(&actions::find_large_files,
                   {{"folder", "~/Media"}, {"min_size_mb", 1}, {"output_file", "~/no/dir/x.csv"}}),
               std::exception);
}

// 2 * 1048576 + 52429 = 2149581 bytes, which is 2.05 MB. In GB it is 0.002002, which still shows
// as 0.002, so sizes in GB keep more places here than in find_files' records.
TEST_F(SearchActionsTest, GetFileInfoDescribesAFileOrAFolder) {
  const fs::path file = h / "Docs" / "budget.Q1.XLSX";
  make_sized(file, 2 * 1048576 + 52429);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ActionResult result = run(&actions::get_file_info, {{"file_path", "~/Docs/budget.Q1.XLSX"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "File info: budget.Q1.XLSX");
  EXPECT_EQ(keys_of(result.data),
            (std::vector<std::string>{"name", "path", "size_bytes", "size_mb", "size_gb", "created",
                                      "modified", "accessed", "permissions", "is_file", "is_dir",
                                      "extension"}));
  EXPECT_EQ(result.data["size_mb"], 2.05);
  EXPECT_EQ(result.data["size_gb"], 0.002);
  EXPECT_EQ(result.data["permissions"], "-rw-r-----");
  EXPECT_EQ(result.data["is_file"], true);
  EXPECT_EQ(result.data["is_dir"], false);
  // Unlike find_files' records, get_file_info keeps the extension's case.
  EXPECT_EQ(result.data["extension"], ".XLSX");
  EXPECT_EQ(out, "File Information:\n  Name: budget.Q1.XLSX\n  Path: " + file.string() +
                     "\n  Size: 2.05 MB\n  Created: " + result.data["created"].get<std::string>() +
                     "\n  Modified: " + result.data["modified"].get<std::string>() +
                     "\n  Permissions: -rw-r-----\n\n");

  // A folder is described too, with is_dir true and a mode string starting with 'd'.
  ActionResult folder = run(&actions::get_file_info, {{"file_path", "~/Docs"}});
  EXPECT_EQ(folder.data["is_dir"], true);
  EXPECT_EQ(folder.data["permissions"].get<std::string>().front(), 'd');

  EXPECT_EQ(run(&actions::get_file_info, Json::object()).message, "file_path is required");
  EXPECT_EQ(run(&actions::get_file_info, {{"file_path", "~/missing.txt"}}).message,
            "File not found: " + (h / "missing.txt").string());
}

// Each digest is compared with the first word printed by the matching coreutils tool run on the
// same file.
TEST_F(SearchActionsTest, HashFileDigestsAgreeWithTheCoreutils) {
  const fs::path file = h / "installer.iso";
  std::string bytes;
  // 200000 fixed, non-text bytes, so the file is larger than a single small read.
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7 % 251);
  write_text(file, bytes);
  struct Case {
    const char* algorithm;  // null: the default
    const char* tool;
    const char* shown;
  };
  for (const Case& c :
       {Case{nullptr, "/usr/bin/sha256sum", "SHA256"}, Case{"md5", "/usr/bin/md5sum", "MD5"},
        Case{"sha1", "/usr/bin/sha1sum", "SHA1"}, Case{"SHA512", "/usr/bin/sha512sum", "SHA512"}}) {
    Json settings = {{"file_path", "~/installer.iso"}};
    if (c.algorithm) settings["algorithm"] = c.algorithm;
    ActionResult result = run(&actions::hash_file, settings);
    ASSERT_TRUE(result.success) << result.message;
    ProcessResult oracle = run_process({c.tool, file.string()});
    const std::string expected = oracle.out.substr(0, oracle.out.find(' '));
    // The algorithm is stored in data as given, sha256 when none is given. It is shown uppercased
    // in the message and on the printed line.
    EXPECT_EQ(result.data, (Json{{"file", file.string()},
                                 {"algorithm", c.algorithm ? c.algorithm : "sha256"},
                                 {"hash", expected}}));
    EXPECT_EQ(result.message, std::string("Generated ") + c.shown + " hash");
    EXPECT_EQ(out, std::string(c.shown) + ": " + expected + "\n");
  }

  ActionResult unknown =
      run(&actions::hash_file, {{"file_path", "~/installer.iso"}, {"algorithm", "crc99"}});
  EXPECT_FALSE(unknown.success);
  EXPECT_EQ(unknown.message, "Error generating hash: unsupported hash type crc99");
  // shake256 is refused as an extendable-output function, which has no fixed digest length.
  ActionResult xof =
      run(&actions::hash_file, {{"file_path", "~/installer.iso"}, {"algorithm", "shake256"}});
  EXPECT_FALSE(xof.success);
  EXPECT_TRUE(has(xof.message, "Error generating hash: shake256 is an extendable-output function"))
      << xof.message;
  EXPECT_EQ(run(&actions::hash_file, {{"file_path", "~/nope"}}).message,
            "File not found: " + (h / "nope").string());
  EXPECT_EQ(run(&actions::hash_file, {{"file_path", ""}}).message, "file_path is required");
  // Hashing a folder fails inside hashing, so the message carries the error prefix.
  EXPECT_TRUE(
      has(run(&actions::hash_file, {{"file_path", "~"}}).message, "Error generating hash: "));
}

TEST_F(SearchActionsTest, MetadataExtractorDescribesEveryFileOfTheTree) {
  const fs::path d = h / "Project";
  write_text(d / "notes.md", "# notes");
  write_text(d / "src" / "main.CPP", "int main() {}");
  write_text(d / ".env", "");
  fs::create_symlink(d / "notes.md", d / "link.md");
  ActionResult result =
      run(&actions::file_metadata_extractor,
          {{"input_folder", "~/Project"}, {"include_hash", true}, {"output_file", "~/meta.json"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Extracted metadata from 3 file(s)");
  EXPECT_EQ(out,
            "\n  📊 Metadata Extractor\n\n  ✓ Extracted metadata from 3 file(s)\n  💾 Saved to " +
                (h / "meta.json").string() + "\n");
  std::map<std::string, Json> by_path;
  // Each record has these keys in this order. path is relative to the input folder, and it keys
  // the map so the checks do not depend on walk order.
  for (const Json& record : result.data["metadata"]) {
    EXPECT_EQ(keys_of(record),
              (std::vector<std::string>{"path", "name", "extension", "size_bytes", "size_mb",
                                        "created", "modified", "accessed", "md5_hash"}));
    by_path[record["path"]] = record;
  }
  ASSERT_EQ(by_path.size(), 3u);
  EXPECT_EQ(by_path["src/main.CPP"]["name"], "main.CPP");
  EXPECT_EQ(by_path["src/main.CPP"]["extension"], ".CPP");
  EXPECT_EQ(by_path["src/main.CPP"]["md5_hash"],
            run_process({"/usr/bin/md5sum", (d / "src" / "main.CPP").string()}).out.substr(0, 32));
  // .env gets no extension, and its md5_hash is the digest of the empty file.
  EXPECT_EQ(by_path[".env"]["extension"], "");
  EXPECT_EQ(by_path[".env"]["md5_hash"], "d41d8cd98f00b204e9800998ecf8427e");
  // The saved file holds the same metadata, written in to_stored_json's exact form.
  EXPECT_EQ(read_json_file(h / "meta.json"), result.data["metadata"]);
  EXPECT_EQ(read_text(h / "meta.json"), to_stored_json(result.data["metadata"]));

  // Without include_hash the records carry no md5_hash, and with no output file the path is null.
  ActionResult plain = run(&actions::file_metadata_extractor, {{"input_folder", "~/Project"}});
  EXPECT_FALSE(plain.data["metadata"][0].contains("md5_hash"));
  EXPECT_TRUE(plain.data["output_file"].is_null());
  EXPECT_EQ(run(&actions::file_metadata_extractor, Json::object()).message,
            "input_folder is required");
  EXPECT_EQ(run(&actions::file_metadata_extractor, {{"input_folder", "~/gone"}}).message,
            "Folder does not exist: " + (h / "gone").string());
}

// a/report.pdf and c/copy.txt share their content. head1 and head2 share only their first 1024
// bytes. hardlink.txt is a second name for copy.txt.
TEST_F(SearchActionsTest, DuplicateFinderSmartByDigestHeadAndName) {
  const fs::path d = h / "Stuff";
  std::string head(1024, 'h');
  write_text(d / "a" / "report.pdf", "same content");
  write_text(d / "b" / "report.pdf", "other content");
  write_text(d / "c" / "copy.txt", "same content");
  write_text(d / "head1.bin", head + "tail one");
  write_text(d / "head2.bin", head + "a different, longer tail");
  ASSERT_EQ(::link((d / "c" / "copy.txt").c_str(), (d / "c" / "hardlink.txt").c_str()), 0);

  // Turns the duplicates map into a set of groups: the key first, then the sorted members.
  // Comparison then ignores order.
  auto groups = [](const Json& duplicates) {
    std::set<std::vector<std::string>> found;
    for (const auto& [key, paths] : duplicates.items()) {
      std::vector<std::string> members = paths;
      std::sort(members.begin(), members.end());
      members.insert(members.begin(), key);
      found.insert(members);
    }
    return found;
  };
  ActionResult by_hash = run(&actions::duplicate_finder_smart,
                             {{"folder", "~/Stuff"}, {"output_file", "~/dups.json"}});
  ASSERT_TRUE(by_hash.success) << by_hash.message;
  EXPECT_EQ(by_hash.message, "Found 1 duplicate group(s)");
  // Groups are keyed by the MD5 digest of the whole content.
  const std::string digest =
      run_process({"/usr/bin/md5sum", (d / "a" / "report.pdf").string()}).out.substr(0, 32);
  ASSERT_EQ(by_hash.data["duplicates"].size(), 1u);
  std::vector<std::string> members = by_hash.data["duplicates"][digest];
  ASSERT_EQ(members.size(), 2u);  // the hard link is the same file, not a third copy
  EXPECT_TRUE(std::count(members.begin(), members.end(), (d / "a" / "report.pdf").string()));
  EXPECT_EQ(by_hash.data["duplicate_groups"], 1);
  EXPECT_EQ(read_json_file(h / "dups.json"), by_hash.data["duplicates"]);
  EXPECT_EQ(by_hash.data["output_file"], (h / "dups.json").string());
  EXPECT_EQ(out,
            "\n  🔍 Duplicate Finder\n  Method: hash\n\n  Found 1 duplicate group(s)\n"
            "  💾 Saved to " +
                (h / "dups.json").string() + "\n");

  // The content method groups by the digest of the first 1024 bytes. This gives two groups: the
  // head pair, and the pair with the same content.
  ActionResult by_head =
      run(&actions::duplicate_finder_smart, {{"folder", "~/Stuff"}, {"method", "content"}});
  EXPECT_EQ(by_head.data["duplicate_groups"], 2);
  EXPECT_TRUE(by_head.data["output_file"].is_null());
  std::string head_digest = run_process({"/usr/bin/bash", "-c", "head -c 1024 \"$0\" | md5sum",
                                         (d / "head1.bin").string()})
                                .out.substr(0, 32);
  EXPECT_EQ(sorted(by_head.data["duplicates"][head_digest]),
            sorted({(d / "head1.bin").string(), (d / "head2.bin").string()}));

  // Any other method groups by name, whatever the contents.
  ActionResult by_name =
      run(&actions::duplicate_finder_smart, {{"folder", "~/Stuff"}, {"method", "filename"}});
  EXPECT_EQ(groups(by_name.data["duplicates"]),
            (std::set<std::vector<std::string>>{{"report.pdf", (d / "a" / "report.pdf").string(),
                                                 (d / "b" / "report.pdf").string()}}));

  EXPECT_EQ(run(&actions::duplicate_finder_smart, {{"folder", ""}}).message, "folder is required");
}

}  // namespace
}  // namespace pavix
