// compress_files and the archive writer: each format read back by Python, `unzip -t` and `tar`;
// entry names (a folder's own name first, bare names for single and previous files), non-ASCII
// names under the C locale, the archive leaving itself out, and the refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "actions/files/file_actions.hpp"
#include "archive_reader.hpp"
#include "engine/module_abi.hpp"
#include "formats/archive_check.hpp"
#include "formats/archive_writer.hpp"
#include "support/action_test.hpp"
#include "support/text_checks.hpp"
#include "util/errors.hpp"
#include "util/unique_fd.hpp"

// Declared here with C linkage so the test can call the module's entry point directly.
extern "C" const pavix::ModuleManifest* pavix_module_manifest();

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::read_archive;
using testing::write_text;

// The project holds five regular files, among them a non-ASCII name and an empty file. It also
// holds a symlink that points outside it. Every "5 files" below depends on the link being skipped.
class CompressFilesTest : public testing::ActionTest {
 protected:
  CompressFilesTest() {
    write_text(project / "readme.txt", "read me");
    write_text(project / "src" / "a.txt", "aaa");
    write_text(project / "src" / "deep" / "b.log", "bbb");
    write_text(project / "Résumé 日本.txt", "naïve");
    write_text(project / "empty.txt", "");
    fs::create_symlink(h / "secret.txt", project / "link.txt");  // links are not packed
    write_text(h / "secret.txt", "not in the project");
  }

  // The reader lists entries in archive order, so they are sorted to compare as a set.
  std::vector<std::string> names(const fs::path& archive) {
    std::vector<std::string> list = read_archive(archive)["names"];
    std::sort(list.begin(), list.end());
    return list;
  }

  const fs::path project = h / "Documents" / "Project";
};

// The handler types must appear in exactly this order, not merely be present.
TEST_F(CompressFilesTest, ManifestServesTheSixModuleActions) {
  const ModuleManifest* manifest = pavix_module_manifest();
  ASSERT_NE(manifest, nullptr);
  EXPECT_STREQ(manifest->name, "archive");
  std::vector<std::string> types;
  for (const auto& entry : manifest->handlers) types.push_back(entry.type);
  EXPECT_EQ(types, (std::vector<std::string>{"compress_files", "extract_archive", "backup_folder",
                                             "archive_old_projects", "compress_old_files",
                                             "encrypt_files"}));
}

TEST_F(CompressFilesTest, FolderEntriesBeginWithTheFoldersName) {
  ActionResult result = run(&actions::compress_files, {{"source", "~/Documents/Project"},
                                                       {"output_file", "~/Archives/p.zip"}});
  ASSERT_TRUE(result.success) << result.message;
  const fs::path zip = h / "Archives" / "p.zip";
  // Five files are counted: readme, a.txt, b.log, the Résumé file and empty.txt. The symlink is
  // not among them.
  EXPECT_EQ(result.message, "Created zip archive with 5 files → " + zip.string());
  EXPECT_EQ(result.data.dump(),
            Json({{"archive", zip.string()}, {"format", "zip"}, {"files_added", 5}}).dump());
  // The progress line written to the output stream, with its two-space indent.
  EXPECT_TRUE(has(out, "\n  📦 Archive saved to: " + zip.string())) << out;
  Json read = read_archive(zip);
  EXPECT_EQ(names(zip), (std::vector<std::string>{"Project/Résumé 日本.txt", "Project/empty.txt",
                                                  "Project/readme.txt", "Project/src/a.txt",
                                                  "Project/src/deep/b.log"}));
  EXPECT_EQ(read["contents"]["Project/src/deep/b.log"], "bbb");
  EXPECT_EQ(read["contents"]["Project/Résumé 日本.txt"], "naïve");
  // A null "bad" means Python's testzip found no entry failing its CRC.
  EXPECT_TRUE(read["bad"].is_null());
  // Every entry, the empty file included, must use deflate.
  for (const Json& method : read["methods"]) EXPECT_EQ(method, 8);  // deflate
  EXPECT_EQ(testing::unzip_test(zip), 0);
}

