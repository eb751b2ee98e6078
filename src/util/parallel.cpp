/*
 * Shares work on indices among threads. run_workers starts the threads and keeps the first
 * exception. parallel_for builds on it with an atomic counter from which each worker claims its
 * next index. parallel_for_in_order adds a record of finished indices, guarded by a mutex, so that
 * reports come out in index order.
 */
#include "util/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace pavix {

unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask can be narrower than the machine; hardware_concurrency is the fallback, and
  // 1 when that reports 0.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

void run_workers(unsigned threads, const std::function<void()>& worker) {
  std::mutex mutex;
  std::exception_ptr first_error;
  auto guarded = [&] {
    try {
      worker();
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!first_error) first_error = std::current_exception();
    }
  };
  std::vector<std::thread> started;
  // The calling thread is one of the workers, so only threads - 1 more are started.
  if (threads > 1) started.reserve(threads - 1);
  for (unsigned i = 1; i < threads; ++i) {
    try {
      started.emplace_back(guarded);
    } catch (const std::system_error&) {
      break;  // no thread to spare: the ones running share the work
    }
  }
  // The calling thread does its share and only then joins the others; guarded catches its
  // exceptions, so the join is always reached.
  guarded();
  for (auto& thread : started) thread.join();
  if (first_error) std::rethrow_exception(first_error);
}

void parallel_for(std::size_t count, const std::function<IndexTask()>& make_worker,
                  unsigned workers) {
  if (count == 0) return;
  if (workers == 0) workers = available_processors();
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, count));
  if (workers <= 1) {
    IndexTask task = make_worker();
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }

  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  run_workers(workers, [&] {
    try {
      IndexTask task = make_worker();
      for (std::size_t i; !stop.load(std::memory_order_relaxed) &&
                          (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
        task(i);
      }
    } catch (...) {
      // Setting stop makes the other workers end after their current index; the rethrow reaches
      // guarded, which keeps only the first exception.
      stop = true;
      throw;
    }
  });
}

void parallel_for_in_order(std::size_t count, const std::function<void(std::size_t)>& work,
                           const std::function<void(std::size_t)>& report, unsigned workers) {
  std::mutex mutex;
  std::vector<char> done(count, 0);
  std::size_t next = 0;
  parallel_for(
      count,
      [&]() -> IndexTask {
        // The worker that finishes the lowest unreported index reports it and every done index
        // after it, under the lock, so report runs one at a time; e.g. with 1 and 2 done,
        // finishing 0 reports 0, 1 and 2.
        return [&](std::size_t index) {
          work(index);
          std::lock_guard lock(mutex);
          done[index] = 1;
          while (next < count && done[next]) report(next++);
        };
      },
      workers);
}

}  // namespace pavix
