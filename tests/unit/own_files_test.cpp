// The files pavix keeps in ~/.pavix are never followed through a link nor opened when they are
// not regular files: what stands in their place is set aside, and the outside stays untouched.
#include "storage/own_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/app_dirs.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/errors.hpp"
#include "util/unique_fd.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempHome;

// The names in the folder that begin with `prefix`.
std::vector<std::string> entries_starting(const fs::path& folder, const std::string& prefix) {
  // Only the entries directly in the folder are looked at. Sorting gives a fixed order, since the
  // directory iterator promises none.
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Two entries that are not regular files are planted where own files would be. Each is read, then
// opened for writing, and after the read exactly one "<name>.corrupt-…" entry must sit beside it.
TEST(OwnFiles, WhatIsNoRegularFileIsSetAsideAndNeverOpened) {
  TempHome home;
  // Reopening the logger after the temporary home is set up lets the final check find the
  // set-aside message in this home's logs folder; the last line reopens it again for the next
  // test.
  logger().reopen_for_testing();
  const fs::path dir = get_pavix_dir();
  const fs::path outside = home.path() / "outside.txt";
  testing::write_text(outside, "outside bytes");

  fs::create_symlink(outside, dir / "linked.json");
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  for (const char* name : {"linked.json", "fifo.json"}) {
    // Reading gives nothing (a FIFO does not block), writing gets a fresh regular file.
    EXPECT_FALSE(read_own_file(dir / name, 1024).has_value()) << name;
    // The count is taken after the read, so it is the read alone that set the entry aside.
    EXPECT_EQ(entries_starting(dir, std::string(name) + ".corrupt-").size(), 1u) << name;
    UniqueFd fd(open_own_file(dir / name, O_WRONLY | O_CREAT | O_APPEND));
    ASSERT_TRUE(fd) << name;
    ASSERT_EQ(::write(fd.get(), "mine", 4), 4);
    // symlink_status does not follow links, so this proves the name now holds a regular file of
    // its own rather than the link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name))) << name;
  }
  // Neither the read nor the append reached the link's target.
  EXPECT_EQ(read_text(outside), "outside bytes");
  // The link is gone, so the read returns the four bytes just appended.
  EXPECT_EQ(*read_own_file(dir / "linked.json", 1024), "mine");
  // A folder is no file to read and cannot be written through: an error, left where it is.
  fs::create_directories(dir / "folder.json");
  EXPECT_THROW(read_own_file(dir / "folder.json", 1024), Error);
  EXPECT_TRUE(fs::is_directory(dir / "folder.json"));
  // A missing file is not an error: it gives an empty optional.
  EXPECT_FALSE(read_own_file(dir / "missing.json", 1024).has_value());
  // With a limit of 2 the four-byte file is too large, and the read throws rather than cutting it
  // short.
  EXPECT_THROW(read_own_file(dir / "linked.json", 2), Error);
  EXPECT_TRUE(testing::has(read_text(dir / "logs" / "pavix.log"),
                           "linked.json was not a regular file; kept it as"));
  logger().reopen_for_testing();
}

// A link stands where the state journal of workflow "w" is kept. Saving must write around it, and
// the saved mark must still load back.
TEST(OwnFiles, ALinkedJournalLeavesTheFileItPointsToUnchanged) {
  TempHome home;
  logger().reopen_for_testing();
  const fs::path outside = home.path() / "victim.txt";
  testing::write_text(outside, "precious bytes\n");
  fs::create_symlink(outside, get_state_dir() / "w_state.journal");
  {
    StateManager state("w");
    state.mark_file_processed(home.path() / "a.pdf");
    state.save();
  }
  EXPECT_EQ(read_text(outside), "precious bytes\n");
  EXPECT_TRUE(StateManager("w").is_file_processed(home.path() / "a.pdf"));
  // The link was set aside once, under the journal's name with the corrupt suffix.
  EXPECT_EQ(entries_starting(get_state_dir(), "w_state.journal.corrupt-").size(), 1u);
  logger().reopen_for_testing();
}

// A link replaces the log file and the logs folder is opened up to 0755. The first entry must then
// land in a new regular file with mode 0600 inside a folder set back to 0700.
TEST(OwnFiles, TheLogIsPrivateAndALinkInItsPlaceIsSetAside) {
  TempHome home;
  logger().reopen_for_testing();
  const fs::path outside = home.path() / "outside.log";
  testing::write_text(outside, "outside bytes");
  const fs::path logs = get_logs_dir();
  fs::create_symlink(outside, logs / "pavix.log");
  ::chmod(logs.c_str(), 0755);
  logger().info("first entry");
  logger().reopen_for_testing();

  struct stat st {};
  // lstat reports a link as a link, so S_ISREG holds only if the link was replaced.
  ASSERT_EQ(::lstat((logs / "pavix.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(get_logs_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(read_text(outside), "outside bytes");
  std::string log = read_text(logs / "pavix.log");
  EXPECT_TRUE(testing::has(log, "pavix.log was not a regular file; kept it as")) << log;
  EXPECT_TRUE(testing::has(log, "INFO - first entry")) << log;
}

// First the whole ~/.pavix is a link to "elsewhere", whose 0700 mode must stay as it is. Then only
// the workflows folder is a link, to "other".
TEST(OwnFiles, PermissionsAreNeverChangedThroughALink) {
  TempHome home;
  const fs::path elsewhere = home.path() / "elsewhere";
  fs::create_directories(elsewhere / "workflows");
  ::chmod(elsewhere.c_str(), 0700);
  ::chmod((elsewhere / "workflows").c_str(), 0711);
  fs::create_directory_symlink(elsewhere, home.path() / ".pavix");
  get_workflows_dir();
  struct stat st {};
  ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((elsewhere / "workflows").c_str(), &st), 0);
  // The workflows folder itself is no link: its mode is pavix's to set.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  const fs::path other = home.path() / "other";
  fs::create_directories(other);
  ::chmod(other.c_str(), 0700);
  // std::filesystem::remove deletes the link itself, not the folder it points to.
  fs::remove(home.path() / ".pavix");
  fs::create_directories(home.path() / ".pavix");
  fs::create_directory_symlink(other, home.path() / ".pavix" / "workflows");
  get_workflows_dir();
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace pavix
