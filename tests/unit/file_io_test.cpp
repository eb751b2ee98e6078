#include "util/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/atomic_file.hpp"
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

// An interrupt removes the temporary files being written, except one its writer keeps (an output
// whose intent is journaled: its presence tells the next run the rename never happened).
TEST(AtomicWrite, AnInterruptSparesOnlyAKeptTemporaryFile) {
  namespace fs = std::filesystem;
  testing::TempHome home;
  AtomicFileWriter dropped(home.path() / "a.txt");
  AtomicFileWriter kept(home.path() / "b.txt");
  kept.write("b");
  kept.sync();
  kept.keep_temporary();
  remove_unfinished_temporary_files();
  EXPECT_FALSE(fs::exists(dropped.temporary_path()));
  EXPECT_TRUE(fs::exists(kept.temporary_path()));
}

TEST(OutputFile, RegularFilesAtomicallyLinksNeverReplaced) {
  testing::TempHome home;
  namespace fs = std::filesystem;
  const auto outside = home.path() / "outside.txt";
  testing::write_text(outside, "outside bytes");
  const auto out = home.path() / "out";
  fs::create_directories(out);

  write_output_file(out / "new.json", "one", 0600);
  EXPECT_EQ(testing::read_text(out / "new.json"), "one");
  EXPECT_EQ(mode_of(out / "new.json"), 0600u);
  ::chmod((out / "new.json").c_str(), 0640);
  write_output_file(out / "new.json", "two", 0600);
  EXPECT_EQ(testing::read_text(out / "new.json"), "two");
  EXPECT_EQ(mode_of(out / "new.json"), 0640u);

  // Links (to a file, dangling) and kinds that cannot take a file are refused; nothing changes.
  fs::create_symlink(outside, out / "link.json");
  fs::create_symlink(out / "missing", out / "dangling.json");
  fs::create_directories(out / "folder.json");
  struct Case {
    const char* name;
    const char* reason;
  } refused[] = {{"link.json", "it is a symbolic link"},
                 {"dangling.json", "No such file or directory"},
                 {"folder.json", "it is a folder"}};
  for (const auto& c : refused) {
    try {
      write_output_file(out / c.name, "new");
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_TRUE(testing::has(e.what(), c.reason)) << e.what();
    }
  }
  EXPECT_TRUE(fs::is_symlink(out / "link.json"));
  EXPECT_TRUE(fs::is_symlink(out / "dangling.json"));
  EXPECT_EQ(testing::read_text(outside), "outside bytes");
  EXPECT_FALSE(fs::exists(out / "missing"));
}

TEST(OutputFile, SpecialFilesAreWrittenInPlace) {
  testing::TempHome home;
  namespace fs = std::filesystem;
  const auto fifo = home.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader that comes after the writer: the writer waits for it, as a shell redirection does.
  auto reader = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return testing::read_text(fifo);
  });
  write_output_file(fifo, "through the pipe");
  EXPECT_EQ(reader.get(), "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fifo));

  // A link to a character device is followed; the link stays.
  fs::create_symlink("/dev/null", home.path() / "null-link");
  write_output_file(home.path() / "null-link", "gone");
  write_output_file("/dev/null", "gone");
  EXPECT_TRUE(fs::is_symlink(home.path() / "null-link"));

  // A link to this process's own standard output, redirected to a file, writes that file in
  // place (as `-o /dev/stdout > file` does).
  const auto redirected = home.path() / "stdout.txt";
  testing::write_text(redirected, "");
  int saved = ::dup(STDOUT_FILENO);
  int fd = ::open(redirected.c_str(), O_WRONLY | O_APPEND);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  write_output_file("/dev/stdout", "exported");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(testing::read_text(redirected), "exported");
}

}  // namespace
}  // namespace pavix
