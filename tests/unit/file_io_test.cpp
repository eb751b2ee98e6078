#include "util/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_home.hpp"
#include "util/errors.hpp"

namespace pavix {
namespace {

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(AtomicWrite, NewFileModeExistingModeKeptNoTemporaryLeft) {
  testing::TempHome home;
  auto file = home.path() / "data.json";
  write_file_atomically(file, "one", 0600);
  EXPECT_EQ(testing::read_text(file), "one");
  EXPECT_EQ(mode_of(file), 0600u);

  ::chmod(file.c_str(), 0640);
  write_file_atomically(file, "two", 0600);
  EXPECT_EQ(testing::read_text(file), "two");
  EXPECT_EQ(mode_of(file), 0640u);

  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, FailureLeavesTheOldFileAlone) {
  testing::TempHome home;
  auto dir = home.path() / "sub";
  auto file = dir / "keep.txt";
  testing::write_text(file, "original");
  // A folder where the file should be makes the rename fail after the temporary was written.
  auto blocked = dir / "blocked";
  std::filesystem::create_directories(blocked / "inner");
  EXPECT_THROW(write_file_atomically(blocked, "new"), Error);
  EXPECT_THROW(write_file_atomically(home.path() / "missing" / "x.txt", "new"), Error);
  EXPECT_EQ(testing::read_text(file), "original");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 2);  // keep.txt and blocked: no temporary left behind
}

}  // namespace
}  // namespace pavix
