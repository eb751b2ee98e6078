// The daemon's lock: one holder at a time, in this process or another; seen without being
// taken; let go by the kernel however the holder ends; never taken through a link.
#include "scheduler/daemon_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage/app_dirs.hpp"
#include "storage/logger.hpp"
#include "support/temp_home.hpp"
#include "util/unique_fd.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempHome;

class DaemonLockTest : public ::testing::Test {
 protected:
  DaemonLockTest() { logger().reopen_for_testing(); }
  ~DaemonLockTest() override { logger().reopen_for_testing(); }

  TempHome home;
  fs::path path = get_pavix_dir() / "daemon.lock";
};

TEST(DaemonLockPid, OnlyDecimalProcessIdsAreRead) {
  struct Case {
    const char* text;
    std::optional<pid_t> pid;
  };
  for (const Case& c : std::initializer_list<Case>{{"1234", 1234},
                                                   {" 42\n", 42},
                                                   {"", std::nullopt},
                                                   {"0", std::nullopt},
                                                   {"-1", std::nullopt},
                                                   {"12a", std::nullopt},
                                                   {"1234567890", std::nullopt}}) {
    EXPECT_EQ(parse_pid_text(c.text), c.pid) << c.text;
  }
}

TEST_F(DaemonLockTest, OneHolderAtATimeSeenWithoutBeingTaken) {
  EXPECT_FALSE(daemon_lock_holder(path));  // no file: no holder

  std::optional<DaemonLock> first = DaemonLock::acquire(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(read_text(path), std::to_string(::getpid()));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Looking does not take it, however often.
  for (int i = 0; i < 3; ++i) {
    std::optional<DaemonLockHolder> holder = daemon_lock_holder(path);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, ::getpid());
  }
  // A second taker (another descriptor, as a second daemon would have) is refused.
  EXPECT_FALSE(DaemonLock::acquire(path));
  EXPECT_TRUE(first->still_in_place());

  first->release();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(daemon_lock_holder(path));
  EXPECT_TRUE(DaemonLock::acquire(path));
}

TEST_F(DaemonLockTest, AHolderKilledHardLetsGoAndAStaleFileIsNoHolder) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::optional<DaemonLock> lock = DaemonLock::acquire(path);
    const char byte = lock ? '1' : '0';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, '1');

  std::optional<DaemonLockHolder> holder = daemon_lock_holder(path);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, child);
  EXPECT_FALSE(DaemonLock::acquire(path));

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The file stays with the dead process's id in it, but no one holds it.
  EXPECT_EQ(read_text(path), std::to_string(child));
  EXPECT_FALSE(daemon_lock_holder(path));
  std::optional<DaemonLock> next = DaemonLock::acquire(path);
  ASSERT_TRUE(next);
  EXPECT_EQ(read_text(path), std::to_string(::getpid()));
}

TEST_F(DaemonLockTest, ARemovedOrReplacedFileIsNoLongerTheOneHeld) {
  std::optional<DaemonLock> lock = DaemonLock::acquire(path);
  ASSERT_TRUE(lock);
  fs::remove(path);
  EXPECT_FALSE(lock->still_in_place());
  EXPECT_FALSE(daemon_lock_holder(path));

  testing::write_text(path, "999");
  EXPECT_FALSE(lock->still_in_place());
  // Letting go leaves a file that is not its own alone.
  lock->release();
  EXPECT_EQ(read_text(path), "999");
}

TEST_F(DaemonLockTest, ALinkInItsPlaceIsSetAsideAndTheOutsideFileLeftAlone) {
  const fs::path outside = home.path() / "outside.txt";
  testing::write_text(outside, "outside bytes");
  fs::create_symlink(outside, path);

  EXPECT_FALSE(daemon_lock_holder(path));
  std::optional<DaemonLock> lock = DaemonLock::acquire(path);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  EXPECT_EQ(read_text(outside), "outside bytes");
}

}  // namespace
}  // namespace pavix