// Only plain tar and gzip go through the action. The pattern "*.txt" leaves out b.log, which gives
// four files, and it still matches src/a.txt in a subfolder.
TEST_F(CompressFilesTest, TarFormatsReadBackWithTar) {
  for (const char* format : {"tar", "tar.gz"}) {
    SCOPED_TRACE(format);
    const fs::path archive = h / (std::string("p.") + format);
    ActionResult result = run(&actions::compress_files, {{"source", "~/Documents/Project"},
                                                         {"format", format},
                                                         {"file_pattern", "*.txt"},
                                                         {"output_file", archive.string()}});
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.data["files_added"], 4);
    std::vector<std::string> listed = testing::tar_list(archive);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"Project/Résumé 日本.txt", "Project/empty.txt",
                                                "Project/readme.txt", "Project/src/a.txt"}));
    // Content is checked through Python as well as tar, two independent readers of the same file.
    EXPECT_EQ(read_archive(archive)["contents"]["Project/src/a.txt"], "aaa");
  }
}

// With top_level_only the src tree is skipped, yet entries keep the folder prefix. A single-file
// source is stored under its bare name.
TEST_F(CompressFilesTest, TopLevelOnlyAndSingleFiles) {
  ASSERT_TRUE(run(&actions::compress_files, {{"source", "~/Documents/Project"},
                                             {"top_level_only", true},
                                             {"output_file", "~/top.zip"}})
                  .success);
  EXPECT_EQ(names(h / "top.zip"),
            (std::vector<std::string>{"Project/Résumé 日本.txt", "Project/empty.txt",
                                      "Project/readme.txt"}));
  ASSERT_TRUE(run(&actions::compress_files,
                  {{"source", "~/Documents/Project/src/a.txt"}, {"output_file", "~/one.zip"}})
                  .success);
  EXPECT_EQ(names(h / "one.zip"), std::vector<std::string>{"a.txt"});
}

// Previous data may mix plain path strings with {"path"} records. The second a.txt is renamed
// a_1.txt instead of overwriting the first.
TEST_F(CompressFilesTest, PreviousFilesKeepBareNamesAndNeverShareOne) {
  write_text(h / "other" / "a.txt", "other a");
  ActionResult result = run(&actions::compress_files, {{"use_previous_data", true},
                                                       {"output_file", "~/prev.zip"},
                                                       {"data",
                                                        {"~/Documents/Project/src/a.txt",
                                                         {{"path", "~/other/a.txt"}},
                                                         "~/Documents/Project/readme.txt"}}});
  ASSERT_TRUE(result.success) << result.message;
  Json read = read_archive(h / "prev.zip");
  // The names are not sorted here, so this also checks that entries keep the order of the data.
  EXPECT_EQ(read["names"], Json::array({"a.txt", "a_1.txt", "readme.txt"}));
  EXPECT_EQ(read["contents"]["a_1.txt"], "other a");

  // Entries that no longer exist are dropped; an empty archive is still an archive.
  ActionResult empty =
      run(&actions::compress_files,
          {{"use_previous_data", true}, {"output_file", "~/empty.zip"}, {"data", {"~/gone.txt"}}});
  ASSERT_TRUE(empty.success) << empty.message;
  EXPECT_EQ(empty.data["files_added"], 0);
  EXPECT_EQ(read_archive(h / "empty.zip")["names"], Json::array());
}

// The output file lies inside the folder being packed. The second run finds the first run's
// self.zip there and must neither pack it nor fail because it exists.
TEST_F(CompressFilesTest, AnArchiveInsideTheFolderLeavesItselfOutAndIsReplaced) {
  const Json action = {{"source", "~/Documents/Project"},
                       {"output_file", "~/Documents/Project/self.zip"}};
  ASSERT_TRUE(run(&actions::compress_files, action).success);
  ActionResult again = run(&actions::compress_files, action);
  ASSERT_TRUE(again.success) << again.message;
  EXPECT_EQ(again.data["files_added"], 5);
  std::vector<std::string> listed = names(project / "self.zip");
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                          [](const std::string& n) { return has(n, "self.zip"); }),
            0);
  // Nine entries: readme.txt, src/, src/a.txt, src/deep/, src/deep/b.log, the Résumé file,
  // empty.txt, link.txt and self.zip. A temporary file would make ten.
  EXPECT_EQ(testing::tree_listing(project).size(), 9u);  // no temporary file left beside it
}

