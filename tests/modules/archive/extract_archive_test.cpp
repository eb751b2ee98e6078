// extract_archive and the safe unpacker on archives made by Python's zipfile and tarfile:
// ordinary archives of each kind, hostile ones (names and links that leave, special files,
// setuid bits, owners, bombs), and what is already in the destination.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "actions/files/file_actions.hpp"
#include "archive_maker.hpp"
#include "formats/archive_extract.hpp"
#include "support/action_test.hpp"
#include "support/text_checks.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::make_archive;
using testing::read_text;
using testing::tree_listing;
using testing::write_text;

// Each test gets a home folder h that already holds outside/keep.txt and an empty out folder, so a
// refused archive can be checked against both: nothing landed in out and nothing reached outside.
class ExtractArchiveTest : public testing::ActionTest {
 protected:
  // The archive path is set first and extra is merged over it, so any key in extra, including
  // archive_file, replaces the default before extract_archive runs.
  ActionResult extract(const fs::path& archive, const Json& extra = Json::object()) {
    Json action = {{"archive_file", archive.string()}};
    action.update(extra);
    return run(&actions::extract_archive, action);
  }

  // A failed extraction leaves the destination as it was: empty here, no staging folder.
  void expect_refused(const fs::path& archive, const std::string& reason) {
    // With create_folder false the members go straight into h/out rather than into a folder named
    // after the archive, so the listing of out is the destination itself.
    ActionResult result = extract(archive, {{"destination", "~/out"}, {"create_folder", false}});
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.message.starts_with("Failed to extract archive: ")) << result.message;
    EXPECT_TRUE(has(result.message, reason)) << result.message;
    EXPECT_EQ(tree_listing(h / "out"), std::vector<std::string>{});
    // outside sits beside out, which is where names and links with '..' aim, so this listing shows
    // that no refused member got past the destination.
    EXPECT_EQ(tree_listing(h / "outside"), std::vector<std::string>{"keep.txt"});
  }

  void SetUp() override {
    write_text(h / "outside" / "keep.txt", "outside the destination");
    fs::create_directories(h / "out");
  }
};

// Four members: one directory entry and three files. The expected count of 4 therefore includes
// the directory entry. The accented and Japanese name checks that UTF-8 names survive in every
// format.
const Json kProject = Json::array({
    {{"name", "project/"}, {"type", "dir"}},
    {{"name", "project/readme.txt"}, {"data", "read me"}},
    {{"name", "project/src/main.c"}, {"data", "int main(void) { return 0; }"}},
    {{"name", "project/Résumé 日本.txt"}, {"data", "naïve"}},
});

