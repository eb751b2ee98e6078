/*
 * Checks run_workers: the function runs once per worker, and work shared through an atomic counter
 * is done exactly once. An exception from one worker is rethrown only after the other worker has
 * finished.
 */
#include "util/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace pavix {
namespace {

TEST(Parallel, EveryWorkerRunsAndSharedWorkIsDoneOnce) {
  std::atomic<int> workers{0};
  std::atomic<int> next{0};
  std::atomic<long> sum{0};
  run_workers(3, [&] {
    ++workers;
    for (int i; (i = next.fetch_add(1)) < 1000;) sum += i;
  });
  EXPECT_EQ(workers.load(), 3);
  // Indices 0 to 999 sum to 999·1000/2 = 499500, so each index was taken exactly once.
  EXPECT_EQ(sum.load(), 999L * 1000 / 2);
  EXPECT_GE(available_processors(), 1u);
}

TEST(Parallel, AFailingWorkerIsReportedAfterTheOthersFinish) {
  std::atomic<int> finished{0};
  std::atomic<int> started{0};
  try {
    run_workers(2, [&] {
      if (started.fetch_add(1) == 0) throw std::runtime_error("first failed");
      ++finished;
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "first failed");
  }
  EXPECT_EQ(finished.load(), 1);
}

}  // namespace
}  // namespace pavix