// Three refusals: an unknown format, a missing source, and an output folder whose place is taken
// by a plain file.
TEST_F(CompressFilesTest, RefusalsWriteNoArchive) {
  ActionResult format =
      run(&actions::compress_files,
          {{"source", "~/Documents/Project"}, {"format", "rar"}, {"output_file", "~/out/x.rar"}});
  EXPECT_FALSE(format.success);
  EXPECT_EQ(format.message, "Unsupported archive format: rar");
  // The format is rejected before the output folder or file is created.
  EXPECT_EQ(testing::tree_listing(h / "out"), std::vector<std::string>{});
  ActionResult missing =
      run(&actions::compress_files, {{"source", "~/Nope"}, {"output_file", "~/out/x.zip"}});
  EXPECT_EQ(missing.message, "Source does not exist: " + (h / "Nope").string());
  // A file named "blocked" makes creating the ~/blocked folder fail, which surfaces as a failure
  // to create the archive.
  write_text(h / "blocked", "a file where the folder should be");
  ActionResult blocked = run(&actions::compress_files, {{"source", "~/Documents/Project"},
                                                        {"output_file", "~/blocked/x.zip"}});
  EXPECT_FALSE(blocked.success);
  EXPECT_TRUE(blocked.message.starts_with("Failed to create archive: ")) << blocked.message;
}

// The writer on its own: the two tar compressions the actions do not offer, and the read-back
// check catching a damaged archive.
TEST_F(CompressFilesTest, WriterRoundTripsEveryCompressionAndTheCheckCatchesDamage) {
  // Each format rewrites the same path, which O_TRUNC empties first.
  for (ArchiveFormat format : {ArchiveFormat::tar_bz2, ArchiveFormat::tar_xz, ArchiveFormat::zip}) {
    const fs::path path = h / "w.archive";
    std::vector<WrittenEntry> written;
    {
      // The writer is declared after the descriptor, so it is destroyed first. The file is closed
      // when the block ends, before verify_archive reads it.
      UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
      ArchiveWriter writer(fd.get(), format);
      writer.add_file("Project/src/a.txt", project / "src" / "a.txt");
      writer.add_file("日本.txt", project / "Résumé 日本.txt");
      writer.finish();
      // The entry list is copied out before the writer goes out of scope.
      written = writer.entries();
    }
    EXPECT_NO_THROW(verify_archive(path, format, written));
    Json read = read_archive(path);
    EXPECT_EQ(read["names"], Json::array({"Project/src/a.txt", "日本.txt"}));
    EXPECT_EQ(read["contents"]["日本.txt"], "naïve");
    if (format != ArchiveFormat::zip) continue;
    // The UTF-8 name flag is set only for the name with non-ASCII bytes.
    EXPECT_EQ(read["utf8"], Json::array({false, true}));
    // With one record removed, the archive holds more entries than expected, and the check must
    // notice the count.
    written.pop_back();
    EXPECT_THROW(verify_archive(path, format, written), Error);  // one entry too many
  }
  // A zip whose data was damaged after writing fails its CRC on the read-back.
  std::string noise(100000, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<char>((i * i * 2654435761u) >> 13);
  write_text(h / "big.txt", noise);
  const fs::path zip = h / "damaged.zip";
  std::vector<WrittenEntry> written;
  {
    UniqueFd fd(::open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ArchiveWriter writer(fd.get(), ArchiveFormat::zip);
    writer.add_file("big.txt", h / "big.txt");
    writer.finish();
    written = writer.entries();
  }
  // The intact archive passes first, so the later failure comes from the flipped bit alone.
  ASSERT_NO_THROW(verify_archive(zip, ArchiveFormat::zip, written));
  std::string bytes = testing::read_text(zip);
  // Flipping one bit in the middle byte lands inside the entry's data rather than its small
  // headers.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
  write_text(zip, bytes);
  EXPECT_THROW(verify_archive(zip, ArchiveFormat::zip, written), Error);
}

}  // namespace
}  // namespace pavix
