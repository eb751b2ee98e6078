// The process runner: standard input from /dev/null, the stop request and the idle time-out end
// a program that would run on, and a program that closed its outputs is still bounded.
#include "util/process_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace pavix {
namespace {

using namespace std::chrono_literals;

TEST(ProcessRunner, InputIsEmptyWhenNoneIsGiven) {
  ProcessResult run = run_process({"/bin/sh", "-c", "cat; echo done"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "done\n");
  run = run_process({"/bin/sh", "-c", "readlink /proc/self/fd/0"});
  EXPECT_EQ(run.out, "/dev/null\n");
  ProcessOptions fed;
  fed.input = "abc";
  EXPECT_EQ(run_process({"/bin/cat"}, fed).out, "abc");
}

TEST(ProcessRunner, StopEndsTheProgram) {
  std::atomic<bool> stop{false};
  ProcessOptions options;
  options.stop = [&] { return stop.load(); };
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  // Signals it can ignore are ignored: only a kill ends it.
  ProcessResult run = run_process({"/bin/sh", "-c", "trap '' INT TERM; exec sleep 30"}, options);
  stopper.join();
  EXPECT_TRUE(run.stopped);
  EXPECT_FALSE(run.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(ProcessRunner, IdleAndOverallTimeOuts) {
  ProcessOptions idle;
  idle.idle_timeout = 300ms;
  // Writing keeps it alive past the idle time; then it falls silent.
  ProcessResult run = run_process(
      {"/bin/sh", "-c", "for i in 1 2 3 4 5; do echo $i; sleep 0.1; done; exec sleep 30"}, idle);
  EXPECT_TRUE(run.timed_out);
  EXPECT_EQ(run.out, "1\n2\n3\n4\n5\n");

  ProcessOptions bounded;
  bounded.timeout = 300ms;
  const auto started = std::chrono::steady_clock::now();
  run = run_process({"/bin/sh", "-c", "exec >&- 2>&-; exec sleep 30"}, bounded);
  EXPECT_TRUE(run.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(ProcessRunner, KeepsOnlyTheStartOfLongOutput) {
  ProcessOptions options;
  options.max_output_bytes = 10;
  ProcessResult run =
      run_process({"/bin/sh", "-c", "head -c 100000 /dev/zero | tr '\\0' a"}, options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "aaaaaaaaaa");
}

}  // namespace
}  // namespace pavix