TEST_F(ExtractArchiveTest, EachKindUnpacksIntoAFolderNamedAfterTheArchive) {
  struct Case {
    const char* file;
    const char* kind;
    const char* folder;
  };
  // The folder name drops one recognised suffix and keeps the rest, ignoring case: data.tar.gz
  // gives data.tar, d.tgz gives d and UPPER.ZIP gives UPPER.
  for (const Case& c : {Case{"project.zip", "zip", "project"}, Case{"plain.tar", "tar", "plain"},
                        Case{"data.tar.gz", "tar.gz", "data.tar"}, Case{"d.tgz", "tar.gz", "d"},
                        Case{"x.tar.bz2", "tar.bz2", "x.tar"}, Case{"y.tar.xz", "tar.xz", "y.tar"},
                        Case{"UPPER.ZIP", "zip", "UPPER"}}) {
    SCOPED_TRACE(c.file);
    make_archive(h / "Downloads" / c.file, c.kind, kProject);
    ActionResult result = extract(h / "Downloads" / c.file);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, std::string("Extracted 4 files from ") + c.file);
    const fs::path folder = h / "Downloads" / c.folder;
    EXPECT_EQ(result.data["archive"], (h / "Downloads" / c.file).string());
    EXPECT_EQ(result.data["destination"], folder.string());
    EXPECT_EQ(result.data["files_extracted"], 4);
    // src has no entry of its own in kProject, so project/src/ is a folder the unpacker creates to
    // hold main.c.
    EXPECT_EQ(tree_listing(folder),
              (std::vector<std::string>{"project/", "project/Résumé 日本.txt", "project/readme.txt",
                                        "project/src/", "project/src/main.c"}));
    EXPECT_EQ(read_text(folder / "project" / "Résumé 日本.txt"), "naïve");
    struct stat st {};
    ASSERT_EQ(::stat((folder / "project" / "readme.txt").c_str(), &st), 0);
    // Zip keeps local wall-clock times (2024-01-15 12:00), tar seconds since the epoch.
    std::tm noon{};
    // tm_year counts from 1900, and tm_mon and tm_min stay zero from value-initialisation.
    // tm_isdst -1 lets mktime decide whether daylight saving applies, so the expected value
    // follows the test machine's zone just as the zip's local times do.
    noon.tm_year = 124;
    noon.tm_mday = 15;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    // Only the zip expectation depends on the time zone; every tar kind must give the same fixed
    // second count.
    EXPECT_EQ(st.st_mtime, c.kind == std::string("zip") ? std::mktime(&noon) : 1705320000);
  }
}

