/*
 * Exercises FileLock, a lock tied to a file path. try_acquire gives an empty optional while the
 * lock is held, and acquire waits up to a timeout, then throws LockBusyError naming the holder's
 * pid. holder reads the current holder's pid, and release removes the file. The tests cover a
 * second attempt from the same process, takeover after the holder process is killed, and several
 * threads taking turns on one path.
 */
#include "util/file_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "support/temp_home.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FileLock, OneHolderAtATimeAndTheFileGoesWithIt) {
  testing::TempHome home;
  const fs::path file = home.path() / "x.lock";
  std::optional<FileLock> first = FileLock::try_acquire(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(FileLock::holder(file), ::getpid());
  EXPECT_FALSE(FileLock::try_acquire(file));  // also within one process

  try {
    // With 30 ms to wait and first still holding, acquire gives up and throws; the error carries
    // the holder's pid both as a field and inside its message.
    FileLock::acquire(file, 30ms);
    FAIL() << "acquired a held lock";
  } catch (const LockBusyError& e) {
    EXPECT_EQ(e.holder, ::getpid());
    EXPECT_NE(std::string(e.what()).find(std::to_string(::getpid())), std::string::npos);
  }

  first->release();
  // After release the file is gone and holder reports no one, so a fresh try_acquire succeeds.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(FileLock::holder(file));
  EXPECT_TRUE(FileLock::try_acquire(file));
}

TEST(FileLock, ALockOfAKilledHolderIsFreeAgain) {
  testing::TempHome home;
  const fs::path file = home.path() / "x.lock";
  int ready[2];
  // The pipe makes the parent wait until the child has tried the lock, so the checks below never
  // race the child's acquire.
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports y or n through the pipe instead of asserting, since a test failure in a
    // forked process would not reach the parent's results.
    std::optional<FileLock> lock = FileLock::try_acquire(file);
    char c = lock ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // While the child lives, the parent is refused and sees the child's pid as holder.
  EXPECT_FALSE(FileLock::try_acquire(file));
  EXPECT_EQ(FileLock::holder(file), child);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The file stays behind with the dead holder's pid, and is taken over.
  std::optional<FileLock> taken = FileLock::try_acquire(file);
  ASSERT_TRUE(taken);
  EXPECT_EQ(FileLock::holder(file), ::getpid());
  ::close(ready[0]);
  ::close(ready[1]);
}

// Read-modify-write of a counter under the lock from several threads, each taking and
// releasing (and so removing) the lock file many times: no update is lost.
TEST(FileLock, WaitingHoldersTakeTurns) {
  testing::TempHome home;
  const fs::path file = home.path() / "x.lock";
  const fs::path counter = home.path() / "counter";
  testing::write_text(counter, "0");
  constexpr int kThreads = 4, kRounds = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // The lock is destroyed at the end of each iteration, so it covers exactly one read and
        // write of the counter and is released before the next acquire.
        FileLock lock = FileLock::acquire(file, 10s);
        int value = std::stoi(testing::read_text(counter));
        testing::write_text(counter, std::to_string(value + 1));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads times 50 rounds gives 200; a lost update between two unlocked read-modify-writes
  // would leave a smaller number.
  EXPECT_EQ(testing::read_text(counter), std::to_string(kThreads * kRounds));
  // The last release also removes the file, so no lock file outlives the threads.
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace pavix
