// backup_folder: dated copies and zip archives, the stamps, an existing backup never replaced,
// and a backup location inside the folder it backs up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "actions/files/file_actions.hpp"
#include "archive_reader.hpp"
#include "support/action_test.hpp"
#include "support/text_checks.hpp"
#include "util/time_text.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::read_archive;
using testing::read_text;
using testing::write_text;

// Builds two files under Documents, one in a subfolder. The CSV gets mode 0600 and letter.txt gets
// fixed times, so the tests can check that a copy keeps both.
class BackupFolderTest : public testing::ActionTest {
 protected:
  BackupFolderTest() {
    write_text(h / "Documents" / "letter.txt", "Dear reader");
    write_text(h / "Documents" / "tax" / "2024.csv", "1,2,3");
    ::chmod((h / "Documents" / "tax" / "2024.csv").c_str(), 0600);
    testing::set_file_times(h / "Documents" / "letter.txt", 1100000000, 1100000000);
  }
  // The local date as YYYY-MM-DD, which is the stamp the default backup name is expected to carry;
  // it is read again at each assertion rather than taken once.
  std::string today() const { return local_strftime(Clock::now(), "%Y-%m-%d"); }
};

// With no parameters the copy goes to Backups/Documents_<date>. The two files are counted and the
// tax folder is not, which gives "files": 2.
TEST_F(BackupFolderTest, CopyKeepsTimesAndModesUnderADatedName) {
  ActionResult result = run(&actions::backup_folder, Json::object());
  ASSERT_TRUE(result.success) << result.message;
  const std::string name = "Documents_" + today();
  EXPECT_EQ(result.message, "Created backup: " + name);
  const fs::path copy = h / "Backups" / name;
  EXPECT_EQ(result.data.dump(),
            Json({{"backup", copy.string()}, {"files", 2}, {"compressed", false}}).dump());
  // The copy holds the same relative paths as the source, folders listed with a trailing slash.
  EXPECT_EQ(testing::tree_listing(copy),
            (std::vector<std::string>{"letter.txt", "tax/", "tax/2024.csv"}));
  struct stat st {};
  ASSERT_EQ(::stat((copy / "tax" / "2024.csv").c_str(), &st), 0);
  // Only the permission bits are compared, so the file-type bits in st_mode do not matter.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((copy / "letter.txt").c_str(), &st), 0);
  // The fixed modification time from the constructor survives the copy.
  EXPECT_EQ(st.st_mtime, 1100000000);

  // The same stamp again: the copy exists and is never replaced.
  write_text(h / "Documents" / "letter.txt", "changed");
  // Run on the same day, the name comes out identical, so the action must refuse rather than
  // overwrite.
  ActionResult again = run(&actions::backup_folder, Json::object());
  EXPECT_FALSE(again.success);
  EXPECT_TRUE(again.message.starts_with("Failed to create backup: ")) << again.message;
  EXPECT_EQ(read_text(copy / "letter.txt"), "Dear reader");
  // Four entries are expected: Documents_<date>/, its letter.txt, tax/ and tax/2024.csv. Anything
  // more would be a leftover of the refused run.
  EXPECT_EQ(testing::tree_listing(h / "Backups").size(), 4u);  // no temporary copy left
}

// Compression with a custom location and a stamp that includes hours and minutes.
TEST_F(BackupFolderTest, ZipBackupHoldsEveryFileUnderTheFoldersName) {
  ActionResult result = run(&actions::backup_folder, {{"compression", true},
                                                      {"backup_location", "~/Safe"},
                                                      {"timestamp_format", "YYYY-MM-DD_HH-MM"}});
  ASSERT_TRUE(result.success) << result.message;
  // The archive's path is taken from the result data because the exact minute in its name is not
  // known in advance.
  const fs::path zip = result.data["backup"].get<std::string>();
  EXPECT_EQ(zip.parent_path(), h / "Safe");
  const std::string name = zip.filename().string();
  EXPECT_TRUE(name.starts_with("Documents_" + today() + "_")) << name;
  // The length is compared with a sample name of the same shape, so only the digits of the hour
  // and minute are left unchecked.
  EXPECT_EQ(name.size(), std::string("Documents_2025-01-15_14-30.zip").size()) << name;
  EXPECT_EQ(result.message, "Created backup archive: " + name);
  EXPECT_EQ(result.data["files"], 2);
  EXPECT_EQ(result.data["compressed"], true);
  Json read = read_archive(zip);
  // Zip entries are prefixed with the source folder's name, unlike the plain copy, which holds the
  // files directly.
  EXPECT_EQ(read["contents"],
            Json({{"Documents/letter.txt", "Dear reader"}, {"Documents/tax/2024.csv", "1,2,3"}}));
  EXPECT_EQ(testing::unzip_test(zip), 0);

  // An archive of that name is never replaced.
  write_text(zip, "an older backup of the same name");
  ActionResult again = run(&actions::backup_folder, {{"compression", true},
                                                     {"backup_location", "~/Safe"},
                                                     {"timestamp_format", "YYYY-MM-DD_HH-MM"}});
  if (fs::exists(zip)) {  // unless the minute turned meanwhile
    EXPECT_FALSE(again.success);
    EXPECT_EQ(read_text(zip), "an older backup of the same name");
  }
}

// A format that is neither of the two used above gives the compact stamp, year, month and day with
// no separators.
TEST_F(BackupFolderTest, OtherStampFormatsGiveYearMonthDay) {
  ActionResult result = run(&actions::backup_folder, {{"timestamp_format", "DD/MM/YYYY"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Created backup: Documents_" + local_strftime(Clock::now(), "%Y%m%d"));
}

// A backup location inside the source already holds an earlier backup. The count must stay at 2 in
// both runs. The zip run also follows the copy run's new Documents_<date> inside the source, and
// that must be left out too.
TEST_F(BackupFolderTest, BackupsInsideTheSourceAreNotBackedUpAgain) {
  write_text(h / "Documents" / "Backups" / "Documents_2020-01-01" / "old.txt", "old");
  for (bool zip : {false, true}) {
    // Labels any failure with the compression flag of the iteration.
    SCOPED_TRACE(zip);
    ActionResult result = run(&actions::backup_folder,
                              {{"backup_location", "~/Documents/Backups"}, {"compression", zip}});
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.data["files"], 2);
  }
}

TEST_F(BackupFolderTest, MissingSourceFails) {
  ActionResult result = run(&actions::backup_folder, {{"source_folder", "~/Nope"}});
  EXPECT_FALSE(result.success);
  // The message carries the expanded path. No Backups folder exists afterwards, so the source is
  // checked before any destination is made.
  EXPECT_EQ(result.message, "Source folder does not exist: " + (h / "Nope").string());
  EXPECT_FALSE(fs::exists(h / "Backups"));
}

}  // namespace
}  // namespace pavix