TEST_F(ExtractArchiveTest, ZipNamesAreCleanedIntoTheDestination) {
  // Zip names are cleaned, not refused. Leading '/' and '.' parts are dropped, and so are '..'
  // parts, so '../evil.txt' becomes evil.txt, '/abs/x.txt' becomes abs/x.txt and 'a/../../b.txt'
  // becomes a/b.txt.
  make_archive(h / "evil.zip", "zip",
               {{{"name", "../evil.txt"}, {"data", "1"}},
                {{"name", "/abs/x.txt"}, {"data", "2"}},
                {{"name", "a/../../b.txt"}, {"data", "3"}},
                {{"name", "./c.txt"}, {"data", "4"}}});
  ActionResult result =
      extract(h / "evil.zip", {{"destination", "~/out"}, {"create_folder", false}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(tree_listing(h / "out"),
            (std::vector<std::string>{"a/", "a/b.txt", "abs/", "abs/x.txt", "c.txt", "evil.txt"}));
  EXPECT_EQ(read_text(h / "out" / "evil.txt"), "1");
  // evil.txt must not appear in h, the parent of out.
  EXPECT_FALSE(fs::exists(h / "evil.txt"));
}

// Unlike zip, a tar with any hostile member is refused whole. Each case puts a harmless member
// first, so the empty listing of out shows that a file already written is removed again.
TEST_F(ExtractArchiveTest, HostileTarMembersRefuseTheWholeArchive) {
  struct Case {
    const char* what;
    Json members;
    const char* reason;
  };
  const Json first = {{"name", "innocent.txt"}, {"data", "written first, then taken back"}};
  // Each reason is matched as a substring of the failure message, so a shorter reason such as
  // 'would leave the destination folder' only checks the kind of refusal.
  const std::vector<Case> cases = {
      {"dot-dot name",
       {first, {{"name", "../evil.txt"}, {"data", "x"}}},
       "'../evil.txt' would leave the destination folder"},
      {"deeper dot-dot",
       {first, {{"name", "a/../../evil.txt"}, {"data", "x"}}},
       "would leave the destination folder"},
      {"absolute name",
       {first, {{"name", "/etc/evil.txt"}, {"data", "x"}}},
       "'/etc/evil.txt' has an absolute name"},
      {"link climbing out",
       {first, {{"name", "up"}, {"type", "symlink"}, {"target", "../outside"}}},
       "'up' links to '../outside', outside the destination folder"},
      {"absolute link",
       {first, {{"name", "pw"}, {"type", "symlink"}, {"target", "/etc/passwd"}}},
       "links to the absolute path '/etc/passwd'"},
      {"write through a link",
       {first,
        {{"name", "sub/"}, {"type", "dir"}},
        {{"name", "lnk"}, {"type", "symlink"}, {"target", "sub"}},
        {{"name", "lnk/x.txt"}, {"data", "x"}}},
       "'lnk/x.txt' would be written through a link"},
      {"link climbing through links",
       {first,
        {{"name", "here"}, {"type", "symlink"}, {"target", "."}},
        {{"name", "up2"}, {"type", "symlink"}, {"target", "here/here/../.."}}},
       "'up2' links to 'here/here/../..', which leads outside the destination folder"},
      {"hard link moving a link up",
       {first,
        {{"name", "a/b/deep"}, {"type", "symlink"}, {"target", "../../outside"}},
        {{"name", "shallow"}, {"type", "hardlink"}, {"target", "a/b/deep"}}},
       "'shallow' links to '../../outside', which leads outside the destination folder"},
      {"hard link out",
       {first, {{"name", "hl"}, {"type", "hardlink"}, {"target", "../outside/keep.txt"}}},
       "would leave the destination folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_archive(h / "hostile.tar", "tar", c.members);
    expect_refused(h / "hostile.tar", c.reason);
  }
  // All nine refusals together left the file beside the destination untouched.
  EXPECT_EQ(read_text(h / "outside" / "keep.txt"), "outside the destination");
}

// Zip names are cleaned, but a zip symlink whose target climbs out is refused like a tar one.
TEST_F(ExtractArchiveTest, ZipLinkLeavingTheDestinationIsRefused) {
  make_archive(h / "link.zip", "zip",
               {{{"name", "ok.txt"}, {"data", "x"}},
                {{"name", "escape"}, {"type", "symlink"}, {"target", "../../outside"}}});
  expect_refused(h / "link.zip", "'escape' links to '../../outside'");
}

// The FIFO and character device are skipped. The 06755 mode loses its setuid and setgid bits but
// keeps owner execute, and uid 4321 is not applied. 'sub/../tool' stays inside even though sub
// does not exist. The hard link becomes a second name for tool.
TEST_F(ExtractArchiveTest, SpecialFilesOwnersAndSetuidBitsAreNotRestored) {
  make_archive(h / "odd.tar", "tar",
               {{{"name", "pipe"}, {"type", "fifo"}},
                {{"name", "tty"}, {"type", "chr"}},
                {{"name", "tool"}, {"data", "#!/bin/sh\n"}, {"mode", 06755}, {"uid", 4321}},
                {{"name", "inside"}, {"type", "symlink"}, {"target", "sub/../tool"}},
                {{"name", "same"}, {"type", "hardlink"}, {"target", "tool"}}});
  ActionResult result =
      extract(h / "odd.tar", {{"destination", "~/out"}, {"create_folder", false}});
  ASSERT_TRUE(result.success) << result.message;
  // The count of 5 includes the two skipped special files.
  EXPECT_EQ(result.data["files_extracted"], 5);
  EXPECT_EQ(tree_listing(h / "out"),
            (std::vector<std::string>{"inside -> sub/../tool", "same", "tool"}));
  EXPECT_TRUE(has(out, "  ⚠ Skipped 2 special file(s): pipe (FIFO), tty (character device)"))
      << out;
  struct stat tool {};
  ASSERT_EQ(::stat((h / "out" / "tool").c_str(), &tool), 0);
  // Masking with 07000 checks setuid, setgid and sticky together; all three must be clear.
  EXPECT_EQ(tool.st_mode & 07000, 0u);
  EXPECT_EQ(tool.st_mode & 0100, 0100u);
  EXPECT_EQ(tool.st_uid, ::getuid());
  struct stat same {};
  ASSERT_EQ(::stat((h / "out" / "same").c_str(), &same), 0);
  // Equal inode numbers show 'same' is a real hard link, not a copy.
  EXPECT_EQ(same.st_ino, tool.st_ino);
}

// A file already in out is replaced by the archive's version, and an existing folder is merged:
// docs keeps mine.txt and gains theirs.txt.
TEST_F(ExtractArchiveTest, DestinationFilesAreReplacedFoldersMergedAndConflictsRefused) {
  write_text(h / "out" / "docs" / "mine.txt", "mine");
  write_text(h / "out" / "a.txt", "old a");
  make_archive(
      h / "update.zip", "zip",
      {{{"name", "a.txt"}, {"data", "new a"}}, {{"name", "docs/theirs.txt"}, {"data", "t"}}});
  ActionResult result =
      extract(h / "update.zip", {{"destination", "~/out"}, {"create_folder", false}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(tree_listing(h / "out"),
            (std::vector<std::string>{"a.txt", "docs/", "docs/mine.txt", "docs/theirs.txt"}));
  EXPECT_EQ(read_text(h / "out" / "a.txt"), "new a");

  // A link in the destination where the archive has a folder is never merged through.
  fs::remove_all(h / "out" / "docs");
  fs::create_directory_symlink(h / "outside", h / "out" / "docs");
  ActionResult refused =
      extract(h / "update.zip", {{"destination", "~/out"}, {"create_folder", false}});
  EXPECT_FALSE(refused.success);
  EXPECT_TRUE(has(refused.message, "not as a folder")) << refused.message;
  EXPECT_EQ(tree_listing(h / "outside"), std::vector<std::string>{"keep.txt"});
  // The link itself stays in place and is not replaced.
  EXPECT_EQ(tree_listing(h / "out"),
            (std::vector<std::string>{"a.txt", "docs -> " + (h / "outside").string()}));
}

// The budget is checked against the size each header declares, so the ten-terabyte member is
// refused before any of its data is read. small.txt, written before it, is taken back.
TEST_F(ExtractArchiveTest, BombsStopWithAClearErrorAndLeaveNothing) {
  // A tar member declaring ten terabytes: refused at its header.
  make_archive(h / "huge.tar.gz", "tar.gz",
               {{{"name", "small.txt"}, {"data", "s"}},
                {{"name", "huge.bin"}, {"declared_size", 10'000'000'000'000LL}}});
  expect_refused(h / "huge.tar.gz", "'huge.bin' would take the archive past");
  // A zip whose headers say 1000 bytes for a megabyte of data: stopped at the 1000th byte.
  make_archive(h / "liar.zip", "zip",
               {{{"name", "liar.bin"}, {"data", "0"}, {"repeat", 1048576}, {"stated_size", 1000}}});
  expect_refused(h / "liar.zip", "'liar.bin' holds more data than its header says");
}

TEST_F(ExtractArchiveTest, DamagedDataFailsItsChecksumAndLeavesNothing) {
  make_archive(h / "damaged.zip", "zip",
               {{{"name", "good.txt"}, {"data", "fine"}},
                {{"name", "bad.txt"}, {"data", "spoilt"}, {"bad_crc", true}}});
  expect_refused(h / "damaged.zip", "cannot read 'bad.txt'");
  // Without create_folder false the same damaged archive is unpacked into a folder named after it
  // under out, and the message also names the failed checksum.
  ActionResult result = extract(h / "damaged.zip", {{"destination", "~/out"}});
  EXPECT_TRUE(has(result.message, "CRC")) << result.message;
}

// ExtractLimits takes a byte budget and a member budget. a.bin (600000 bytes) fits in 1048576, but
// a.bin and b.bin together come to 1200000, so b.bin is refused, and the message shows the budget
// as 1 MB.
TEST_F(ExtractArchiveTest, BudgetOfBytesAndMembersHolds) {
  make_archive(h / "zeros.zip", "zip",
               {{{"name", "a.bin"}, {"data", "0"}, {"repeat", 600000}},
                {{"name", "b.bin"}, {"data", "0"}, {"repeat", 600000}}});
  try {
    extract_archive_safely(h / "zeros.zip", ArchiveReaderKind::zip, h / "out",
                           ExtractLimits{1048576, 100});
    ADD_FAILURE() << "a megabyte's budget let 1.2 MB through";
  } catch (const std::exception& e) {
    EXPECT_TRUE(has(e.what(), "unpacking 'b.bin' would take the archive past 1 MB")) << e.what();
  }
  make_archive(h / "many.tar", "tar",
               {{{"name", "1"}}, {{"name", "2"}}, {{"name", "3"}}, {{"name", "4"}}});
  try {
    extract_archive_safely(h / "many.tar", ArchiveReaderKind::tar, h / "out",
                           ExtractLimits{1048576, 3});
    ADD_FAILURE() << "a budget of 3 members let 4 through";
  } catch (const std::exception& e) {
    EXPECT_TRUE(has(e.what(), "the archive holds more than 3 members")) << e.what();
  }
  // Both refused runs left out empty, including a.bin, which had fit the budget.
  EXPECT_EQ(tree_listing(h / "out"), std::vector<std::string>{});
  // A member budget of 4 admits exactly 4 members, so the limit is inclusive: only a fifth member
  // would fail.
  ExtractReport fits = extract_archive_safely(h / "many.tar", ArchiveReaderKind::tar, h / "out",
                                              ExtractLimits{1048576, 4});
  EXPECT_EQ(fits.entries, 4u);
}

TEST_F(ExtractArchiveTest, PreviousStepsFirstEntryNamesTheArchive) {
  // With use_previous_data the archive comes from the first entry of data. Here it is an object,
  // whose 'path' is used, not 'file'. The second entry is never looked at, and the folder named
  // after the archive is made beside it in h/in.
  make_archive(h / "in" / "a.zip", "zip", {{{"name", "x.txt"}, {"data", "x"}}});
  ActionResult result =
      run(&actions::extract_archive,
          {{"use_previous_data", true},
           {"data", {{{"file", "ignored"}, {"path", "~/in/a.zip"}}, "~/other.zip"}}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(read_text(h / "in" / "a" / "x.txt"), "x");

  struct Case {
    Json data;
    std::string message;
  };
  // One case gives nothing usable at all; the other gives an object with no path key. They fail
  // with different messages.
  for (const Case& c :
       {Case{{""}, "No files provided from previous action"},
        Case{{{{"size", 3}}}, "Could not extract archive path from previous data"}}) {
    ActionResult failed =
        run(&actions::extract_archive, {{"use_previous_data", true}, {"data", c.data}});
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.message, c.message);
  }
}

// Each case fails before any member is read: no archive_file, a missing file, an unknown suffix,
// and a .zip that is not a zip.
TEST_F(ExtractArchiveTest, RefusalsBeforeReading) {
  EXPECT_EQ(run(&actions::extract_archive, Json::object()).message, "Must specify 'archive_file'");
  EXPECT_EQ(extract(h / "missing.zip").message,
            "Archive file does not exist: " + (h / "missing.zip").string());
  write_text(h / "music.rar", "Rar!");
  ActionResult rar = extract(h / "music.rar");
  EXPECT_EQ(rar.message, "Unsupported archive format: .rar");
  // The folder is made before the format is looked at.
  EXPECT_TRUE(fs::is_directory(h / "music"));
  write_text(h / "broken.zip", "not a zip at all");
  ActionResult broken = extract(h / "broken.zip");
  EXPECT_FALSE(broken.success);
  EXPECT_TRUE(broken.message.starts_with("Failed to extract archive: ")) << broken.message;
  // The destination folder may already be made by now, but a file that is not a zip must leave
  // nothing in it.
  EXPECT_EQ(tree_listing(h / "broken"), std::vector<std::string>{});
}

}  // namespace
}  // namespace pavix
